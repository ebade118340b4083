// One slave step through the solver link against the bare exchange of the
// same frames on the same transport, at communication scale 1 with an output
// rate so high that no KEI_Update runs: one command 8 (25+8*nIn bytes out,
// 17+8*nOut back) with the stand-in solver of the stand-in installation.
// The step is fmi_do_step in-process (Slave*), the three calls of a master
// in-process (Calls*: fmi_set_real of the inputs, fmi_do_step, fmi_get_real
// of the outputs), or what a master does with the packed demo FMU (Fmu*:
// fmi2SetReal, fmi2DoStep, fmi2GetReal of demo_car.fmu unpacked and loaded
// with dlopen, only KOVRA_PATH_FOR_FMU set).
// Two bare sides: a raw ping-pong of those sizes with an echo peer process
// (FIFO pair; loopback TCP with TCP_NODELAY), and the same raw frames to a
// second stand-in solver (the solver's own work, no slave), so ratio_solver
// shows the slave's own cost; in direct mode a bare call of the stand-in
// plant library's Exp_Kplant_EvalCosim. Each case is a child process of its
// own (one plant run per process); it times the step and the bare sides in
// turn and reports the medians and the 10th percentiles (the least disturbed
// share of the samples, which a loaded machine shifts least). Direct mode writes the linker configuration
// under /etc, so its child runs in a private mount namespace with an overlay
// on /etc: the host's /etc stays as it was.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_fmu.h"
#include "bench_peers.h"
#include "fmu2_model.h"
#include "kovra_plant.h"
#include "kplant_c.h"
#include "ozr_flat.h"
#include "slave_fixture.h"
#include "slave_state.h"
#include "standin_daemon.h"
#include "test_master.h"

