#include "process_start.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "launcher_process.h"
#include "process_job.h"
#include "start_command.h"

namespace procstart {

namespace {

bool EndsWithExe(const std::wstring& program) {
    return program.size() >= 4 && _wcsicmp(program.c_str() + program.size() - 4, L".exe") == 0;
}

// Started is a plain record: the job's handle is kept as its number.
HANDLE JobOf(const Started& started) {
    return started.handle == -1 ? nullptr : reinterpret_cast<HANDLE>(started.handle);
}

// How long the processes of a job are given to be gone once it is ended.
constexpr DWORD kKillWaitMs = 2000;

// A batch launcher or a program: started by CreateProcessW in a console of
// its own, hidden unless it is to show, with nothing of this process
// inherited; no interpreter reads the launcher's path. It runs in a job of
// its own, which `started` records.
bool CreateDetached(const std::wstring& program, const std::wstring& parameters, bool showWindow,
                    std::string& reason, Started& started) {
    HANDLE job = processjob::Create();
    if (!job) {
        reason = wintext::SystemReason(GetLastError());
        return false;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = showWindow ? SW_SHOWNOACTIVATE : SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!processjob::Start(job, program, parameters, FALSE, CREATE_NEW_CONSOLE, nullptr, &si, &pi)) {
        reason = wintext::SystemReason(GetLastError());
        CloseHandle(job);
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    started.pid = long(pi.dwProcessId);
    started.handle = reinterpret_cast<std::intptr_t>(job);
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
    Started started;
    const bool ok = StartDetached(command, showWindow, reason, started);
    Forget(started);
    return ok;
}

bool StartDetached(const std::string& command, bool showWindow, std::string& reason,
                   Started& started) {
    started = Started{};
    std::string program, parameters;
    if (!plantstart::SplitWindowsCommand(command, program, parameters)) {
        reason = "no program in the command";
        return false;
    }
    if (!LauncherAccepted(command, reason)) return false;
    const std::wstring wideProgram = launcherprocess::WideFromAnsi(program);
    const std::wstring wideParameters = launcherprocess::WideFromAnsi(parameters);
    if (launcherprocess::IsBatchFile(wideProgram) || EndsWithExe(wideProgram))
        return CreateDetached(wideProgram, wideParameters, showWindow, reason, started);
    // Anything else is opened as the shell opens it, and nothing of what
    // runs is known.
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

void EndStarted(Started& started, int graceMs) {
    if (HANDLE job = JobOf(started)) {
        if (!processjob::WaitEmpty(job, DWORD(graceMs < 0 ? 0 : graceMs))) processjob::End(job, kKillWaitMs);
        CloseHandle(job);
    }
    started = Started{};
}

bool HasEnded(const Started& started) {
    HANDLE job = JobOf(started);
    return job && processjob::Empty(job);
}

// A console program in a console of its own has nothing that asks it to
// end: it is ended at once.
void Stop(Started& started, int) {
    if (HANDLE job = JobOf(started)) {
        processjob::End(job, kKillWaitMs);
        CloseHandle(job);
    }
    started = Started{};
}

void Forget(Started& started) {
    if (HANDLE job = JobOf(started)) processjob::Release(job);
    started = Started{};
}

}  // namespace procstart
