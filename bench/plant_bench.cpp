// One co-simulation step (command 8, 10 inputs, 100 outputs) through the
// plant client against the bare round trip of the same sizes on the same
// transport, each against the stand-in solver with its journal off (so its
// own cost is on both sides): raw write/read on a FIFO pair, raw send/recv
// on loopback TCP, and in direct mode a bare call into the stand-in plant
// library. Prints each ratio with its goal.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_peers.h"
#include "kp_comm.h"
#include "kplant_c.h"
#include "kplant_codec.h"
#include "kplant_run.h"
#include "ozr_flat.h"

namespace {

constexpr int kIn = 10;
constexpr int kOut = 100;

std::vector<double> inputs(kIn, 0.5), outputs(kOut);
std::vector<int> ids(kIn + kOut);

double clock = 0;  // the step time, advanced by every round trip

// ---- the runs: stand-in solvers, the bare pair, the plant library ----------

enum class Mode { None, Pipes, Tcp, Direct };

const std::string kLauncher = KOVRA_STANDIN_ROOT "/kovra/ozr";

benchpeers::Transport transportOf(Mode mode) {
    return mode == Mode::Tcp ? benchpeers::Transport::Tcp : benchpeers::Transport::Fifo;
}

Mode current = Mode::None;
benchpeers::StandinSolver clientSolver;
// The bare side: its own solver, its own descriptors, the same frames.
benchpeers::StandinPeer bare;

// The client's run of `mode` (and for pipes and TCP the bare pair beside
// it), the previous mode's run ended first. The stand-ins journal nothing.
bool use(Mode mode) {
    static bool ok = false;
    if (current == mode) return ok;
    if (current != Mode::None) {
        Kplant_Term();
        clientSolver.stop();
        bare.close();
    }
    current = mode;
    if (mode == Mode::None) return ok = false;
    setenv("KOVRA_STANDIN_JOURNAL", "off", 1);
    signal(SIGPIPE, SIG_IGN);
    if (mode == Mode::Direct) {
        setenv("topdir", KOVRA_STANDIN_ROOT "/kovra/", 1);
        setenv("OZR_CPU", "linux64", 1);
        if (!ext_lib) ext_lib = ozrDynamicLibraryCreateLoad("tarvex");
        kplant_OpenRun(3);
        ok = kplant_BindPlantLibrary() == 1 && kplant_SendInit(0) == 1;
    } else {
        ok = clientSolver.start(kLauncher, transportOf(mode), mode == Mode::Pipes ? "clientfifo" : "clienttcp") &&
             Kpc_Init(1, mode == Mode::Tcp ? "127.0.0.1" : nullptr, clientSolver.tag.c_str()) == 1;
        if (ok) {
            kplant_OpenRun(mode == Mode::Pipes ? 1 : 2);
            ok = kplant_SendInit(0) == 1;
        }
        ok = ok && bare.open(kLauncher, transportOf(mode), mode == Mode::Pipes ? "barefifo" : "baretcp", kIn, kOut);
    }
    ok = ok && Kplant_SetPlantIO(kIn, nullptr, ids.data(), kOut, nullptr, ids.data() + kIn, 0, 0) == 1;
    return ok;
}

// ---- direct mode ------------------------------------------------------------

bool directClientTrip() {
    clock += 1e-3;
    return Kplant_EvalCosim(clock, 0, inputs.data(), outputs.data()) == 1;
}

bool directBareTrip() {
    static auto call = reinterpret_cast<Imp_Kplant_EvalCosim_Fn>(reinterpret_cast<void (*)(void)>(
        ozrDynamicLibraryGetProcAddr(ext_lib, "Exp_Kplant_EvalCosim")));
    clock += 1e-3;
    return call(clock, 0, inputs.data(), outputs.data()) == 1;
}

void DirectClient(benchmark::State& state) {
    if (!use(Mode::Direct)) return state.SkipWithError("no plant library");
    for (auto _ : state) benchmark::DoNotOptimize(directClientTrip());
}
BENCHMARK(DirectClient);

void DirectBare(benchmark::State& state) {
    if (!use(Mode::Direct)) return state.SkipWithError("no plant library");
    for (auto _ : state) benchmark::DoNotOptimize(directBareTrip());
}
BENCHMARK(DirectBare);

// ---- pipes and TCP, the round trips -------------------------------------------

bool framedClientTrip() {
    clock += 1e-3;
    return Kplant_EvalCosim(clock, 0, inputs.data(), outputs.data()) == 1;
}

bool framedBareTrip() {
    clock += 1e-3;
    if (!bare.trip(clock, inputs.data())) return false;
    std::copy(bare.outputs.begin(), bare.outputs.end(), outputs.begin());
    return true;
}

void FramedClient(benchmark::State& state, Mode mode) {
    if (!use(mode)) return state.SkipWithError("no solver");
    for (auto _ : state)
        if (!framedClientTrip()) return state.SkipWithError("round trip failed");
}

void FramedBare(benchmark::State& state, Mode mode) {
    if (!use(mode)) return state.SkipWithError("no solver");
    for (auto _ : state)
        if (!framedBareTrip()) return state.SkipWithError("round trip failed");
}

// The ratio of medians of client and bare round trips taken in turn, so a
// load that comes and goes weighs on both sides alike.
void alternate(const char* label, bool (*client)(), bool (*bareTrip)(), double goal) {
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 4000;
    std::vector<double> c, b;
    c.reserve(kRounds);
    b.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        bool order = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            bool isClient = (k == 0) == order;
            auto t0 = Clock::now();
            bool ok = isClient ? client() : bareTrip();
            double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            if (!ok) return (void)std::printf("ratio %-7s: round trip failed\n", label);
            (isClient ? c : b).push_back(us);
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    double mc = median(c), mb = median(b);
    std::printf("ratio %-7s client %.2f us / bare %.2f us = %.3f (goal %.2f)\n", label, mc, mb,
                mc / mb, goal);
}

BENCHMARK_CAPTURE(FramedClient, PipesClient, Mode::Pipes);
BENCHMARK_CAPTURE(FramedBare, PipesBare, Mode::Pipes);
BENCHMARK_CAPTURE(FramedClient, TcpClient, Mode::Tcp);
BENCHMARK_CAPTURE(FramedBare, TcpBare, Mode::Tcp);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The bench and the solvers it starts share one CPU.
    benchpeers::pinToCurrentCpu();
    benchmark::RunSpecifiedBenchmarks();
    if (use(Mode::Pipes)) alternate("pipes", framedClientTrip, framedBareTrip, 1.15);
    if (use(Mode::Tcp)) alternate("tcp", framedClientTrip, framedBareTrip, 1.15);
    if (use(Mode::Direct)) alternate("direct", directClientTrip, directBareTrip, 1.05);
    use(Mode::None);
    benchmark::Shutdown();
}
