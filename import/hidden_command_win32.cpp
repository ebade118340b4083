#include <windows.h>

#include <vector>

#include "command_line.h"
#include "hidden_command.h"

namespace olvane {

namespace {
constexpr DWORD kAccessViolation = 0xC0000005;

std::wstring wide(UINT code_page, const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring w(n > 0 ? std::size_t(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), &w[0], n);
    return w;
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string system_reason(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return "error " + std::to_string(code) + (s.empty() ? "" : ": " + s);
}
}  // namespace

bool top_directory(std::string& top) {
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(L"WINTOPDIR", nullptr, 0);
    if (needed == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    std::vector<wchar_t> buffer(needed + 1, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"WINTOPDIR", buffer.data(), DWORD(buffer.size()));
    top = utf8(std::wstring(buffer.data(), n < buffer.size() ? n : 0));
    return true;
}

std::string checker_program(const std::string& top_directory) {
    return top_directory + "\\controls\\win64\\fmu_check.exe";
}

int run_hidden_command(const std::string& program, const std::vector<std::string>& arguments,
                       std::string& not_started) {
    not_started.clear();
    if (command_line(program, arguments).size() > kMaxCommandLine) return 1;
    // The program is UTF-8, the arguments are texts of the code page.
    std::wstring line = wide(CP_UTF8, quote_argument(program));
    for (const std::string& a : arguments) line += wide(CP_ACP, " " + quote_argument(a));
    std::vector<wchar_t> mutable_line(line.begin(), line.end());
    mutable_line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(wide(CP_UTF8, program).c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        not_started = system_reason(GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == kAccessViolation ? 139 : int(code);
}

}  // namespace olvane
