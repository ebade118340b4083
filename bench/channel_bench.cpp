// Round trip of one frame through the plant channel (Kpc_Put + Kpc_Get)
// against a raw ping-pong of the same bytes over the same transport (write
// and read on a FIFO pair; send and recv on loopback TCP with TCP_NODELAY).
// Each peer is the same raw echo process, so the difference is the channel's
// own cost. After the runs it prints the medians and their ratio per
// transport and frame size; the goal is a ratio of at most 1.05.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kp_comm.h"
#include "kp_pipe_posix.h"

namespace {

const int kFrames[] = {17, 800, 80000};
constexpr const char* kTag = "bench";
using Clock = std::chrono::steady_clock;

bool readAll(int fd, char* p, std::size_t n, bool socket) {
    while (n > 0) {
        ssize_t r = socket ? recv(fd, p, n, 0) : read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const char* p, std::size_t n, bool socket) {
    while (n > 0) {
        ssize_t r = socket ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The echo: reads frames of `size` bytes and sends each back until the end.
[[noreturn]] void echo(int in, int out, int size, bool socket) {
    std::vector<char> frame(static_cast<std::size_t>(size));
    while (readAll(in, frame.data(), frame.size(), socket) &&
           writeAll(out, frame.data(), frame.size(), socket)) {
    }
    _exit(0);
}

void quietly(void (*f)(void*), void* arg) {
    std::fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    f(arg);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
}

// Every echo peer runs on one CPU; the client on another one, or on the same
// one (then each round trip is two switches on one CPU, and the channel's own
// system calls weigh most). The channel and the raw exchange always meet the
// same placement, whatever else the machine runs.
int g_peerCpu = -1;
int g_clientCpu = -1;

void pinTo(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void chooseCpus() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    int last = -1, before = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) {
            before = last;
            last = c;
        }
    g_clientCpu = before;
    g_peerCpu = last;
}

// One peer process with its transport; the client side is the channel or raw.
struct Peer {
    pid_t pid = -1;
    int listener = -1;
    unsigned short port = 0;
};

Peer startFifoPeer(const std::string& tag, int size) {
    const std::string in = "KPCInput_" + tag, out = "KPCOutput_" + tag;
    unlink(in.c_str());
    unlink(out.c_str());
    mkfifo(in.c_str(), 0600);
    mkfifo(out.c_str(), 0600);
    Peer p;
    p.pid = fork();
    if (p.pid == 0) {
        pinTo(g_peerCpu);
        int r = open(in.c_str(), O_RDONLY);
        int w = open(out.c_str(), O_WRONLY);
        echo(r, w, size, false);
    }
    return p;
}

Peer startTcpPeer(int size) {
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
        pinTo(g_peerCpu);
        int c = accept(p.listener, nullptr, nullptr);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        echo(c, c, size, true);
    }
    close(p.listener);
    return p;
}

void stopPeer(Peer& p) {
    if (p.pid > 0) waitpid(p.pid, nullptr, 0);
    p.pid = -1;
}

enum class Transport { Fifo, Tcp };

// The raw client ends of a peer: write and read descriptors.
struct RawEnds {
    int wr = -1;
    int rd = -1;
};

RawEnds openRaw(Transport t, const Peer& peer) {
    RawEnds e;
    if (t == Transport::Fifo) {
        e.wr = open("KPCInput_raw", O_WRONLY);
        e.rd = open("KPCOutput_raw", O_RDONLY);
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

double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One iteration is one round trip through the channel and one raw round trip
// to an identical echo peer, in alternating order, each timed on its own:
// both see the same machine at the same moment.
void BM_RoundTrip(benchmark::State& state, Transport t, bool maskedWrites) {
    const int size = static_cast<int>(state.range(0));
    const bool socket = t == Transport::Tcp;
    pinTo(state.range(1) ? g_peerCpu : g_clientCpu);
    kpc::use_masked_writes(maskedWrites);
    Peer kpcPeer = t == Transport::Fifo ? startFifoPeer("bench", size) : startTcpPeer(size);
    Peer rawPeer = t == Transport::Fifo ? startFifoPeer("raw", size) : startTcpPeer(size);
    std::string port = std::to_string(kpcPeer.port);
    struct Open {
        Transport t;
        const char* port;
        int ok;
    } o{t, port.c_str(), 0};
    quietly(
        [](void* arg) {
            Open* x = static_cast<Open*>(arg);
            x->ok = x->t == Transport::Fifo ? Kpc_Init(1, nullptr, kTag)
                                            : Kpc_Init(1, "127.0.0.1", x->port);
        },
        &o);
    RawEnds raw = openRaw(t, rawPeer);
    std::vector<char> out(static_cast<std::size_t>(size), 'k'), in(out.size());
    std::vector<double> kpcTimes, rawTimes;
    bool ok = o.ok != 0 && raw.wr >= 0 && raw.rd >= 0;
    auto kpcTrip = [&] {
        auto a = Clock::now();
        ok = ok && Kpc_Put(out.data(), size) && Kpc_Get(in.data(), size);
        kpcTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    };
    auto rawTrip = [&] {
        auto a = Clock::now();
        ok = ok && writeAll(raw.wr, out.data(), out.size(), socket) &&
             readAll(raw.rd, in.data(), in.size(), socket);
        rawTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    };
    bool kpcFirst = true;
    for (auto _ : state) {
        if (kpcFirst) {
            kpcTrip();
            rawTrip();
        } else {
            rawTrip();
            kpcTrip();
        }
        kpcFirst = !kpcFirst;
        if (!ok) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    const double k = median(kpcTimes), r = median(rawTimes);
    state.counters["kpc_us"] = k;
    state.counters["raw_us"] = r;
    state.counters["ratio"] = r > 0 ? k / r : 0;
    quietly([](void*) { Kpc_Term(); }, nullptr);
    close(raw.wr);
    if (raw.rd != raw.wr) close(raw.rd);
    stopPeer(kpcPeer);
    stopPeer(rawPeer);
    unlink("KPCInput_raw");
    unlink("KPCOutput_raw");
}

// Keeps the medians over the repetitions and prints the ratios at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved run reads cleanly.
    MedianReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.aggregate_name == "median") {
                auto get = [&](const char* c) {
                    auto i = r.counters.find(c);
                    return i == r.counters.end() ? 0.0 : static_cast<double>(i->second);
                };
                rows_.push_back({r.run_name.function_name + "/" + r.run_name.args, get("kpc_us"),
                                 get("raw_us"), get("ratio")});
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        std::printf("\nMedians over the repetitions of each run's median round trip:\n");
        std::printf("%-43s %14s %14s %8s\n", "round trip", "Kpc_Put+Get us", "raw us", "ratio");
        for (const Row& w : rows_)
            std::printf("%-43s %14.2f %14.2f %8.3f\n", w.name.c_str(), w.kpc, w.raw, w.ratio);
    }

private:
    struct Row {
        std::string name;
        double kpc, raw, ratio;
    };
    std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
    // The benchmark's own files live in a folder of their own.
    char dir[] = "/tmp/kovra-channel-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    signal(SIGPIPE, SIG_IGN);
    chooseCpus();
    // fifo_masked: the FIFO writes of kernels without the no-signal flag.
    for (const char* t : {"fifo", "fifo_masked", "tcp"}) {
        const Transport tr = std::strcmp(t, "tcp") == 0 ? Transport::Tcp : Transport::Fifo;
        auto* b = benchmark::RegisterBenchmark((std::string("RoundTrip/") + t).c_str(),
                                               BM_RoundTrip, tr,
                                               std::strcmp(t, "fifo_masked") == 0);
        b->ArgNames({"frame", "same_cpu"});
        for (int sameCpu : {0, 1})
            for (int f : kFrames) b->Args({f, sameCpu});
        b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    if (chdir("/") == 0) rmdir(dir);
    return 0;
}
