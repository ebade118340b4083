// The raw side of the transport benchmarks: an echo peer process on a FIFO
// pair or on loopback TCP (TCP_NODELAY), the raw client ends that reach it,
// whole-buffer reads and writes, and the CPU placement of the processes;
// a stand-in solver reached by raw frames (the solver's own work without a
// plant client); a private /etc for direct mode; the resident memory of a
// process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kplant_codec.h"

extern char** environ;

namespace benchpeers {

inline bool readAll(int fd, char* p, std::size_t n, bool socket) {
    while (n > 0) {
        ssize_t r = socket ? recv(fd, p, n, 0) : read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

inline bool writeAll(int fd, const char* p, std::size_t n, bool socket) {
    while (n > 0) {
        ssize_t r = socket ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The echo: reads frames of `in` bytes and answers each with `out` bytes
// (the start of the frame, zeros after it) until the end.
[[noreturn]] inline void echo(int rd, int wr, int in, int out, bool socket) {
    std::vector<char> frame(static_cast<std::size_t>(std::max(in, out)), 0);
    while (readAll(rd, frame.data(), static_cast<std::size_t>(in), socket) &&
           writeAll(wr, frame.data(), static_cast<std::size_t>(out), socket)) {
    }
    _exit(0);
}

inline void pinTo(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The caller, and every process it starts from now on, on the CPU it runs
// on: a wake-up across CPUs costs more than a whole small exchange and lands
// on either side by chance.
inline void pinToCurrentCpu() { pinTo(sched_getcpu()); }

// One peer process with its transport.
struct Peer {
    pid_t pid = -1;
    int listener = -1;
    unsigned short port = 0;
};

// The peer reads KPCInput_<tag> and writes KPCOutput_<tag>, on `cpu`.
inline Peer startFifoPeer(const std::string& tag, int in, int out, int cpu = -1) {
    const std::string rd = "KPCInput_" + tag, wr = "KPCOutput_" + tag;
    unlink(rd.c_str());
    unlink(wr.c_str());
    mkfifo(rd.c_str(), 0600);
    mkfifo(wr.c_str(), 0600);
    Peer p;
    p.pid = fork();
    if (p.pid == 0) {
        pinTo(cpu);
        int r = open(rd.c_str(), O_RDONLY);
        int w = open(wr.c_str(), O_WRONLY);
        echo(r, w, in, out, false);
    }
    return p;
}

// The peer listens on a free loopback port and serves one connection.
inline Peer startTcpPeer(int in, int out, int cpu = -1) {
    Peer p;
    p.listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(p.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(p.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(p.listener, 1) != 0 ||
        getsockname(p.listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        std::abort();
    p.port = ntohs(a.sin_port);
    p.pid = fork();
    if (p.pid == 0) {
        pinTo(cpu);
        int c = accept(p.listener, nullptr, nullptr);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        echo(c, c, in, out, true);
    }
    close(p.listener);
    return p;
}

// Waits for the peer, which ends when its client closes.
inline void stopPeer(Peer& p) {
    if (p.pid > 0) waitpid(p.pid, nullptr, 0);
    p.pid = -1;
}

enum class Transport { Fifo, Tcp };

// The raw client ends of a peer: write and read descriptors, closed on exec
// so no process started later holds the peer open.
struct RawEnds {
    int wr = -1;
    int rd = -1;
    void close() {
        if (wr >= 0) ::close(wr);
        if (rd >= 0 && rd != wr) ::close(rd);
        wr = rd = -1;
    }
};

inline RawEnds openRaw(Transport t, const Peer& peer, const std::string& tag = "raw") {
    RawEnds e;
    if (t == Transport::Fifo) {
        e.wr = open(("KPCInput_" + tag).c_str(), O_WRONLY | O_CLOEXEC);
        e.rd = open(("KPCOutput_" + tag).c_str(), O_RDONLY | O_CLOEXEC);
        return e;
    }
    e.wr = e.rd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(e.wr, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(peer.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(e.wr, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    return e;
}

// ---- a stand-in solver reached by raw frames ----------------------------------

// A stand-in solver started through the installation's launcher, ended by
// its pid. Over TCP it listens on a free loopback port, read from the file
// it writes.
struct StandinSolver {
    pid_t pid = -1;
    std::string tag;  // the pipe tag, or the port over TCP

    bool start(const std::string& launcher, Transport t, const std::string& name) {
        const std::string portFile = "bench_port_" + name;
        std::remove(portFile.c_str());
        tag = name + std::to_string(getpid());
        if (t == Transport::Tcp) {
            setenv("QEL_REMOTE_KOVRA_SOLVER", "0", 1);
            setenv("KOVRA_STANDIN_PORT_FILE", portFile.c_str(), 1);
        }
        std::vector<std::string> args = {launcher, "-c", "controls", "ru-ss", "-p", tag};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ);
        unsetenv("QEL_REMOTE_KOVRA_SOLVER");
        unsetenv("KOVRA_STANDIN_PORT_FILE");
        if (rc != 0) return false;
        if (t == Transport::Tcp) {
            tag.clear();
            for (int i = 0; i < 500 && tag.empty(); ++i) {
                std::ifstream in(portFile);
                if (!(in >> tag)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::remove(portFile.c_str());
        }
        return !tag.empty();
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

inline std::vector<unsigned char> requestFrame(std::int32_t code, std::size_t payload) {
    std::vector<unsigned char> f(16 + payload, 0);
    kplant::putRequestHeader(f.data(), code, static_cast<std::int32_t>(payload));
    return f;
}

// Raw command-8 round trips with a stand-in solver of its own, after the
// init and plant-I/O frames a run starts with: the solver's work per step
// (decode, evaluate, encode) without the plant client.
struct StandinPeer {
    StandinSolver solver;
    RawEnds ends;
    bool socket = false;
    std::vector<unsigned char> request, reply;
    std::vector<double> outputs;

    bool open(const std::string& launcher, Transport t, const std::string& name, int nIn, int nOut) {
        socket = t == Transport::Tcp;
        if (!solver.start(launcher, t, name)) return false;
        if (t == Transport::Fifo) {
            const std::string a = "KPCInput_" + solver.tag, b = "KPCOutput_" + solver.tag;
            mkfifo(a.c_str(), 0600);
            mkfifo(b.c_str(), 0600);
            ends.wr = ::open(a.c_str(), O_WRONLY | O_CLOEXEC);
            ends.rd = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
        } else {
            Peer p;
            p.port = static_cast<unsigned short>(std::stoi(solver.tag));
            ends = openRaw(Transport::Tcp, p);
        }
        unsigned char head[17];
        auto init = requestFrame(kplant::kInit, 1);
        auto io = requestFrame(kplant::kSetPlantIO, 24 + 4 * static_cast<std::size_t>(nIn + nOut));
        kplant::putInt32(io.data(), 16, nIn);
        kplant::putInt32(io.data(), 20, nOut);
        request = requestFrame(kplant::kEvalCosim, 9 + 8 * static_cast<std::size_t>(nIn));
        reply.resize(17 + 8 * static_cast<std::size_t>(nOut));
        outputs.resize(static_cast<std::size_t>(nOut));
        return ends.wr >= 0 && ends.rd >= 0 && writeAll(ends.wr, reinterpret_cast<char*>(init.data()), init.size(), socket) &&
               readAll(ends.rd, reinterpret_cast<char*>(head), 17, socket) &&
               writeAll(ends.wr, reinterpret_cast<char*>(io.data()), io.size(), socket) &&
               readAll(ends.rd, reinterpret_cast<char*>(head), 17, socket);
    }
    // One step at `time` with `inputs` (nIn values).
    bool trip(double time, const double* inputs) {
        const std::size_t nIn = (request.size() - 25) / 8;
        kplant::putFloat64(request.data(), 16, time);
        kplant::putFloat64s(request.data(), 25, inputs, nIn);
        if (!writeAll(ends.wr, reinterpret_cast<char*>(request.data()), request.size(), socket) ||
            !readAll(ends.rd, reinterpret_cast<char*>(reply.data()), reply.size(), socket))
            return false;
        kplant::getFloat64s(reply.data(), 17, outputs.data(), outputs.size());
        return true;
    }
    void close() {
        ends.close();
        solver.stop();
    }
};

// ---- direct mode's private /etc -------------------------------------------------

// A private /etc for this process: an overlay whose writes land below `dir`,
// so the linker file of direct mode never reaches the host's /etc.
inline bool privateEtc(const std::filesystem::path& dir) {
    const std::filesystem::path upper = dir / "etc-upper", work = dir / "etc-work";
    std::filesystem::create_directories(upper);
    std::filesystem::create_directories(work);
    const std::string options = "lowerdir=/etc,upperdir=" + upper.string() + ",workdir=" + work.string();
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
}

// ---- quiet start-ups ---------------------------------------------------------------

// Standard output off while a start-up prints its banner and summary.
struct Quiet {
    int saved = dup(1);
    Quiet() {
        std::fflush(stdout);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        ::close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        dup2(saved, 1);
        ::close(saved);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// ---- resident memory --------------------------------------------------------------

// VmRSS and VmHWM of a process (0: this one) in KiB; -1 where unreadable.
struct Memory {
    long rssKiB = -1;
    long hwmKiB = -1;
};

inline Memory memoryOf(pid_t pid = 0) {
    Memory m;
    std::ifstream in(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) m.rssKiB = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) m.hwmKiB = std::atol(line.c_str() + 6);
    }
    return m;
}

// ---- one process per case --------------------------------------------------------

// Runs `work` in a child process of its own (process-wide state stays there)
// and takes back what it returned: a plain struct with an `error` text,
// which says so when the child ended early.
template <class Result, class Work> Result inChild(Work work) {
    Result r;
    int fds[2];
    if (pipe(fds) != 0) return std::snprintf(r.error, sizeof r.error, "no pipe"), r;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result mine = work();
        const ssize_t n = write(fds[1], &mine, sizeof mine);
        _exit(n == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
    }
    close(fds[1]);
    std::size_t got = 0;
    while (got < sizeof r) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (got != sizeof r) std::snprintf(r.error, sizeof r.error, "the case's process ended early");
    return r;
}

// The value below which the share `q` (0 to 1) of the samples lie.
inline double percentile(std::vector<double>& v, double q) {
    if (v.empty()) return 0;
    const std::size_t at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
    return v[at];
}

inline double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace benchpeers
