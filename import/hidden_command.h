// The checker as a hidden child process: started without a window, waited
// for without a time limit.
#pragma once

#include <string>
#include <vector>

namespace olvane {

// The checker program below the installation top directory.
std::string checker_program(const std::string& top_directory);

// Runs program with the arguments (each one argument of the child) and
// returns its exit code. An access violation of the child (Linux: SIGSEGV)
// gives 139, another signal 128 + its number, and a program that cannot be
// started 1; so does a command line longer than kMaxCommandLine, which both
// builds measure alike.
int run_hidden_command(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace olvane
