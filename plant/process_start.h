// The platform seam of the solver start in pipe mode: the launcher is
// started and not waited for. POSIX: by argument vector, with no shell
// (process_start_posix.cpp); Win32: ShellExecuteA (process_start_win32.cpp).
#pragma once

#include <string>

namespace procstart {

// Starts the start command (without its " &"). True once the launcher runs;
// false, with the system's reason in `reason`, when it cannot be started
// (the launcher is missing or not executable, the Windows command names no
// program, ShellExecuteA refuses). POSIX: the process is not a child of the
// caller (no zombie, never waited for), its standard input is /dev/null,
// its standard output too when the command ends in "> /dev/null", it
// ignores SIGINT and SIGQUIT, and a script without "#!" runs under /bin/sh.
// Win32: `showWindow` shows the command window without activating it.
bool StartDetached(const std::string& command, bool showWindow, std::string& reason);

}  // namespace procstart
