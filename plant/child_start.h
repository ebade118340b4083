// How this library starts a program on POSIX, for the solver start (not
// waited for) and the batch runs of the products (waited for) alike: by
// argument vector, never through shell text, and a script without "#!"
// (which exec refuses with ENOEXEC) runs under /bin/sh with the same
// arguments, as a shell would run it.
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
    // A process group of its own, led by the child: whatever it starts in
    // turn can be signalled with it as one.
    bool ownGroup = false;
    // Start only: the child is killed when the calling thread ends (Linux;
    // a thread that waits for the child outlives it).
    bool endWithCaller = false;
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

// Starts the plan as a child of the caller. Its id, or -1 with the error
// number in `error` when it could not be started (the child is then
// already reaped).
pid_t Start(const Plan& plan, int& error);

}  // namespace childstart
