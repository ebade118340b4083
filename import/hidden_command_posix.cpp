/*
 * Runs the checker on Linux. top_directory takes WINTOPDIR as it stands, checker_program appends
 * the linux64 path, and run_hidden_command refuses an overlong line, spawns the program with each
 * argument as its own argv entry, waits for it and turns its status into one exit code.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "hidden_command.h"

extern char** environ;

namespace olvane {

std::string checker_program(const std::string& top_directory) {
    return top_directory + "/controls/linux64/fmu_check";
}

bool top_directory(std::string& top) {
    const char* v = std::getenv("WINTOPDIR");
    if (!v) return false;
    top = v;
    return true;
}

int run_hidden_command(const std::string& program, const std::vector<std::string>& arguments,
                       std::string& not_started) {
    not_started.clear();
    if (!command_line_fits(program, arguments, not_started)) return 1;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Null file actions and attributes; the child gets this process's environment through environ.
    const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        not_started = "error " + std::to_string(error) + ": " + std::strerror(error);
        return 1;
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other waitpid failure returns 1 with
    // not_started left empty.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV ? 139 : 128 + WTERMSIG(status);
    return 1;
}

}  // namespace olvane
