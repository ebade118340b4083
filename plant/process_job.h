// Windows: the processes of one start (the launcher and whatever it starts)
// held in a job object, so that they are watched and ended as one, and end
// with this process however it ends. The job kills its processes when its
// last handle closes, and its handle is never inherited, so only this
// process holds it: a master that is killed takes them along. A process is
// put in the job while it is still suspended, before it could start
// another, so nothing it starts is outside the job.
#pragma once

#include <windows.h>

#include <string>

namespace processjob {

// A new job as above; NULL when the system refuses one (GetLastError).
HANDLE Create();

// launcherprocess::Create of the program (same arguments), with the process
// in `job` before it runs its first instruction. When it cannot be put in
// the job it is ended unstarted and the call fails with that error.
BOOL Start(HANDLE job, const std::wstring& program, const std::wstring& parameters, BOOL inheritHandles,
           DWORD flags, const wchar_t* cwd, STARTUPINFOW* startup, PROCESS_INFORMATION* process);

// Whether no process of the job runs any more; false when the system
// cannot tell. (Under Wine the desktop process that the first window of a
// session starts, explorer.exe, is started by a process of the job and
// stays in it, so there a job may not become empty.)
bool Empty(HANDLE job);

// Waits up to `ms` for every process of the job to end; whether they did.
bool WaitEmpty(HANDLE job, DWORD ms);

// Ends every process of the job and waits up to `ms` for them to be gone.
void End(HANDLE job, DWORD ms);

// Closes the job and lets its processes run on by themselves.
void Release(HANDLE job);

}  // namespace processjob
