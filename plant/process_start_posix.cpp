#include "process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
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

// Between looks at /proc for a process without a descriptor.
constexpr int kLookPauseMs = 20;

// A process whose /proc entry is there and not a zombie's.
bool runningProcess(const std::string& stat) {
    std::FILE* f = std::fopen(stat.c_str(), "r");
    if (!f) return false;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* close = got ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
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

// The first word of the middle process's record: an id follows (any other
// first word is an error number, which is never negative).
constexpr int kIdMark = -1;
// How long a killed solver is given to be gone.
constexpr int kKillWaitMs = 2000;

int pidDescriptor(pid_t pid) {
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) return -1;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

// Whether the process is gone (ended, reaped or not) within `ms`. The
// process is no child of this one: its end is seen through its descriptor,
// or without one by its entry in /proc.
bool ended(const Started& started, int ms) {
    if (started.handle >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{static_cast<int>(started.handle), POLLIN, 0};
            int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return false;
        }
    }
    const std::string stat = "/proc/" + std::to_string(started.pid) + "/stat";
    for (int waited = 0;; waited += kLookPauseMs) {
        if (!runningProcess(stat)) return true;
        if (waited >= ms) return false;
        usleep(kLookPauseMs * 1000);
    }
}

}  // namespace

bool StartDetached(const std::string& command, bool showWindow, std::string& reason) {
    Started started;
    const bool ok = StartDetached(command, showWindow, reason, started);
    Forget(started);
    return ok;
}

bool StartDetached(const std::string& command, bool /*showWindow*/, std::string& reason,
                   Started& started) {
    started = Started{};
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
        // The launcher's id goes on the report pipe as one record (a failed
        // exec's error number may come before or after it).
        const int id[2] = {kIdMark, static_cast<int>(launcher)};
        ssize_t ignored = write(fds[1], id, sizeof id);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    int status;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The report end closes at a successful exec: no error number read means
    // started. Each record was written whole, so records never mix.
    int words[4] = {};
    std::size_t have = 0;
    for (;;) {
        ssize_t got = read(fds[0], reinterpret_cast<char*>(words) + have, sizeof words - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (have == sizeof words) break;
    }
    close(fds[0]);
    const std::size_t count = have / sizeof words[0];
    for (std::size_t i = 0; i < count; ++i) {
        if (words[i] == kIdMark && i + 1 < count) {
            started.pid = words[++i];
        } else if (words[i] != kIdMark) {
            started = Started{};
            reason = std::strerror(words[i]);
            return false;
        }
    }
    // Held by a descriptor, an id that is reused later cannot be mistaken
    // for the solver.
    if (started.pid > 0) started.handle = pidDescriptor(static_cast<pid_t>(started.pid));
    return true;
}

void EndStarted(Started& started, int graceMs) {
    if (started.pid <= 0) return;
    if (!ended(started, graceMs)) {
        if (started.handle >= 0)
            syscall(SYS_pidfd_send_signal, static_cast<int>(started.handle), SIGKILL, nullptr, 0);
        else
            kill(static_cast<pid_t>(started.pid), SIGKILL);
        ended(started, kKillWaitMs);
    }
    Forget(started);
}

void Forget(Started& started) {
    if (started.handle >= 0) close(static_cast<int>(started.handle));
    started = Started{};
}

// The start needs no interpreter: every launcher path is taken as it is.
bool LauncherAccepted(const std::string&, std::string&) { return true; }

}  // namespace procstart
