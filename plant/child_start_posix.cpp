#include "child_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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
    for (std::string& a : args_) {
        argv_.push_back(&a[0]);
        shellArgv_.push_back(&a[0]);
    }
    argv_.push_back(nullptr);
    shellArgv_.push_back(nullptr);
}

void Exec(const Plan& p, int report) {
    if (p.ownGroup) setpgid(0, 0);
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

pid_t Start(const Plan& plan, int& error) {
    error = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    const pid_t caller = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = errno;
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        if (plan.endWithCaller) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
                const int e = errno;
                ssize_t ignored = write(fds[1], &e, sizeof e);
                (void)ignored;
                _exit(127);
            }
            // A caller that died before the request was made sends no
            // signal: the child then has another parent already.
            if (getppid() != caller) _exit(127);
        }
        Exec(plan, fds[1]);
    }
    close(fds[1]);
    // Nothing to read: the exec went through and closed the write end.
    int err = 0;
    std::size_t have = 0;
    for (;;) {
        ssize_t got = read(fds[0], reinterpret_cast<char*>(&err) + have, sizeof err - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (have == sizeof err) break;
    }
    close(fds[0]);
    if (have == 0) return pid;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error = have == sizeof err && err != 0 ? err : EIO;
    return -1;
}

}  // namespace childstart