namespace {

namespace fs = std::filesystem;
using namespace benchpeers;
using Clock = std::chrono::steady_clock;

enum class Mode { Fifo = 1, Tcp = 2, Direct = 3 };
// Who steps: the slave's fmi_do_step in-process, the three calls of a master
// in-process (fmi_set_real of the inputs, fmi_do_step, fmi_get_real of the
// outputs), or a master on the packed FMU.
enum class Driver { Slave, Calls, Fmu };

// What a case's child sends back.
struct Result {
    double stepUs = 0, bareUs = 0, solverUs = 0;
    double stepP10 = 0, bareP10 = 0;  // 10th percentiles
    char error[200] = {0};
};

// A modelInfo.xml with nIn inputs (vr 0..) and nOut outputs after them.
std::string ModelInfo(int nIn, int nOut) {
    auto list = [](int n, int first, int idBase, const char* prefix, std::string& ids,
                   std::string& vrs, std::string& names) {
        for (int i = 0; i < n; ++i) {
            const char* sep = i ? "," : "";
            ids += sep + std::to_string(idBase + i);
            vrs += sep + std::to_string(first + i);
            names += sep + (prefix + std::to_string(i));
        }
    };
    std::string inIds, inVrs, inNames, outIds, outVrs, outNames;
    list(nIn, 0, 100, "u", inIds, inVrs, inNames);
    list(nOut, nIn, 1000, "y", outIds, outVrs, outNames);
    std::string doc = slavetest::Edit(
        slavetest::ValidModelInfo(), R"(<Inputs number="2" id="11,12" vr="0,1" names="steer,throttle"/>)",
        "<Inputs number=\"" + std::to_string(nIn) + "\" id=\"" + inIds + "\" vr=\"" + inVrs +
            "\" names=\"" + inNames + "\"/>");
    doc = slavetest::Edit(doc, R"(<Outputs number="1" id="21" vr="2" names="speed"/>)",
                          "<Outputs number=\"" + std::to_string(nOut) + "\" id=\"" + outIds +
                              "\" vr=\"" + outVrs + "\" names=\"" + outNames + "\"/>");
    doc = slavetest::Edit(doc, R"(<Param datatype="real" vr="3" name="mass" description="PARAMETER_VARIABLE:.demo_car.mass" value="0.1"/>)", "");
    return slavetest::Edit(doc, R"(value="4,8,6,2")",
                           "value=\"" + std::to_string(nIn + nOut) + ",8,6,2\"");
}

// The exit-initialization of a run: the settings of a one-exchange step,
// the start-up through KEI_Initialize, initial conditions, the first step.
bool StartRun(fmi2Component c, Mode mode, const std::string& inst, const std::string& host,
              const std::string& workDir, int nIn, int nOut, std::string& why) {
    g_settings.communication_scale = 1;
    g_settings.communication_counter = 1;
    g_settings.fmu_output_rate = INT_MAX;
    g_settings.output_counter = 1;
    g_settings.output_extrap_order = 0;
    std::vector<std::string> inNames, outNames;
    std::vector<int> inIds, outIds;
    for (int i = 0; i < nIn; ++i) inNames.push_back("u" + std::to_string(i)), inIds.push_back(100 + i);
    for (int i = 0; i < nOut; ++i) outNames.push_back("y" + std::to_string(i)), outIds.push_back(1000 + i);
    std::vector<char*> in, out;
    for (auto& s : inNames) in.push_back(&s[0]);
    for (auto& s : outNames) out.push_back(&s[0]);
    char command[] = "integrator/error=1e-4";
    char* commands[] = {command};
    int numStates = 0;
    {
        Quiet quiet;
        KEI_Initialize(inst.c_str(), nullptr, "m", "m", nIn, in.data(), inIds.data(), nOut, out.data(),
                       outIds.data(), &numStates, 0, 0, 1, 0, 1, commands, 2,
                       host.empty() ? nullptr : host.c_str(), workDir.c_str(), static_cast<int>(mode), 0,
                       0, 0, 0, 0, 1);
    }
    char text[1024];
    if (KEI_Exception(text)) return why = text, false;
    g_run.plantStarted = true;
    // As exit-initialization leaves it: a set pays the checks it pays for a master.
    static_cast<FmuInstance*>(c)->state = kStateStepComplete;
    double states[10] = {0};
    KEI_InitializeConditions(0.0, states, &numStates, 1);
    if (fmi_do_step(c, 0.0, 1e-3, fmi2True) != fmi2OK) return why = "the first step failed", false;
    return true;
}

// The child of one case: returns what it measured.
Result RunCase(Driver driver, Mode mode, int nIn, int nOut, int rounds, const fs::path& dir) {
    Result r;
    auto fail = [&](const std::string& why) {
        std::snprintf(r.error, sizeof r.error, "%s", why.c_str());
        return r;
    };
    if (mode == Mode::Direct && !privateEtc(dir)) return fail("no private mount namespace over /etc");
    fs::current_path(dir);
    std::ofstream(dir / "m.kvd") << "! model\n";
    for (const char* v : {"MANUAL_START", "SHOW_CMD_WINDOW", "QEL_KOVRA_REAL_TIME", "KOVRA_CONTROLS_WTIME",
                          "DEBUG_CONTROLS", "KOVRA_STANDIN_FAULT", "QEL_REMOTE_KOVRA_SOLVER",
                          "KOVRA_STANDIN_START", "topdir", "OZR_CPU"})
        unsetenv(v);
    setenv("KOVRA_STANDIN_JOURNAL", "off", 1);
    signal(SIGPIPE, SIG_IGN);

    const int requestBytes = 25 + 8 * nIn, replyBytes = 17 + 8 * nOut;
    const std::string installation = planttest::installation().string();
    // The daemon starts the solver in its own folder where the model's
    // AppDir does not exist: there the solver finds the model file.
    std::unique_ptr<planttest::Daemon> daemon;
    std::string host;
    auto startDaemon = [&](const fs::path& modelFolder) {
        fs::current_path(modelFolder);
        daemon = std::make_unique<planttest::Daemon>();
        fs::current_path(dir);
        host = daemon->port() > 0 ? "127.0.0.1:" + std::to_string(daemon->port()) : "";
        return !host.empty();
    };

    // The step side. Inputs stay at what the bare sides send (0).
    const double h = 1e-3;
    int k = 1;
    bool ok = true;
    std::vector<double> inputs(static_cast<std::size_t>(nIn), 0.0), outputs(static_cast<std::size_t>(nOut));
    std::function<bool()> step;
    std::function<void()> end;
    Imp_Kplant_EvalCosim_Fn evalCosim = nullptr;  // direct mode's bound plant library entry
    testmaster::Master master;
    std::unique_ptr<slavetest::FmuTree> tree;
    benchfmu::DemoFmu fmu;
    std::string why;
    std::vector<fmi2ValueReference> inVrs, outVrs;
    for (int i = 0; i < nIn; ++i) inVrs.push_back(static_cast<fmi2ValueReference>(i));
    for (int i = 0; i < nOut; ++i) outVrs.push_back(static_cast<fmi2ValueReference>(nIn + i));
    if (driver != Driver::Fmu) {
        if (mode == Mode::Tcp && !startDaemon(dir)) return fail("no stand-in daemon");
        tree = std::make_unique<slavetest::FmuTree>(ModelInfo(nIn, nOut));
        fmi2Component c = fmi_instantiate("bench", fmi2CoSimulation, slavetest::kGuid,
                                          testmaster::fileUri(tree->resources()).c_str(), master.callbacks(),
                                          fmi2False, fmi2False);
        if (!c) return fail("no instance");
        // TCP mode has no launcher of its own.
        if (!StartRun(c, mode, mode == Mode::Tcp ? "/nowhere" : installation, host, dir.string(), nIn, nOut, why))
            return fail("start-up: " + why);
        if (driver == Driver::Slave) {
            step = [&, c] { return fmi_do_step(c, k++ * h, h, fmi2True) == fmi2OK; };
        } else {
            step = [&, c] {
                return fmi_set_real(c, inVrs.data(), inVrs.size(), inputs.data()) == fmi2OK &&
                       fmi_do_step(c, k++ * h, h, fmi2True) == fmi2OK &&
                       fmi_get_real(c, outVrs.data(), outVrs.size(), outputs.data()) == fmi2OK;
            };
        }
        end = [c] {
            Quiet quiet;
            fmi_terminate(c);
            fmi_free_instance(c);
        };
        evalCosim = Imp_Kplant_EvalCosim;
    } else {
        if (nIn != benchfmu::kInputCount || nOut != benchfmu::kOutputCount) return fail("the demo FMU has (2, 1)");
        setenv("KOVRA_PATH_FOR_FMU", installation.c_str(), 1);
        fs::create_directories(dir / "fmu");
        if (!fmu.open(DEMO_FMU, dir / "fmu", why)) return fail("demo FMU: " + why);
        if (mode == Mode::Tcp && !startDaemon(dir / "fmu" / "resources")) return fail("no stand-in daemon");
        if (!fmu.start(static_cast<int>(mode), INT_MAX, host, inputs.data(), why)) return fail(why);
        double y = 0;
        if (!fmu.step(0.0, h, inputs.data(), y)) return fail("the first step failed");
        step = [&] {
            double t = k++ * h;
            return fmu.step(t, h, inputs.data(), outputs[0]);
        };
        end = [&] { fmu.end(); };
        if (auto* bound = static_cast<Imp_Kplant_EvalCosim_Fn*>(fmu.symbol("Imp_Kplant_EvalCosim")))
            evalCosim = *bound;
    }

    // The bare sides.
    Peer peer;
    RawEnds raw;
    StandinPeer solver;
    std::vector<char> request(static_cast<std::size_t>(requestBytes), 0), reply(static_cast<std::size_t>(replyBytes));
    const bool socket = mode == Mode::Tcp;
    const Transport transport = socket ? Transport::Tcp : Transport::Fifo;
    if (mode == Mode::Direct) {
        if (!evalCosim) return fail("no bound Exp_Kplant_EvalCosim");
    } else {
        peer = mode == Mode::Fifo ? startFifoPeer("raw", requestBytes, replyBytes) : startTcpPeer(requestBytes, replyBytes);
        raw = openRaw(transport, peer);
        if (!solver.open(installation + "/ozr", transport, "baresolver", nIn, nOut)) return fail("no bare stand-in solver");
    }
    int kb = 1;  // the bare sides' times follow the steps': the stand-in formats them alike
    auto bare = [&] {
        double bareClock = kb * h;
        if (evalCosim) return evalCosim(bareClock, 0, inputs.data(), outputs.data()) == 1;
        std::memcpy(request.data() + 16, &bareClock, sizeof bareClock);
        return writeAll(raw.wr, request.data(), request.size(), socket) &&
               readAll(raw.rd, reply.data(), reply.size(), socket);
    };
    auto bareSolver = [&] { return solver.trip(kb * h, inputs.data()); };

    using Side = std::pair<std::function<bool()>, std::vector<double>*>;
    std::vector<double> stepTimes, bareTimes, solverTimes;
    std::vector<Side> sides = {{step, &stepTimes}, {bare, &bareTimes}};
    if (mode != Mode::Direct) sides.push_back({bareSolver, &solverTimes});
    auto round = [&](int i, bool timed) {
        // In turn, each side first in its share of rounds, so a load that
        // comes and goes weighs on all sides alike.
        for (std::size_t j = 0; j < sides.size() && ok; ++j) {
            Side& side = sides[(static_cast<std::size_t>(i) + j) % sides.size()];
            auto t0 = Clock::now();
            ok = side.first();
            if (timed) side.second->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        ++kb;
    };
    for (int i = 0; i < rounds / 10 && ok; ++i) round(i, false);  // warm-up
    for (auto* v : {&stepTimes, &bareTimes, &solverTimes}) v->reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds && ok; ++i) round(i, true);
    if (!ok) return fail("an exchange failed");
    r.stepP10 = percentile(stepTimes, 0.1);
    r.bareP10 = percentile(bareTimes, 0.1);
    r.stepUs = median(stepTimes);
    r.bareUs = median(bareTimes);
    r.solverUs = solverTimes.empty() ? 0 : median(solverTimes);
    raw.close();
    stopPeer(peer);
    solver.close();
    end();
    return r;
}

void TransportStep(benchmark::State& state, Driver driver, Mode mode, double goal) {
    const int nIn = static_cast<int>(state.range(0)), nOut = static_cast<int>(state.range(1));
    const int rounds = mode == Mode::Direct ? 20000 : 4000;
    char folder[] = "/tmp/kovra-slave-transport-bench-XXXXXX";
    if (!mkdtemp(folder)) return state.SkipWithError("no working folder");
    Result r;
    for (auto _ : state) {
        r = inChild<Result>([&] { return RunCase(driver, mode, nIn, nOut, rounds, folder); });
        state.SetIterationTime(r.stepUs * 1e-6);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (r.error[0]) return state.SkipWithError(r.error);
    state.counters["step_us"] = r.stepUs;
    state.counters["bare_us"] = r.bareUs;
    state.counters["ratio"] = r.bareUs > 0 ? r.stepUs / r.bareUs : 0;
    state.counters["step_p10_us"] = r.stepP10;
    state.counters["bare_p10_us"] = r.bareP10;
    state.counters["ratio_p10"] = r.bareP10 > 0 ? r.stepP10 / r.bareP10 : 0;
    state.counters["goal"] = goal;
    if (r.solverUs > 0) {
        state.counters["solver_us"] = r.solverUs;
        state.counters["ratio_solver"] = r.stepUs / r.solverUs;
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"nIn", "nOut"})->Args({2, 1})->Args({10, 100});
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// The demo FMU's own sizes.
void DemoSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"nIn", "nOut"})->Args({benchfmu::kInputCount, benchfmu::kOutputCount});
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(TransportStep, SlaveFifo, Driver::Slave, Mode::Fifo, 1.15)->Apply(Sizes);
BENCHMARK_CAPTURE(TransportStep, SlaveTcp, Driver::Slave, Mode::Tcp, 1.15)->Apply(Sizes);
BENCHMARK_CAPTURE(TransportStep, SlaveDirect, Driver::Slave, Mode::Direct, 1.05)->Apply(Sizes);
BENCHMARK_CAPTURE(TransportStep, CallsDirect, Driver::Calls, Mode::Direct, 1.05)->Apply(Sizes);
BENCHMARK_CAPTURE(TransportStep, FmuFifo, Driver::Fmu, Mode::Fifo, 1.15)->Apply(DemoSizes);
BENCHMARK_CAPTURE(TransportStep, FmuTcp, Driver::Fmu, Mode::Tcp, 1.15)->Apply(DemoSizes);
BENCHMARK_CAPTURE(TransportStep, FmuDirect, Driver::Fmu, Mode::Direct, 1.05)->Apply(DemoSizes);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The bench, the solvers and the echo peers share one CPU.
    benchpeers::pinToCurrentCpu();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
