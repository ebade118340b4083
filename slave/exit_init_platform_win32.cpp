#include <windows.h>

#include <cstdlib>
#include <vector>

#include "exit_init_platform.h"
#include "fmu2_modelInfo.h"
#include "wide_text.h"

const char* ExportedInstallationDirectory() { return Data.exportDirWindows; }

std::string InstallationLauncher(const std::string& directory) {
    return directory + "\\common\\ozr.bat";
}

bool SetEnvironmentText(const char* name, const std::string& value) {
    std::string assignment = std::string(name) + "=" + value;
    return _putenv(assignment.c_str()) == 0;
}

// The narrow functions would read the variable through the ANSI code page,
// and a folder it cannot spell would name nothing.
bool InstallationVariable(std::string& value, std::string& shown) {
    const wchar_t name[] = L"KOVRA_PATH_FOR_FMU";
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    std::vector<wchar_t> buffer(needed + 1, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), DWORD(buffer.size()));
    const std::wstring wide(buffer.data(), n < buffer.size() ? n : 0);
    shown = wintext::Utf8(wide);
    if (!widetext::Narrow(wide, value)) wintext::Ansi(wide, value);  // the '?' form names nothing
    return true;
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
    directory = wintext::Utf8(std::wstring(buffer.data(), n));
    return true;
}

bool EnterDirectory(const std::string& directory) {
    return SetCurrentDirectoryW(wintext::Wide(CP_ACP, directory).c_str()) != 0;
}

bool ReturnToDirectory(const std::string& directory, std::string& reason) {
    if (SetCurrentDirectoryW(wintext::Wide(CP_UTF8, directory).c_str())) return true;
    reason = wintext::SystemReason(GetLastError());
    return false;
}

// No SimWB on Windows: Path stays empty.
void FindSimWBPathOnThisPlatform() {}
