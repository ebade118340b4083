#include <windows.h>

#include "command_line.h"
#include "hidden_command.h"

namespace olvane {

namespace {
constexpr DWORD kAccessViolation = 0xC0000005;
}

std::string checker_program(const std::string& top_directory) {
    return top_directory + "\\controls\\win64\\fmu_check.exe";
}

int run_hidden_command(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = command_line(program, arguments);
    if (line.size() > kMaxCommandLine) return 1;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == kAccessViolation ? 139 : int(code);
}

}  // namespace olvane
