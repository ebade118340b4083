// How this library starts a program on POSIX, for the solver start (not
// waited for) and the batch runs of the products (waited for) alike, each
// under a watcher (process_group.h): by argument vector, never through
// shell text, and a script without "#!" (which exec refuses with ENOEXEC)
// runs under /bin/sh with the same arguments, as a shell would run it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace childstart {

struct Plan;

// In a forked child: sets the child up as planned and replaces it by the
// program. When that fails, the error number goes to `report` (a pipe
// whose write end closes at a successful exec) and the child ends with
// status 127. Never returns.
[[noreturn]] void Exec(const Plan& plan, int report);

// Everything the child needs, made before the fork: between fork and exec
// only async-signal-safe calls are made.
struct Plan {
    bool nullInput = false;         // standard input from /dev/null
    bool nullOutput = false;        // standard output to /dev/null
    bool ignoreInterrupts = false;  // SIGINT and SIGQUIT ignored, as for a background job
    std::string cwd;                // empty: the caller's
    // A program named without a folder is looked up along PATH; when
    // false it is taken as a path (from `cwd`).
    bool lookUpName = true;

    // The program and its arguments.
    explicit Plan(const std::vector<std::string>& argv);
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    bool empty() const { return args_.empty() || args_[0].empty(); }

private:
    friend void Exec(const Plan& plan, int report);
    std::vector<std::string> args_;
    std::vector<char*> argv_;       // args_ as exec takes them
    std::vector<char*> shellArgv_;  // /bin/sh, then args_
    bool bareName_ = false;  // no folder in the program's name
};

}  // namespace childstart
