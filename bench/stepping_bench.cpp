// A pipelined step that is not a hand-over (communication scale above 1,
// order 3, 100 outputs) on the fake solver link, against the output
// extrapolation alone over the same history: what the step adds to the one
// pass over the outputs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "extrapolation.h"
#include "fake_kei.h"
#include "fmu2_model.h"
#include "plant_run.h"
#include "slave_fixture.h"
#include "slave_state.h"
#include "test_master.h"

namespace {

// Outputs added to the model; every timed step and every extrapolation pass goes over all of them.
constexpr int kOutputs = 100;
// Steps per timed iteration, so each per-step figure divides a total by the iteration count times
// 1000.
constexpr int kBatch = 1000;

// Rewrites the valid model info to carry kOutputs outputs, with ids 100 to 199, value references 2
// to 101 and names y0 to y99, each list joined by commas.
std::string HundredOutputs() {
    std::string ids, vrs, names;
    for (int i = 0; i < kOutputs; ++i) {
        // No comma goes before the first entry of each list.
        const char* sep = i ? "," : "";
        ids += sep + std::to_string(100 + i);
        vrs += sep + std::to_string(2 + i);
        names += sep + ("y" + std::to_string(i));
    }
    std::string doc = slavetest::Edit(slavetest::ValidModelInfo(),
                                      R"(<Outputs number="1" id="21" vr="2" names="speed"/>)",
                                      "<Outputs number=\"" + std::to_string(kOutputs) + "\" id=\"" + ids +
                                          "\" vr=\"" + vrs + "\" names=\"" + names + "\"/>");
    // Drops the mass parameter, whose value reference 3 lies inside the new output range 2 to 101.
    doc = slavetest::Edit(doc, R"(<Param datatype="real" vr="3" name="mass" description="PARAMETER_VARIABLE:.demo_car.mass" value="0.1"/>)", "");
    // The first of the four values follows the output count, 2 + 100 = 102 here.
    return slavetest::Edit(doc, R"(value="4,8,6,2")", "value=\"" + std::to_string(2 + kOutputs) + ",8,6,2\"");
}

void PipelinedStepWithoutHandOver(benchmark::State& state) {
    testmaster::Master master;
    slavetest::FmuTree tree(HundredOutputs());
    fmi2Component c = fmi_instantiate("car", fmi2CoSimulation, slavetest::kGuid,
                                      testmaster::fileUri(tree.resources()).c_str(), master.callbacks(),
                                      fmi2False, fmi2False);
    // A null instance or a nonzero start result skips the benchmark before anything is timed.
    if (!c || slavetest::StartPlantRun(c, {3, 1, 3}) != 0) {
        state.SkipWithError("no plant run");
        return;
    }
    const double h = 0.001;
    int k = 0;
    // Three hand-overs fill the history; then no step hands over any more.
    for (; k <= 9; ++k) fmi_do_step(c, k * h, h, fmi2True);
    fmi_do_step(c, k * h, h, fmi2False);  // collects the running evaluation
    // k is now 11, so the timed steps carry on at t = 0.011 with no gap.
    ++k;
    // These globals are written after the warm-up, so only the timed steps run with them.
    g_settings.communication_scale = INT_MAX;
    g_settings.communication_counter = 1;

    std::vector<double> alone(kOutputs);
    double stepNs = 0, aloneNs = 0;
    using Clock = std::chrono::steady_clock;
    // Each iteration times 1000 steps, then 1000 extrapolation passes over the same buffers, and
    // only the first span is reported as iteration time.
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i, ++k) fmi_do_step(c, k * h, h, fmi2True);
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            // k already points past the batch, so pass i plans for (k + i) h against the history
            // times the steps left behind.
            OutputExtrapolation plan = PlanExtrapolation(3, (k + i) * h, g_history.cur_time, g_history.old_time,
                                                         g_history.old_old_time);
            for (int j = 0; j < kOutputs; ++j)
                ApplyExtrapolation(plan, g_buffers.out[j], g_buffers.old_out[j], g_buffers.old_old_out[j],
                                   &alone[j]);
            // Keeps the written values observable so the passes cannot be dropped.
            benchmark::DoNotOptimize(alone.data());
        }
        auto t2 = Clock::now();
        double step = std::chrono::duration<double, std::nano>(t1 - t0).count();
        stepNs += step;
        aloneNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(step * 1e-9);
    }
    // With 10 iterations, the summed step time is divided by 10000 steps.
    state.counters["ns_per_step"] = stepNs / (static_cast<double>(state.iterations()) * kBatch);
    state.counters["ns_extrapolation_alone"] = aloneNs / (static_cast<double>(state.iterations()) * kBatch);
    // For example, 6000 ns of stepping against 1500 ns of extrapolation alone gives 4.
    state.counters["ratio"] = stepNs / aloneNs;
    fmi_terminate(c);
    fmi_free_instance(c);
}

}  // namespace

BENCHMARK(PipelinedStepWithoutHandOver)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
