// The raw side of the transport benchmarks: an echo peer process on a FIFO
// pair or on loopback TCP (TCP_NODELAY), the raw client ends that reach it,
// whole-buffer reads and writes, and the CPU placement of the processes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The raw client ends of a peer: write and read descriptors.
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
        e.wr = open(("KPCInput_" + tag).c_str(), O_WRONLY);
        e.rd = open(("KPCOutput_" + tag).c_str(), O_RDONLY);
        return e;
    }
    e.wr = e.rd = socket(AF_INET, SOCK_STREAM, 0);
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

inline double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace benchpeers
