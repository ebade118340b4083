// One co-simulation step (command 8, 10 inputs, 100 outputs) through the
// plant client against the bare round trip of the same sizes: in direct mode
// a bare call into the stand-in plant library. Prints each ratio with its goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kplant_c.h"
#include "kplant_run.h"
#include "ozr_flat.h"

namespace {

constexpr int kIn = 10;
constexpr int kOut = 100;

std::vector<double> inputs(kIn, 0.5), outputs(kOut);
std::vector<int> ids(kIn + kOut);

// The stand-in plant library, loaded once, journal off.
bool directRun() {
    static int ready = -1;
    if (ready >= 0) return ready == 1;
    setenv("KOVRA_STANDIN_JOURNAL", "off", 1);
    setenv("topdir", KOVRA_STANDIN_ROOT "/kovra/", 1);
    setenv("OZR_CPU", "linux64", 1);
    ext_lib = ozrDynamicLibraryCreateLoad("tarvex");
    kplant_OpenRun(3);
    kplant_BindPlantLibrary();
    ready = kplant_SendInit(0) == 1 &&
            Kplant_SetPlantIO(kIn, nullptr, ids.data(), kOut, nullptr, ids.data() + kIn, 0, 0) == 1;
    return ready == 1;
}

void DirectClient(benchmark::State& state) {
    if (!directRun()) return state.SkipWithError("no plant library");
    double t = 0;
    for (auto _ : state) {
        Kplant_EvalCosim(t, 0, inputs.data(), outputs.data());
        benchmark::DoNotOptimize(outputs.data());
        t += 1e-3;
    }
}
BENCHMARK(DirectClient);

void DirectBare(benchmark::State& state) {
    if (!directRun()) return state.SkipWithError("no plant library");
    auto call = reinterpret_cast<Imp_Kplant_EvalCosim_Fn>(reinterpret_cast<void (*)(void)>(
        ozrDynamicLibraryGetProcAddr(ext_lib, "Exp_Kplant_EvalCosim")));
    double t = 0;
    for (auto _ : state) {
        call(t, 0, inputs.data(), outputs.data());
        benchmark::DoNotOptimize(outputs.data());
        t += 1e-3;
    }
}
BENCHMARK(DirectBare);

// Keeps each benchmark's time per iteration for the ratios.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* label;
        const char* client;
        const char* bare;
        double goal;
    } pairs[] = {{"direct", "DirectClient", "DirectBare", 1.05}};
    for (const Pair& p : pairs) {
        auto c = reporter.times.find(p.client), b = reporter.times.find(p.bare);
        if (c == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        std::printf("ratio %-7s client/bare = %.3f (goal %.2f)\n", p.label, c->second / b->second,
                    p.goal);
    }
    benchmark::Shutdown();
}
