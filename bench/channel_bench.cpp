// Round trip of one frame through the plant channel (Kpc_Put + Kpc_Get)
// against a raw ping-pong of the same bytes over the same transport (write
// and read on a FIFO pair; send and recv on loopback TCP with TCP_NODELAY).
// Each peer is the same raw echo process, so the difference is the channel's
// own cost. After the runs it prints the medians and their ratio per
// transport and frame size; the goal is a ratio of at most 1.05.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_peers.h"
#include "kp_comm.h"
#include "kp_pipe_posix.h"

namespace {

using namespace benchpeers;

const int kFrames[] = {17, 800, 80000};
constexpr const char* kTag = "bench";
using Clock = std::chrono::steady_clock;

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

// One iteration is one round trip through the channel and one raw round trip
// to an identical echo peer, in alternating order, each timed on its own:
// both see the same machine at the same moment.
void BM_RoundTrip(benchmark::State& state, Transport t, bool maskedWrites) {
    const int size = static_cast<int>(state.range(0));
    const bool socket = t == Transport::Tcp;
    pinTo(state.range(1) ? g_peerCpu : g_clientCpu);
    kpc::use_masked_writes(maskedWrites);
    Peer kpcPeer = t == Transport::Fifo ? startFifoPeer("bench", size, size, g_peerCpu)
                                        : startTcpPeer(size, size, g_peerCpu);
    Peer rawPeer = t == Transport::Fifo ? startFifoPeer("raw", size, size, g_peerCpu)
                                        : startTcpPeer(size, size, g_peerCpu);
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
    raw.close();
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
