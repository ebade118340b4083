#include <windows.h>

#include <cstdlib>
#include <vector>

#include "exit_init_platform.h"
#include "fmu2_modelInfo.h"
#include "launcher_process.h"

namespace {

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? std::size_t(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &text[0], n, nullptr, nullptr);
    return text;
}

}  // namespace

const char* ExportedInstallationDirectory() { return Data.exportDirWindows; }

std::string InstallationLauncher(const std::string& directory) {
    return directory + "\\common\\ozr.bat";
}

bool SetEnvironmentText(const char* name, const std::string& value) {
    std::string assignment = std::string(name) + "=" + value;
    return _putenv(assignment.c_str()) == 0;
}

std::FILE* StartAliasCommand(const char* command) { return _popen(command, "rt"); }

void EndAliasCommand(std::FILE* output) { _pclose(output); }

// The narrow functions would give '?' for what the ANSI code page cannot
// spell, and a master in such a folder could not be returned to.
bool CurrentDirectory(std::string& directory) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return false;
    std::vector<wchar_t> buffer(needed + 1);
    const DWORD n = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) return false;
    directory = Utf8FromWide(std::wstring(buffer.data(), n));
    return true;
}

bool EnterDirectory(const std::string& directory) {
    return SetCurrentDirectoryW(launcherprocess::WideFromAnsi(directory).c_str()) != 0;
}

bool ReturnToDirectory(const std::string& directory, std::string& reason) {
    if (SetCurrentDirectoryW(WideFromUtf8(directory).c_str())) return true;
    reason = launcherprocess::SystemReason(GetLastError());
    return false;
}

// No SimWB on Windows: Path stays empty.
void FindSimWBPathOnThisPlatform() {}
