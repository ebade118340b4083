/*
 * Sets up a forked child and replaces it by a program. A Plan built before the fork owns the
 * argument strings and the pointer arrays into them. Exec, run in the child, ignores the signals,
 * redirects, changes folder and execs in that order, and on failure writes the error number to
 * `report`.
 */
#include "child_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace childstart {

namespace {

char kShell[] = "/bin/sh";

void ignoreSignal(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

bool redirect(int fd, int flags) {
    // If descriptor `fd` was closed, open can return `fd` itself, and then no dup2 is needed.
    int n = open("/dev/null", flags);
    if (n < 0) return false;
    if (n != fd) {
        if (dup2(n, fd) < 0) return false;
        close(n);
    }
    return true;
}

}  // namespace

Plan::Plan(const std::vector<std::string>& argv) : args_(argv) {
    if (empty()) return;
    bareName_ = args_[0].find('/') == std::string::npos;
    shellArgv_.push_back(kShell);
    // These are pointers into the strings of args_, so args_ must not change after this loop.
    for (std::string& a : args_) {
        argv_.push_back(&a[0]);
        shellArgv_.push_back(&a[0]);
    }
    argv_.push_back(nullptr);
    shellArgv_.push_back(nullptr);
}

void Exec(const Plan& p, int report) {
    if (p.ignoreInterrupts) {
        ignoreSignal(SIGINT);
        ignoreSignal(SIGQUIT);
    }
    int err = 0;
    if (p.empty()) {
        err = ENOENT;
    } else if ((p.nullInput && !redirect(0, O_RDONLY)) || (p.nullOutput && !redirect(1, O_WRONLY)) ||
               (!p.cwd.empty() && chdir(p.cwd.c_str()) != 0)) {
        err = errno;
    } else {
        // A bare name goes through PATH only when lookUpName is set; otherwise it is taken
        // relative to the current folder, which is `cwd` after the chdir.
        if (p.bareName_ && p.lookUpName)
            execvp(p.argv_[0], p.argv_.data());
        else
            execve(p.argv_[0], p.argv_.data(), environ);
        err = errno;
        if (err == ENOEXEC) {
            execve(p.shellArgv_[0], p.shellArgv_.data(), environ);
            err = errno;
        }
    }
    ssize_t ignored = write(report, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace childstart
