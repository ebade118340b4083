// The platform seam of the solver start in pipe mode: the launcher is
// started and not waited for. POSIX: by argument vector, with no shell
// (process_start_posix.cpp); Win32: a batch or .exe launcher by
// CreateProcessW with no interpreter reading its path, anything else by
// ShellExecuteW (process_start_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace procstart {

// What a start knows of the process it made, to end it should it outlive
// its run. POSIX: the launcher's process and the process group it leads,
// which holds the solver also when the launcher runs it as a child rather
// than replacing itself by it, reached through the link to the group's
// watcher (process_group.h); Win32: the launcher's id and the job object
// that holds it and all it starts (process_job.h), which ends them should
// this process end first.
struct Started {
    long pid = 0;               // 0: none known
    std::intptr_t handle = -1;  // POSIX: the watcher's link; Win32: the job's handle; -1 none
    long group = 0;             // the launcher's process group, 0 none
};

// Starts the start command (without its " &"). True once the launcher runs;
// false, with the system's reason in `reason`, when it cannot be started
// (the launcher is missing or not executable, the Windows command names no
// program, the system refuses). POSIX: the process is not a child of the
// caller (no zombie, never waited for), its standard input is /dev/null,
// its standard output too when the command ends in "> /dev/null", it
// ignores SIGINT and SIGQUIT, and a script without "#!" runs under /bin/sh.
// Win32: `showWindow` shows the command window without activating it.
bool StartDetached(const std::string& command, bool showWindow, std::string& reason);
// The same, recording the started process in `started` (left empty when
// the platform cannot tell).
bool StartDetached(const std::string& command, bool showWindow, std::string& reason,
                   Started& started);

// Whether the start command's launcher can be started as the command names
// it; false with a text naming the folder or the word and what the system
// would misread (Windows: '%' in a batch launcher's path, or in a word of its
// parameters a character the command interpreter reads as its own syntax,
// see launcher_process.h; POSIX: always true).
bool LauncherAccepted(const std::string& command, std::string& refusal);

// Gives the process (POSIX: with its group) up to `graceMs` to end, then
// kills it and waits a little for that; forgets it either way. Nothing when
// none is known.
void EndStarted(Started& started, int graceMs);
// Whether the process is known and has ended (POSIX: with every process of
// its group; Win32: of its job; false when none is known).
bool HasEnded(const Started& started);
// Ends the process (POSIX: with its group): asks it to end (SIGTERM), gives
// it up to `graceMs`, then kills it and waits a little for that; forgets it
// either way. Nothing when none is known. Win32: the job is ended at once
// (nothing asks a program in a console of its own to end).
void Stop(Started& started, int graceMs);
// Forgets the process, which is left to end on its own.
void Forget(Started& started);

}  // namespace procstart
