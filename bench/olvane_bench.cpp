// Cost of olvane's simulation calls against the bare work they do: GetDX and
// Model Exchange GetY against the same FMI calls made directly through the
// import layer on the same loaded FMU; one GetPartials recompute against
// 2 (nx + nu) direct evaluations; Co-Simulation GetY per output against the
// bare extrapolation function. The counter allocs_per_call counts every
// malloc of the process during the timed calls (the FMU's own included, so
// the direct twin shows the FMU's share).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "extrapolation.h"
#include "gsi_api.h"
#include "import_test_support.h"
#include "plugin_state.h"
#include "slot_io.h"
#include "test_master.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Every allocation of the process passes here.
extern "C" void* malloc(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

namespace fs = std::filesystem;

// One FMU loaded and initialised through the plug-in, in a folder of its own.
class Loaded {
public:
    static void ensure(const char* fmu, int kind) {
        static Loaded* current = nullptr;
        static std::string name;
        if (current && name == fmu) return;
        delete current;
        current = new Loaded(fmu, kind);
        name = fmu;
    }

private:
    Loaded(const char* fmu, int kind) {
        fs::current_path(dir_.path());
        importtest::MasterConfigFile f;
        f.path = importtest::test_fmu(fmu).string();
        f.kind = kind;
        f.order = 3;
        std::string own = fs::path(program_path()).filename().string();
        f.write(dir_.path() / importtest::config_file_name(own));
        int err = 0;
        GSI_Initialize(&err);
        const double u[3] = {0.25, 0.0, 0.0};
        if (!err) GSI_InitializeFMU_PART1(nullptr, u, &err);
        if (!err) GSI_InitializeFMU_PART2(0.0, &err);
        if (err) {
            int severity = 0;
            char text[256];
            GSI_GetException(&severity, text);
            std::fprintf(stderr, "cannot load %s: %s\n", fmu, text);
            std::exit(1);
        }
    }
    ~Loaded() {
        int err = 0;
        GSI_Terminate(&err);
    }
    static std::string program_path() {
        char buf[4096];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        return std::string(buf, n > 0 ? std::size_t(n) : 0);
    }
    testmaster::TempDir dir_;
};

void report(benchmark::State& state, long before, long per_call_items = 1) {
    const long calls = long(state.iterations()) * per_call_items;
    state.counters["allocs_per_call"] = calls ? double(g_allocations.load() - before) / double(calls) : 0.0;
}

const double kU[1] = {0.25};

// The FMI calls of the plug-in made directly on its loaded FMU.
struct Direct {
    olvane::PluginState& s = olvane::state();
    olvane::VariableSlot input = s.input_slots[0];
    olvane::VariableSlot outputs[4] = {s.output_slots[0], s.output_slots[1], s.output_slots[2], s.output_slots[3]};
    void set(double u, const double* x) {
        input.value.real = u;
        olvane::set_slot(s.fmu_import, input);
        fmi2_import_set_continuous_states(s.fmu_import, x, 2);
    }
    void derivatives(double* xdot) { fmi2_import_get_derivatives(s.fmu_import, xdot, 2); }
    void read_outputs() {
        for (auto& o : outputs) olvane::get_slot(s.fmu_import, o);
        benchmark::DoNotOptimize(outputs);
    }
};

// A plug-in call in a loop, with the allocations it brings.
template <class Call>
void repeat(benchmark::State& state, Call call) {
    Loaded::ensure("me_linear", 0);
    const long before = g_allocations.load();
    for (auto _ : state) call();
    report(state, before);
}

void GetDX(benchmark::State& state) {
    double x[2] = {1.0, 0.0}, xdot[2];
    int err = 0;
    repeat(state, [&] {
        GSI_GetDX(0.1, kU, x, xdot, &err);
        benchmark::DoNotOptimize(xdot);
    });
}
BENCHMARK(GetDX);

void GetDXDirect(benchmark::State& state) {
    Loaded::ensure("me_linear", 0);
    Direct d;
    double x[2] = {1.0, 0.0}, xdot[2];
    repeat(state, [&] {
        fmi2_import_set_time(d.s.fmu_import, 0.1);
        d.set(kU[0], x);
        d.derivatives(xdot);
        benchmark::DoNotOptimize(xdot);
    });
}
BENCHMARK(GetDXDirect);

void GetYModelExchange(benchmark::State& state) {
    double x[2] = {1.0, 0.0}, y[4];
    int err = 0;
    repeat(state, [&] {
        GSI_GetY(0.1, kU, x, y, &err);
        benchmark::DoNotOptimize(y);
    });
}
BENCHMARK(GetYModelExchange);

void GetYModelExchangeDirect(benchmark::State& state) {
    Loaded::ensure("me_linear", 0);
    Direct d;
    double x[2] = {1.0, 0.0}, z[1];
    repeat(state, [&] {
        fmi2_import_set_time(d.s.fmu_import, 0.1);
        d.set(kU[0], x);
        fmi2_import_get_event_indicators(d.s.fmu_import, z, 1);
        int enter = 0, terminate = 0;
        fmi2_import_completed_integrator_step(d.s.fmu_import, 1, &enter, &terminate);
        d.read_outputs();
    });
}
BENCHMARK(GetYModelExchangeDirect);

void GetPartialsRecompute(benchmark::State& state) {
    double u[1] = {0.25}, x[2] = {1.2, -0.8}, a[4];
    int err = 0;
    repeat(state, [&] {
        GSI_GetPartials(0.1, u, x, a, 'A', 1, &err);
        benchmark::DoNotOptimize(a);
    });
}
BENCHMARK(GetPartialsRecompute);

// One time setting and 2 (nx + nu) = 6 evaluations at the same perturbed
// points (inputs, states, derivatives and the four outputs each), so the
// FMU's own allocations match those of the recompute.
void GetPartialsDirect(benchmark::State& state) {
    Loaded::ensure("me_linear", 0);
    Direct d;
    double u[1] = {0.25}, x[2] = {1.2, -0.8}, xdot[2];
    auto column = [&](double& v) {
        const double saved = v, h = 1e-6 * std::fmax(std::fabs(saved), 1e-6);
        for (double at : {saved + h, saved + h - h - h}) {
            v = at;
            d.set(u[0], x);
            d.derivatives(xdot);
            d.read_outputs();
        }
        v = saved;
    };
    repeat(state, [&] {
        fmi2_import_set_time(d.s.fmu_import, 0.1);
        column(x[0]);
        column(x[1]);
        column(u[0]);
    });
}
BENCHMARK(GetPartialsDirect);

// Co-Simulation, order 3 over three samples; items are outputs.
void GetYCoSimulationPerOutput(benchmark::State& state) {
    Loaded::ensure("cs_echo", 1);
    const double u[3] = {1.0, 2.0, 1.0};
    double y[6];
    int err = 0;
    static bool stepped = false;
    if (!stepped) {
        for (int k = 0; k < 3; ++k) GSI_GetDiscY(0.01 * k, u, nullptr, y, &err);
        stepped = true;
    }
    const long before = g_allocations.load();
    for (auto _ : state) {
        GSI_GetY(0.025, u, nullptr, y, &err);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 6);
    report(state, before, 6);
}
BENCHMARK(GetYCoSimulationPerOutput);

void ExtrapolationPerOutput(benchmark::State& state) {
    double y = 0.0, v = 0.5;
    const long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        ExtrapolateOutput(3, 0.025, 0.02, 0.01, 0.0, v, 0.25, 0.125, &y);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    report(state, before);
}
BENCHMARK(ExtrapolationPerOutput);

}  // namespace

BENCHMARK_MAIN();
