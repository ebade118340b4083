// The checker as a hidden child process: started without a window, waited
// for without a time limit.
#pragma once

#include <string>
#include <vector>

namespace olvane {

// The installation top directory that WINTOPDIR names; false when it is
// not set. Windows reads it wide and keeps it as UTF-8, so that a folder the
// ANSI code page cannot spell is reached.
bool top_directory(std::string& top);

// The checker program below the installation top directory.
std::string checker_program(const std::string& top_directory);

// Runs program with the arguments (each one argument of the child) and
// returns its exit code. An access violation of the child (Linux: SIGSEGV)
// gives 139, another signal 128 + its number, and a program that cannot be
// started 1, with the system's reason ("error N: text") in `not_started`,
// which is otherwise left empty; a command line longer than
// kMaxCommandLine, which both builds measure alike, is not run: 1, with its
// length in `not_started`. The
// arguments are texts of the narrow functions; on Windows the program is
// UTF-8 as top_directory gives it.
int run_hidden_command(const std::string& program, const std::vector<std::string>& arguments,
                       std::string& not_started);

}  // namespace olvane
