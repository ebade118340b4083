#include "process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "start_command.h"

extern char** environ;

namespace procstart {

namespace {

// Between fork and exec only async-signal-safe calls: everything the
// grandchild needs is made before the first fork.
struct Prepared {
    std::vector<char*> argv;       // the launcher and its arguments
    std::vector<char*> shellArgv;  // /bin/sh, the launcher and its arguments
    bool quiet = false;
    bool searchPath = false;  // a launcher named without a folder
};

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

[[noreturn]] void runLauncher(const Prepared& p, int report) {
    // As a shell runs a background job: interrupt and quit from the
    // terminal do not reach it, and it reads nothing.
    ignoreSignal(SIGINT);
    ignoreSignal(SIGQUIT);
    int err = 0;
    if (!redirect(0, O_RDONLY) || (p.quiet && !redirect(1, O_WRONLY))) {
        err = errno;
    } else {
        if (p.searchPath)
            execvp(p.argv[0], p.argv.data());
        else
            execve(p.argv[0], p.argv.data(), environ);
        err = errno;
        if (err == ENOEXEC) {
            execve(p.shellArgv[0], p.shellArgv.data(), environ);
            err = errno;
        }
    }
    ssize_t ignored = write(report, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace

bool StartDetached(const std::string& command, bool /*showWindow*/, std::string& reason) {
    plantstart::Launch launch;
    if (!plantstart::ParseLaunch(command, launch)) {
        reason = std::strerror(ENOENT);
        return false;
    }
    static char shell[] = "/bin/sh";
    Prepared p;
    p.quiet = launch.quiet;
    p.searchPath = launch.argv[0].find('/') == std::string::npos;
    p.shellArgv.push_back(shell);
    for (std::string& a : launch.argv) {
        p.argv.push_back(&a[0]);
        p.shellArgv.push_back(&a[0]);
    }
    p.argv.push_back(nullptr);
    p.shellArgv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    pid_t middle = fork();
    if (middle < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        reason = std::strerror(e);
        return false;
    }
    if (middle == 0) {
        // The launcher's parent ends at once, so the launcher belongs to
        // init: no zombie is left for a caller that never waits.
        close(fds[0]);
        pid_t launcher = fork();
        if (launcher < 0) {
            int e = errno;
            ssize_t ignored = write(fds[1], &e, sizeof e);
            (void)ignored;
            _exit(127);
        }
        if (launcher == 0) runLauncher(p, fds[1]);
        _exit(0);
    }
    close(fds[1]);
    int status;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The report end closes at a successful exec: nothing read means started.
    int err = 0;
    ssize_t got;
    do {
        got = read(fds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        reason = std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace procstart
