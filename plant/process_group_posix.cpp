#include "process_group.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace childstart {

namespace {

// The messages of the watcher, each two ints written whole.
enum Message : int { kStarted = 1, kNotStarted = 2, kEnded = 3 };
// The commands of the caller, one byte each.
constexpr char kTerminate = 'T';
constexpr char kKill = 'K';
// Between looks at the group once its leader has ended.
constexpr int kLookPauseMs = 20;
// The watcher's end of the link after its descriptors are tidied.
constexpr int kWatcherLink = 3;

// Everything below until the caller's side runs in the watcher, a forked
// copy of a process that may have other threads: async-signal-safe calls
// only (no allocation, no stdio).

volatile sig_atomic_t g_told = 0;
void onTold(int) { g_told = 1; }

void setHandler(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

bool sendAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void tell(int fd, int what, int value) {
    const int message[2] = {what, value};
    sendAll(fd, message, sizeof message);
}

// Reads a decimal number; advances `p`.
long number(const char*& p, const char* end) {
    while (p < end && *p == ' ') ++p;
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    long v = 0;
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return negative ? -v : v;
}

// Whether /proc/<name>/stat shows a process of the group that is not a
// zombie. The program name in brackets may hold anything; the fields follow
// the last ')'.
bool runsInGroup(int proc, const char* name, pid_t group) {
    char path[64];
    std::size_t n = 0;
    for (const char* s = name; *s && n + 6 < sizeof path; ++s) path[n++] = *s;
    for (const char* s = "/stat"; *s; ++s) path[n++] = *s;
    path[n] = '\0';
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got <= 0) return false;
    const char* end = text + got;
    const char* close = nullptr;
    for (const char* p = text; p < end; ++p)
        if (*p == ')') close = p;
    if (!close || end - close < 4) return false;
    const char* p = close + 1;
    while (p < end && *p == ' ') ++p;
    if (p >= end) return false;
    const char state = *p++;
    number(p, end);  // the parent
    const long of = number(p, end);
    return of == group && state != 'Z' && state != 'X';
}

struct Dirent64 {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Whether a process of the group other than a zombie runs. A zombie is
// still a member to kill(), which cannot tell it apart: /proc can.
bool groupRuns(pid_t group) {
    if (kill(-group, 0) != 0 && errno == ESRCH) return false;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return true;
    alignas(8) char buffer[4096];
    bool found = false;
    for (;;) {
        const long got = syscall(SYS_getdents64, proc, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got && !found;) {
            const Dirent64* e = reinterpret_cast<const Dirent64*>(buffer + at);
            at += e->reclen;
            if (e->name[0] >= '0' && e->name[0] <= '9' && runsInGroup(proc, e->name, group))
                found = true;
        }
        if (found) break;
    }
    close(proc);
    return found;
}

// The one descriptor the watcher keeps is `link`, as kWatcherLink.
void tidyDescriptors(int link) {
    if (link != kWatcherLink) {
        dup2(link, kWatcherLink);
        close(link);
    }
    fcntl(kWatcherLink, F_SETFD, FD_CLOEXEC);
    struct rlimit limit;
    long top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<long>(limit.rlim_cur)
                   : 65536;
    if (syscall(SYS_close_range, kWatcherLink + 1, ~0U, 0) != 0)
        for (long fd = kWatcherLink + 1; fd < top; ++fd) close(static_cast<int>(fd));
}

void quietIo() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
}

// The signals whose handling the watcher changes for itself; the leader
// starts with the caller's.
constexpr int kOwnSignals[] = {SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP};

[[noreturn]] void watch(const Plan& plan, const GroupRules& rules, int link) {
    tidyDescriptors(link);
    link = kWatcherLink;
    struct sigaction callers[sizeof kOwnSignals / sizeof kOwnSignals[0]];
    for (std::size_t i = 0; i < sizeof kOwnSignals / sizeof kOwnSignals[0]; ++i)
        sigaction(kOwnSignals[i], nullptr, &callers[i]);
    sigset_t none, callersMask;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, &callersMask);
    // The leader must stay a child to wait for: never reaped by the system.
    setHandler(SIGCHLD, SIG_DFL);
    // The terminal's keys end the caller, and through it the group.
    setHandler(SIGINT, SIG_IGN);
    setHandler(SIGQUIT, SIG_IGN);
    setHandler(SIGTERM, onTold);
    setHandler(SIGHUP, onTold);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        tell(link, kNotStarted, errno);
        _exit(0);
    }
    const pid_t leader = fork();
    if (leader < 0) {
        tell(link, kNotStarted, errno);
        _exit(0);
    }
    if (leader == 0) {
        setpgid(0, 0);
        close(report[0]);
        for (std::size_t i = 0; i < sizeof kOwnSignals / sizeof kOwnSignals[0]; ++i)
            sigaction(kOwnSignals[i], &callers[i], nullptr);
        sigprocmask(SIG_SETMASK, &callersMask, nullptr);
        Exec(plan, report[1]);
    }
    // Either side may come first; the group exists before anyone signals it.
    setpgid(leader, leader);
    close(report[1]);
    int err = 0;
    std::size_t have = 0;
    for (;;) {
        ssize_t got = read(report[0], reinterpret_cast<char*>(&err) + have, sizeof err - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (have == sizeof err) break;
    }
    close(report[0]);
    if (have != 0) {
        int status;
        while (waitpid(leader, &status, 0) < 0 && errno == EINTR) {
        }
        tell(link, kNotStarted, have == sizeof err && err != 0 ? err : EIO);
        _exit(0);
    }
    tell(link, kStarted, static_cast<int>(leader));
    // Nothing of the caller's standard streams stays held by the watcher.
    quietIo();

    const long pidfd = syscall(SYS_pidfd_open, leader, 0);
    bool leaderEnded = false;
    bool callerThere = true;
    bool restKilled = false;
    for (;;) {
        if (!leaderEnded) {
            siginfo_t info;
            std::memset(&info, 0, sizeof info);
            if (waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == leader)
                leaderEnded = true;
        }
        if (g_told && callerThere) {
            callerThere = false;
            if (rules.endWithCaller) {
                kill(-leader, SIGKILL);
                if (!leaderEnded) kill(leader, SIGKILL);
            }
        }
        if (leaderEnded) {
            if (rules.endWithLeader && !restKilled) {
                kill(-leader, SIGKILL);
                restKilled = true;
            }
            if (!groupRuns(leader)) break;
        }
        pollfd watched[2];
        nfds_t count = 0;
        if (callerThere) watched[count++] = {link, POLLIN, 0};
        if (!leaderEnded && pidfd >= 0) watched[count++] = {static_cast<int>(pidfd), POLLIN, 0};
        const int pause = leaderEnded || pidfd < 0 ? kLookPauseMs : -1;
        if (poll(watched, count, pause) <= 0 || !callerThere ||
            !(watched[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char commands[16];
        ssize_t got = recv(link, commands, sizeof commands, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            g_told = 1;  // the caller let go or is gone
            continue;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const int sig = commands[i] == kTerminate ? SIGTERM : commands[i] == kKill ? SIGKILL : 0;
            if (!sig) continue;
            kill(-leader, sig);
            if (!leaderEnded) kill(leader, sig);
        }
    }
    // Only now may the group's id pass on.
    int status = 0;
    while (waitpid(leader, &status, 0) < 0 && errno == EINTR) {
    }
    if (callerThere) tell(link, kEnded, status);
    _exit(0);
}

bool readAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

WatchedGroup::~WatchedGroup() { Release(); }

WatchedGroup::WatchedGroup(WatchedGroup&& other) noexcept
    : link_(other.link_), leader_(other.leader_) {
    other.link_ = -1;
    other.leader_ = 0;
}

WatchedGroup& WatchedGroup::operator=(WatchedGroup&& other) noexcept {
    if (this != &other) {
        Release();
        link_ = other.link_;
        leader_ = other.leader_;
        other.link_ = -1;
        other.leader_ = 0;
    }
    return *this;
}

bool WatchedGroup::Start(const Plan& plan, const GroupRules& rules, int& error) {
    Release();
    error = 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errno;
        return false;
    }
    const pid_t middle = fork();
    if (middle < 0) {
        error = errno;
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (middle == 0) {
        // The watcher's parent ends at once: the watcher is no child of the
        // caller, which never has to wait for it.
        close(ends[0]);
        const pid_t watcher = fork();
        if (watcher == 0) watch(plan, rules, ends[1]);
        if (watcher < 0) tell(ends[1], kNotStarted, errno);
        _exit(0);
    }
    close(ends[1]);
    int status;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int message[2] = {};
    if (!readAll(ends[0], message, sizeof message) || message[0] != kStarted) {
        error = message[0] == kNotStarted && message[1] != 0 ? message[1] : EIO;
        close(ends[0]);
        return false;
    }
    link_ = ends[0];
    leader_ = static_cast<pid_t>(message[1]);
    return true;
}

int WatchedGroup::TakeLink() {
    const int link = link_;
    link_ = -1;
    leader_ = 0;
    return link;
}

void WatchedGroup::Signal(int link, int sig) {
    if (link < 0) return;
    const char command = sig == SIGKILL ? kKill : kTerminate;
    sendAll(link, &command, 1);
}

// Readable once the watcher has told the end (or is gone): the group is.
bool WatchedGroup::Ended(int link, int ms) {
    if (link < 0) return false;
    for (;;) {
        pollfd p{link, POLLIN, 0};
        const int n = poll(&p, 1, ms);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool WatchedGroup::WaitStatus(int& status) {
    if (link_ < 0) return false;
    int message[2] = {};
    if (!readAll(link_, message, sizeof message) || message[0] != kEnded) return false;
    status = message[1];
    return true;
}

void WatchedGroup::Release() {
    if (link_ >= 0) close(link_);
    link_ = -1;
    leader_ = 0;
}

}  // namespace childstart
