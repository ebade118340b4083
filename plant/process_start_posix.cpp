#include "process_start.h"

#include <dirent.h>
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

#include "child_start.h"
#include "start_command.h"

namespace procstart {

namespace {

using Clock = std::chrono::steady_clock;

// Between looks at /proc for a process without a descriptor.
constexpr int kLookPauseMs = 20;

// The state letter and process group of a /proc/<id>/stat; false when the
// entry is not there.
bool readStat(const std::string& stat, char& state, long& group) {
    std::FILE* f = std::fopen(stat.c_str(), "r");
    if (!f) return false;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The program name in brackets may hold anything; the fields follow the
    // last one.
    const char* close = got ? std::strrchr(line, ')') : nullptr;
    long parent = 0;
    return close && std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3;
}

// A process whose /proc entry is there and not a zombie's.
bool running(char state) { return state != 'Z' && state != 'X'; }

bool runningProcess(const std::string& stat) {
    char state = 0;
    long group = 0;
    return readStat(stat, state, group) && running(state);
}

// Whether a process of the group runs. A zombie is still a member to kill(),
// which cannot tell it apart: /proc can.
bool groupRuns(long group) {
    if (group <= 0) return false;
    if (kill(static_cast<pid_t>(-group), 0) != 0 && errno == ESRCH) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return true;
    bool found = false;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char state = 0;
        long of = 0;
        if (readStat(std::string("/proc/") + e->d_name + "/stat", state, of) && of == group &&
            running(state)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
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

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether the launcher is gone (ended, reaped or not) by `deadline`. It is
// no child of this process: its end is seen through its descriptor, or
// without one by its entry in /proc.
bool launcherEnded(const Started& started, Clock::time_point deadline) {
    if (started.handle >= 0) {
        for (;;) {
            pollfd p{static_cast<int>(started.handle), POLLIN, 0};
            int n = poll(&p, 1, msLeft(deadline));
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return false;
        }
    }
    const std::string stat = "/proc/" + std::to_string(started.pid) + "/stat";
    for (;;) {
        if (!runningProcess(stat)) return true;
        if (Clock::now() >= deadline) return false;
        usleep(kLookPauseMs * 1000);
    }
}

// Whether the launcher and every process of its group are gone within `ms`.
bool ended(const Started& started, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    if (!launcherEnded(started, deadline)) return false;
    for (;;) {
        if (!groupRuns(started.group)) return true;
        if (Clock::now() >= deadline) return false;
        usleep(kLookPauseMs * 1000);
    }
}

// To the group, which the launcher leads, and to the launcher through its
// descriptor where there is one: never a later process that got the same
// id. The group's id cannot be given again while a process of it is left.
void sendSignal(const Started& started, int sig) {
    if (started.group > 0) kill(static_cast<pid_t>(-started.group), sig);
    if (started.handle >= 0)
        syscall(SYS_pidfd_send_signal, static_cast<int>(started.handle), sig, nullptr, 0);
    else if (started.group <= 0)
        kill(static_cast<pid_t>(started.pid), sig);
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
    // As a shell runs a background job: interrupt and quit from the
    // terminal do not reach it, and it reads nothing.
    childstart::Plan p(launch.argv);
    p.nullInput = true;
    p.nullOutput = launch.quiet;
    p.ignoreInterrupts = true;
    // What the launcher starts in turn stays in its group, which is ended
    // as one.
    p.ownGroup = true;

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
        if (launcher == 0) childstart::Exec(p, fds[1]);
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
    if (started.pid > 0) {
        started.handle = pidDescriptor(static_cast<pid_t>(started.pid));
        started.group = started.pid;
    }
    return true;
}

void EndStarted(Started& started, int graceMs) {
    if (started.pid <= 0) return;
    if (!ended(started, graceMs)) {
        sendSignal(started, SIGKILL);
        ended(started, kKillWaitMs);
    }
    Forget(started);
}

bool HasEnded(const Started& started) { return started.pid > 0 && ended(started, 0); }

void Stop(Started& started, int graceMs) {
    if (started.pid <= 0) return;
    if (!ended(started, 0)) {
        sendSignal(started, SIGTERM);
        if (!ended(started, graceMs)) {
            sendSignal(started, SIGKILL);
            ended(started, kKillWaitMs);
        }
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
