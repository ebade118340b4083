#include <windows.h>

#include "solver_process.h"

namespace planttest {

std::string SolverProcess::processTag() { return std::to_string(GetCurrentProcessId()); }

bool SolverProcess::spawn(const std::string& tag, bool) {
    std::string exe = testmaster::nativePath(installation() / kCpu / "kovra_solver_standin.exe");
    std::string line = "\"" + exe + "\" -c controls ru-ss -p " + tag + " exit";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
}

int SolverProcess::wait(int seconds) {
    if (!handle_) return -1;
    // A time-out keeps the handle, so a later wait or stop still reaches the process.
    if (WaitForSingleObject(handle_, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    CloseHandle(handle_);
    handle_ = nullptr;
    pid_ = -1;
    return static_cast<int>(code);
}

void SolverProcess::stop() {
    if (!handle_) return;
    TerminateProcess(handle_, 9);
    WaitForSingleObject(handle_, 5000);
    CloseHandle(handle_);
    handle_ = nullptr;
    pid_ = -1;
}

}  // namespace planttest
