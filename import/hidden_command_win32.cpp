/*
 * Runs the checker on Windows through the wide API. top_directory reads WINTOPDIR in two calls,
 * the first only for its size, and stores it as UTF-8. run_hidden_command checks the line length,
 * builds a wide command line in which the program is converted from UTF-8 and the arguments from
 * the ANSI code page, starts the child with no window, waits without a limit and maps an access
 * violation to 139, as the POSIX build does.
 */
#include <windows.h>

#include <vector>

#include "command_line.h"
#include "hidden_command.h"
#include "win_text.h"

namespace olvane {

namespace {
constexpr DWORD kAccessViolation = 0xC0000005;
}  // namespace

bool top_directory(std::string& top) {
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(L"WINTOPDIR", nullptr, 0);
    // SetLastError beforehand keeps a stale code from deciding it: only zero together with
    // ERROR_ENVVAR_NOT_FOUND counts as unset.
    if (needed == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    std::vector<wchar_t> buffer(needed + 1, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"WINTOPDIR", buffer.data(), DWORD(buffer.size()));
    // A result not below the buffer size means the value grew between the two calls and did not
    // fit, so an empty text is kept.
    top = wintext::Utf8(std::wstring(buffer.data(), n < buffer.size() ? n : 0));
    return true;
}

std::string checker_program(const std::string& top_directory) {
    return top_directory + "\\controls\\win64\\fmu_check.exe";
}

int run_hidden_command(const std::string& program, const std::vector<std::string>& arguments,
                       std::string& not_started) {
    not_started.clear();
    if (!command_line_fits(program, arguments, not_started)) return 1;
    // The program is UTF-8, the arguments are texts of the code page.
    std::wstring line = wintext::Wide(CP_UTF8, quote_argument(program));
    for (const std::string& a : arguments) line += wintext::Wide(CP_ACP, " " + quote_argument(a));
    // CreateProcessW may write into its command line, so it gets a writable NUL-terminated copy.
    std::vector<wchar_t> mutable_line(line.begin(), line.end());
    mutable_line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(wintext::Wide(CP_UTF8, program).c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        not_started = wintext::SystemReason(GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Every other exit code passes through unchanged.
    return code == kAccessViolation ? 139 : int(code);
}

}  // namespace olvane
