#include "process_start.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "launcher_process.h"
#include "start_command.h"

namespace procstart {

namespace {

bool EndsWithExe(const std::wstring& program) {
    return program.size() >= 4 && _wcsicmp(program.c_str() + program.size() - 4, L".exe") == 0;
}

// A batch launcher or a program: started by CreateProcessW in a console of
// its own, hidden unless it is to show, with nothing of this process
// inherited; no interpreter reads the launcher's path.
bool CreateDetached(const std::wstring& program, const std::wstring& parameters, bool showWindow,
                    std::string& reason) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = showWindow ? SW_SHOWNOACTIVATE : SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!launcherprocess::Create(program, parameters, FALSE, CREATE_NEW_CONSOLE, nullptr, &si, &pi)) {
        reason = wintext::SystemReason(GetLastError());
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

bool LauncherAccepted(const std::string& command, std::string& refusal) {
    std::string program, parameters;
    if (!plantstart::SplitWindowsCommand(command, program, parameters)) return true;  // refused by the start
    if (!launcherprocess::LauncherPathAccepted(program, refusal)) return false;
    return !launcherprocess::IsBatchFile(launcherprocess::WideFromAnsi(program)) ||
           launcherprocess::LauncherParametersAccepted(plantstart::WithoutWindowsQuiet(parameters), refusal);
}

bool StartDetached(const std::string& command, bool showWindow, std::string& reason) {
    std::string program, parameters;
    if (!plantstart::SplitWindowsCommand(command, program, parameters)) {
        reason = "no program in the command";
        return false;
    }
    if (!LauncherAccepted(command, reason)) return false;
    const std::wstring wideProgram = launcherprocess::WideFromAnsi(program);
    const std::wstring wideParameters = launcherprocess::WideFromAnsi(parameters);
    if (launcherprocess::IsBatchFile(wideProgram) || EndsWithExe(wideProgram))
        return CreateDetached(wideProgram, wideParameters, showWindow, reason);
    // Anything else is opened as the shell opens it.
    HWND owner = showWindow ? GetDesktopWindow() : nullptr;
    const int show = showWindow ? SW_SHOWNOACTIVATE : SW_HIDE;
    HINSTANCE r = ShellExecuteW(owner, L"open", wideProgram.c_str(), wideParameters.c_str(), L".", show);
    const DWORD error = GetLastError();
    const INT_PTR code = reinterpret_cast<INT_PTR>(r);
    if (code > 32) return true;
    // ShellExecute's own codes up to 32 are not all system error codes.
    reason = wintext::SystemReason(error ? error : static_cast<DWORD>(code));
    return false;
}

bool StartDetached(const std::string& command, bool showWindow, std::string& reason,
                   Started& started) {
    // The process made is the interpreter or the launcher, not the solver.
    started = Started{};
    return StartDetached(command, showWindow, reason);
}

void EndStarted(Started& started, int) { started = Started{}; }

bool HasEnded(const Started&) { return false; }

void Stop(Started& started, int) { started = Started{}; }

void Forget(Started& started) { started = Started{}; }

}  // namespace procstart
