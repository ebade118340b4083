#include "process_job.h"

#include "launcher_process.h"

namespace processjob {

namespace {

// Between looks at the job's count of running processes: the system's
// notice of an empty job through a completion port may be lost, the count
// is not.
constexpr DWORD kLookPauseMs = 20;

bool SetKillOnClose(HANDLE job, bool on) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

}  // namespace

HANDLE Create() {
    // No security attributes: the handle is not inherited by any child.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    if (!SetKillOnClose(job, true)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        SetLastError(error);
        return nullptr;
    }
    return job;
}

BOOL Start(HANDLE job, const std::wstring& program, const std::wstring& parameters, BOOL inheritHandles,
           DWORD flags, const wchar_t* cwd, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    if (!launcherprocess::Create(program, parameters, inheritHandles, flags | CREATE_SUSPENDED, cwd, startup,
                                 process))
        return FALSE;
    if (!AssignProcessToJobObject(job, process->hProcess)) {
        const DWORD error = GetLastError();
        TerminateProcess(process->hProcess, 1);
        WaitForSingleObject(process->hProcess, INFINITE);
        CloseHandle(process->hThread);
        CloseHandle(process->hProcess);
        *process = PROCESS_INFORMATION{};
        SetLastError(error);
        return FALSE;
    }
    ResumeThread(process->hThread);
    return TRUE;
}

bool Empty(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &counts, sizeof counts, nullptr))
        return false;
    return counts.ActiveProcesses == 0;
}

bool WaitEmpty(HANDLE job, DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    for (;;) {
        if (Empty(job)) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= until) return false;
        Sleep(DWORD(until - now < kLookPauseMs ? until - now : kLookPauseMs));
    }
}

void End(HANDLE job, DWORD ms) {
    TerminateJobObject(job, 1);
    WaitEmpty(job, ms);
}

void Release(HANDLE job) {
    // Kept open otherwise: closing it would end what was to run on.
    if (SetKillOnClose(job, false)) CloseHandle(job);
}

}  // namespace processjob
