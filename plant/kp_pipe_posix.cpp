// POSIX side of the channel's pipe transport: two FIFOs in the working
// directory, made with mknod (mode 0600).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kp_comm.h"
#include "kp_comm_texts.h"
#include "kp_pipe.h"
#include "kp_pipe_posix.h"

namespace kpc {

namespace {

// Failed reads (other than interruptions) before a read gives up.
constexpr int kReadAttempts = 10;
// Pause between looks at an end the peer has not opened yet.
constexpr auto kOpenPause = std::chrono::milliseconds(2);

// A write flag of newer Linux kernels: a pipe without reader fails the write
// with EPIPE and raises no SIGPIPE. Older kernels refuse the flag.
constexpr int kWriteNoSignal = 0x00000100;  // RWF_NOSIGNAL

struct Pipes {
    int in = -1;    // the end this side reads (_inPipe)
    int out = -1;   // the end this side writes (_outPipe)
    int open = 0;   // _is_pipe_open
    int held = -1;  // a byte that arrived while the client waited for the server's end
    // The folder the FIFOs were made in: the run's end may come from another
    // working folder, and must still remove them.
    int dir = AT_FDCWD;
    bool mask_writes = false;  // the kernel refused kWriteNoSignal: block SIGPIPE instead
};
Pipes g;

using Clock = std::chrono::steady_clock;

// The FIFOs of the current run: made here, or by a solver that came first
// (it makes them too, and under load may be quicker). Should the process
// end without the run's end (a master that calls exit() after a solver
// crash, with no fmi2Terminate), they go at exit, as the end would remove
// them, while the names still stand for the FIFOs the run used (a killed
// process cannot be covered).
struct RunFifos {
    struct Fifo {
        std::string name;  // empty: none noted
        dev_t dev = 0;
        ino_t ino = 0;
    };
    pid_t owner = 0;  // the process that noted them; 0: none pending
    Fifo in, out;

    void note(const char* name, Fifo& fifo) {
        struct stat st;
        if (fstatat(g.dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        fifo = Fifo{name, st.st_dev, st.st_ino};
        owner = getpid();
    }
    void forget() { *this = RunFifos{}; }
    void removeAtExit(const Fifo& fifo) const {
        struct stat st;
        if (!fifo.name.empty() &&
            fstatat(g.dir, fifo.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISFIFO(st.st_mode) && st.st_dev == fifo.dev && st.st_ino == fifo.ino)
            unlinkat(g.dir, fifo.name.c_str(), 0);
    }
    // Runs at exit() (and when this library is unloaded). A child forked
    // from the owner leaves them to it.
    ~RunFifos() {
        if (owner == 0 || owner != getpid()) return;
        removeAtExit(in);
        removeAtExit(out);
    }
};
RunFifos g_run_fifos;

// A name this side may use: a FIFO owned by this user, not a link to one.
bool is_own_fifo(const struct stat& st) {
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

// Makes the FIFO or accepts the one that exists; `made` tells which.
bool make_fifo(const char* name, bool first, bool& made) {
    made = false;
    if (mknod(name, S_IFIFO | 0600, 0) == 0) {
        made = true;
        return true;
    }
    if (errno != EEXIST) {
        int e = errno;
        if (first)
            report_pipe_f(KPC_CREATE_IN_FAILED, name, e);
        else
            report_pipe_f(KPC_CREATE_OUT_FAILED, name, e);
        return false;
    }
    struct stat st;
    if (lstat(name, &st) != 0 || !is_own_fifo(st)) {
        report_pipe_f(KPC_NAME_SQUATTED, name);
        return false;
    }
    return true;
}

bool set_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int open_retrying(const char* name, int flags) {
    int fd;
    do {
        fd = open(name, flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The opened end is still the FIFO that was checked by name.
int checked(int fd, const char* name) {
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !is_own_fifo(st))) {
        close(fd);
        report_pipe_f(KPC_NAME_SQUATTED, name);
        return -1;
    }
    return fd;
}

enum class Wait { Forever, Until };

// The write end: a non-blocking open fails (ENXIO) until a reader is there.
int open_write_end(const char* name, Wait wait, Clock::time_point deadline, bool& timed_out) {
    if (wait == Wait::Forever) return checked(open_retrying(name, O_WRONLY), name);
    for (;;) {
        int fd = open_retrying(name, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fd = checked(fd, name);
            if (fd >= 0 && !set_blocking(fd)) {
                close(fd);
                return -1;
            }
            return fd;
        }
        if (errno != ENXIO) return -1;
        if (Clock::now() >= deadline) {
            timed_out = true;
            return -1;
        }
        if (peer_gone()) return -1;
        std::this_thread::sleep_for(kOpenPause);
    }
}

// The read end opens at once without blocking; a writer is there once a
// one-byte read no longer reports the end of data (EAGAIN, or a byte, which
// is held for the first Kpc_Get), or once the end reports a hang-up.
int open_read_end(const char* name, Wait wait, Clock::time_point deadline, bool& timed_out) {
    if (wait == Wait::Forever) return checked(open_retrying(name, O_RDONLY), name);
    int fd = checked(open_retrying(name, O_RDONLY | O_NONBLOCK), name);
    if (fd < 0) return -1;
    for (;;) {
        unsigned char byte;
        ssize_t n = read(fd, &byte, 1);
        if (n == 1) {
            g.held = byte;
            break;
        }
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0 && errno != EINTR) {
            close(fd);
            return -1;
        }
        // The end of data with a hang-up: a writer came and is gone again.
        // A blocking open would have returned; the next read reports it.
        pollfd p{fd, POLLIN, 0};
        if (n == 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) break;
        if (n == 0 && Clock::now() >= deadline) {
            close(fd);
            timed_out = true;
            return -1;
        }
        if (n == 0 && peer_gone()) {
            close(fd);
            return -1;
        }
        if (n == 0) std::this_thread::sleep_for(kOpenPause);
    }
    if (!set_blocking(fd)) {
        close(fd);
        g.held = -1;
        return -1;
    }
    return fd;
}

// Removes a FIFO of this user in `dir` (AT_FDCWD: the working folder).
void remove_fifo(int dir, const char* name) {
    struct stat st;
    if (name[0] && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && is_own_fifo(st))
        unlinkat(dir, name, 0);
}

void forget_dir() {
    if (g.dir != AT_FDCWD) close(g.dir);
    g.dir = AT_FDCWD;
}

enum class Written { All, Failed, FlagRefused };

// Writes everything with the no-signal flag, which costs no system call more
// than a plain write.
Written write_no_signal(int fd, const char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        iovec piece{const_cast<char*>(buffer + done), count - done};
        ssize_t n = pwritev2(fd, &piece, 1, -1, kWriteNoSignal);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS))
            return Written::FlagRefused;
        return Written::Failed;
    }
    return Written::All;
}

// Writes everything with SIGPIPE blocked for this thread: a reader that is
// gone gives EPIPE, and the signal it raised is taken back unless the caller
// already had one pending. The caller's mask is restored.
bool write_masked(int fd, const char* buffer, std::size_t count) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const bool was_blocked = sigismember(&old, SIGPIPE) == 1;
    bool was_pending = false;
    if (was_blocked) {
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    bool ok = true;
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, buffer + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE && !was_pending) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        ok = false;
        break;
    }
    if (!was_blocked) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

// A reader that is gone makes the write fail; it never kills the process.
bool write_all(int fd, const char* buffer, std::size_t count) {
    if (!g.mask_writes) {
        Written w = write_no_signal(fd, buffer, count);
        if (w != Written::FlagRefused) return w == Written::All;
        g.mask_writes = true;
    }
    return write_masked(fd, buffer, count);
}

}  // namespace

const char* in_pipe_base() { return "KPCInput"; }
const char* out_pipe_base() { return "KPCOutput"; }

int pipe_open() {
    if (g.dir == AT_FDCWD) {
        int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (here >= 0) g.dir = here;
    }
    bool made_in = false, made_out = false;
    if (!make_fifo(in_pipe_name, true, made_in)) {
        forget_dir();
        return 0;
    }
    if (!make_fifo(out_pipe_name, false, made_out)) {
        if (made_in) unlink(in_pipe_name);
        forget_dir();
        return 0;
    }
    // Whoever made them, they are this run's now: the end removes them.
    g_run_fifos.note(in_pipe_name, g_run_fifos.in);
    g_run_fifos.note(out_pipe_name, g_run_fifos.out);

    // The client waits for the server's ends at most KOVRA_CONTROLS_WTIME
    // seconds per end; with MANUAL_START (the user starts the solver) and in
    // the server role the opens wait as long as it takes.
    const bool bounded = !is_server() && !std::getenv("MANUAL_START");
    const Wait wait = bounded ? Wait::Until : Wait::Forever;
    const int limit = wait_limit();
    bool timed_out = false;
    if (is_server()) {
        if (g.in == -1) g.in = open_read_end(in_pipe_name, wait, Clock::now(), timed_out);
        if (g.in != -1 && g.out == -1)
            g.out = open_write_end(out_pipe_name, wait, Clock::now(), timed_out);
    } else if (bounded && limit <= 0) {
        if (g.out == -1) {
            std::printf(KPC_OUT_TIMED_OUT, limit, in_pipe_name);
        } else if (g.in == -1) {
            std::printf(KPC_IN_TIMED_OUT, limit, out_pipe_name);
        }
    } else {
        if (g.out == -1) {
            g.out = open_write_end(in_pipe_name, wait, Clock::now() + std::chrono::seconds(limit),
                                   timed_out);
            if (timed_out) std::printf(KPC_OUT_TIMED_OUT, limit, in_pipe_name);
            else if (g.out == -1 && peer_gone()) std::printf(KPC_PEER_ENDED, "output", in_pipe_name);
        }
        if (g.out != -1 && g.in == -1) {
            g.in = open_read_end(out_pipe_name, wait, Clock::now() + std::chrono::seconds(limit),
                                 timed_out);
            if (timed_out) std::printf(KPC_IN_TIMED_OUT, limit, out_pipe_name);
            else if (g.in == -1 && peer_gone()) std::printf(KPC_PEER_ENDED, "input", out_pipe_name);
        }
    }
    if (g.in == -1 || g.out == -1) {
        pipe_term();
        return 0;
    }
    g.open = 1;
    return 1;
}

int pipe_put(const char* buffer, int count) {
    if (count > 0 && write_all(g.out, buffer, static_cast<std::size_t>(count))) return 1;
    report_pipe(KPC_WRITE_FAILED);
    return 0;
}

int pipe_get(char* buffer, int count) {
    if (count < 0) {
        report_pipe(KPC_READ_FAILED);
        return 0;
    }
    std::size_t want = static_cast<std::size_t>(count), done = 0;
    if (g.held >= 0 && want > 0) {
        buffer[done++] = static_cast<char>(g.held);
        g.held = -1;
    }
    int seconds = 0;
    const bool bounded = reply_limit(seconds);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(bounded ? seconds : 0);
    int failures = 0;
    while (done < want) {
        if (bounded) {
            // Each piece waits only for what is left of the limit.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{g.in, POLLIN, 0};
            const long long ms = left.count() < 0 ? 0 : left.count() > INT_MAX ? INT_MAX : left.count();
            int ready = poll(&p, 1, static_cast<int>(ms));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                note_read_timeout(seconds);
                return 0;
            }
        }
        ssize_t n = read(g.in, buffer + done, want - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;  // the writer is gone
        } else if (errno != EINTR && ++failures >= kReadAttempts) {
            break;
        }
    }
    if (done == want) return 1;
    report_pipe(KPC_READ_FAILED);
    return 0;
}

int pipe_term() {
    if (g.in != -1) close(g.in);
    if (g.out != -1) close(g.out);
    g.in = g.out = -1;
    g.held = -1;
    // A killed solver removes nothing: the names go from the folder they
    // were made in, which the caller may have left.
    remove_fifo(g.dir, in_pipe_name);
    remove_fifo(g.dir, out_pipe_name);
    g_run_fifos.forget();
    forget_dir();
    g.open = 0;
    return 1;
}

int pipe_is_open() { return g.open; }

void use_masked_writes(bool masked) { g.mask_writes = masked; }

}  // namespace kpc
