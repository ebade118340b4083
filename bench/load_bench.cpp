// Long runs with the resident memory measured after the first step, half-way
// and at the end: memory must stay flat (no growth beyond the first step's).
//
// FmuLoad: 10^6 steps (the argument) of the packed demo FMU as a master runs
// it (fmi2SetReal, fmi2DoStep, fmi2GetReal; the model's own output rate, so
// result updates run too) against the stand-in solver in pipe, TCP (stand-in
// daemon on a free loopback port) and direct mode; VmRSS of this process and
// of the solver process (pipe, TCP; direct mode has the plant library
// in-process), VmHWM at the end. One child process per case.
//
// DirectCycles: 1000 direct-mode runs in one process; PATH's length and
// VmRSS after the first and the last. SharedFolder: three master processes
// x 30 rounds on one unpacked FMU, each setting a model parameter; failed
// rounds and whether the shipped dataset is still in its backup.
//
// OlvaneLoad: 10^5 steps (the argument) of the import plug-in under the
// stand-in solver host, fed line by line: a Co-Simulation step (GetDiscY of
// cs_echo) or a Model Exchange step (GetDX and GetY of me_linear); VmRSS of
// the host process, which holds the plug-in and the FMU.
//
// Counters in KiB; *_growth_kib is end minus after-first-step.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_fmu.h"
#include "bench_peers.h"
#include "host_scenario.h"
#include "import_test_support.h"
#include "standin_daemon.h"

namespace {

namespace fs = std::filesystem;
using namespace benchpeers;
using Clock = std::chrono::steady_clock;

// What a case measured, sent back by its child (or filled in place).
struct Load {
    long steps = 0;
    double stepUs = 0;
    Memory first, half, end;              // the stepping process
    Memory solverFirst, solverEnd;        // the solver process, where there is one
    int outputOk = 0;                     // the last output matches the closed form
    char error[240] = {0};
};

// The stand-in solver working in `folder` (the run's own), or -1.
pid_t SolverIn(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        fs::path exe = fs::read_symlink(e.path() / "exe", ec);
        if (ec || exe.filename() != "kovra_solver_standin") continue;
        fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
        if (!ec && fs::equivalent(cwd, folder, ec)) return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

// The child of one FMU case.
Load RunFmu(int mode, long steps, const fs::path& dir) {
    Load r;
    auto fail = [&](const std::string& why) {
        std::snprintf(r.error, sizeof r.error, "%s", why.c_str());
        return r;
    };
    if (mode == 3 && !privateEtc(dir)) return fail("no private mount namespace over /etc");
    for (const char* v : {"MANUAL_START", "SHOW_CMD_WINDOW", "QEL_KOVRA_REAL_TIME", "KOVRA_CONTROLS_WTIME",
                          "DEBUG_CONTROLS", "KOVRA_STANDIN_FAULT", "QEL_REMOTE_KOVRA_SOLVER", "KOVRA_STANDIN_START"})
        unsetenv(v);
    setenv("KOVRA_STANDIN_JOURNAL", "off", 1);
    setenv("KOVRA_PATH_FOR_FMU", planttest::installation().c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
    fs::create_directories(dir / "fmu");
    fs::current_path(dir);
    benchfmu::DemoFmu fmu;
    std::string why;
    if (!fmu.open(DEMO_FMU, dir / "fmu", why)) return fail("demo FMU: " + why);
    const fs::path resources = dir / "fmu" / "resources";
    std::unique_ptr<planttest::Daemon> daemon;
    std::string host;
    if (mode == 2) {
        // Where the model's AppDir does not exist the daemon starts the
        // solver in its own folder: there it finds the model file.
        fs::current_path(resources);
        daemon = std::make_unique<planttest::Daemon>();
        fs::current_path(dir);
        if (daemon->port() <= 0) return fail("no stand-in daemon");
        host = "127.0.0.1:" + std::to_string(daemon->port());
    }
    const double u[2] = {0.5, 0.25}, h = 1e-3;
    if (!fmu.start(mode, 0, host, u, why)) return fail(why);
    double y = 0;
    if (!fmu.step(0.0, h, u, y)) return fail("the first step failed");
    const pid_t solver = mode == 3 ? -1 : SolverIn(resources);
    r.first = memoryOf();
    if (solver > 0) r.solverFirst = memoryOf(solver);
    const auto t0 = Clock::now();
    long k = 1;
    for (; k < steps; ++k) {
        if (!fmu.step(static_cast<double>(k) * h, h, u, y)) break;
        if (k == steps / 2) r.half = memoryOf();
    }
    r.stepUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(k);
    r.steps = k;
    r.end = memoryOf();
    if (solver > 0) r.solverEnd = memoryOf(solver);
    r.outputOk = std::fabs(y - benchfmu::closedForm(static_cast<double>(k - 1) * h, u)) < 1e-9 ? 1 : 0;
    fmu.end();
    if (k < steps) return fail("step " + std::to_string(k) + " failed: " + fmu.master().allLogs());
    return r;
}

void Report(benchmark::State& state, const Load& r) {
    if (r.error[0]) return state.SkipWithError(r.error);
    state.counters["steps"] = static_cast<double>(r.steps);
    state.counters["step_us"] = r.stepUs;
    state.counters["rss_first_kib"] = static_cast<double>(r.first.rssKiB);
    state.counters["rss_half_kib"] = static_cast<double>(r.half.rssKiB);
    state.counters["rss_end_kib"] = static_cast<double>(r.end.rssKiB);
    state.counters["rss_growth_kib"] = static_cast<double>(r.end.rssKiB - r.first.rssKiB);
    state.counters["hwm_growth_kib"] = static_cast<double>(r.end.hwmKiB - r.first.hwmKiB);
    if (r.solverFirst.rssKiB >= 0) {
        state.counters["solver_rss_first_kib"] = static_cast<double>(r.solverFirst.rssKiB);
        state.counters["solver_rss_growth_kib"] = static_cast<double>(r.solverEnd.rssKiB - r.solverFirst.rssKiB);
    }
}

// Runs a case in a child process in a fresh working folder under /tmp (gone
// afterwards); `seconds` gives the manual time of its result. False, the
// case skipped with its error, when it failed.
template <class Result, class Run, class Seconds>
bool MeasureInChild(benchmark::State& state, Result& r, Run run, Seconds seconds) {
    char folder[] = "/tmp/kovra-load-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no working folder");
        return false;
    }
    for (auto _ : state) {
        r = inChild<Result>([&] { return run(fs::path(folder)); });
        state.SetIterationTime(seconds(r));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (r.error[0]) state.SkipWithError(r.error);
    return !r.error[0];
}

void FmuLoad(benchmark::State& state, int mode) {
    Load r;
    if (!MeasureInChild(
            state, r, [&](const fs::path& dir) { return RunFmu(mode, state.range(0), dir); },
            [](const Load& l) { return l.stepUs * 1e-6 * static_cast<double>(l.steps); }))
        return;
    Report(state, r);
    state.counters["output_ok"] = r.outputOk;
}

// ---- repeated and shared runs of the slave ----------------------------------------

// DirectCycles: the argument's count of direct-mode runs in one process
// (instantiation, exit-initialization, one step, fmi2Terminate,
// fmi2FreeInstance): PATH and the resident memory must stay as after the
// first run.
struct Cycles {
    long cycles = 0;
    double cycleMs = 0;
    long pathFirst = -1, pathEnd = -1;  // PATH's length in bytes
    Memory first, half, end;
    char error[240] = {0};
};

Cycles RunDirectCycles(long count, const fs::path& dir) {
    Cycles r;
    auto fail = [&](const std::string& why) {
        std::snprintf(r.error, sizeof r.error, "%s", why.c_str());
        return r;
    };
    if (!privateEtc(dir)) return fail("no private mount namespace over /etc");
    setenv("KOVRA_STANDIN_JOURNAL", "off", 1);
    setenv("KOVRA_PATH_FOR_FMU", planttest::installation().c_str(), 1);
    fs::create_directories(dir / "fmu");
    fs::current_path(dir);
    benchfmu::DemoFmu fmu;
    std::string why;
    if (!fmu.open(DEMO_FMU, dir / "fmu", why)) return fail("demo FMU: " + why);
    const double u[2] = {0.5, 0.25}, h = 1e-3;
    auto pathLength = [] {
        const char* p = std::getenv("PATH");
        return p ? static_cast<long>(std::strlen(p)) : 0L;
    };
    const auto t0 = Clock::now();
    for (long k = 0; k < count; ++k) {
        double y = 0;
        // The master's own log records are not the slave's memory.
        fmu.clearLogs();
        if (!fmu.start(3, 0, "", u, why)) return fail("run " + std::to_string(k) + ": " + why);
        if (!fmu.step(0.0, h, u, y)) return fail("run " + std::to_string(k) + ": the step failed");
        fmu.end();
        if (k == 0) {
            r.first = memoryOf();
            r.pathFirst = pathLength();
        }
        if (k == count / 2) r.half = memoryOf();
        r.cycles = k + 1;
    }
    r.cycleMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / static_cast<double>(count);
    r.end = memoryOf();
    r.pathEnd = pathLength();
    return r;
}

void DirectCycles(benchmark::State& state) {
    Cycles r;
    if (!MeasureInChild(
            state, r, [&](const fs::path& dir) { return RunDirectCycles(state.range(0), dir); },
            [](const Cycles& c) { return c.cycleMs * 1e-3 * static_cast<double>(c.cycles); }))
        return;
    state.counters["cycles"] = static_cast<double>(r.cycles);
    state.counters["cycle_ms"] = r.cycleMs;
    state.counters["path_first_bytes"] = static_cast<double>(r.pathFirst);
    state.counters["path_end_bytes"] = static_cast<double>(r.pathEnd);
    state.counters["rss_first_kib"] = static_cast<double>(r.first.rssKiB);
    state.counters["rss_half_growth_kib"] = static_cast<double>(r.half.rssKiB - r.first.rssKiB);
    state.counters["rss_growth_kib"] = static_cast<double>(r.end.rssKiB - r.first.rssKiB);
}

// SharedFolder: three master processes on one unpacked FMU, each running
// the argument's count of rounds in pipe mode that set a model parameter
// (so each exit-initialization backs up, regenerates and reads the model
// files of the one folder). Every round must succeed and the shipped
// dataset must be in its backup at the end.
struct Shared {
    long rounds = 0, failed = 0;
    int shippedKept = 0;
    double roundMs = 0;
    char error[240] = {0};
};

// One master process's rounds: the count that failed.
long SharedRounds(const fs::path& fmuDir, int process, long rounds) {
    benchfmu::DemoFmu fmu;
    std::string why;
    if (!fmu.load(fmuDir, why)) return rounds;
    const double u[2] = {0.5, 0.25}, h = 1e-3;
    long failed = 0;
    for (long k = 0; k < rounds; ++k) {
        fmu.parameters = {{3, 0.1 * (process + 1) + 1e-3 * static_cast<double>(k)}};
        double y = 0;
        fmu.clearLogs();
        const bool ok = fmu.start(1, 0, "", u, why) && fmu.step(0.0, h, u, y) &&
                        fmu.master().allLogs().find("Error in setting FMU parameters") == std::string::npos;
        fmu.end();
        if (!ok) {
            ++failed;
            std::fprintf(stderr, "process %d round %ld: %s\n", process, k, why.c_str());
        }
    }
    return failed;
}

Shared RunShared(long rounds, const fs::path& dir) {
    constexpr int kProcesses = 3;
    Shared r;
    auto fail = [&](const std::string& why) {
        std::snprintf(r.error, sizeof r.error, "%s", why.c_str());
        return r;
    };
    setenv("KOVRA_STANDIN_JOURNAL", "off", 1);
    setenv("KOVRA_PATH_FOR_FMU", planttest::installation().c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
    const fs::path fmuDir = dir / "fmu";
    fs::create_directories(fmuDir);
    std::string why;
    if (!fmuimport::unpack_archive(DEMO_FMU, fmuDir.string(), why)) return fail("demo FMU: " + why);
    const fs::path resources = fmuDir / "resources";
    // The assembly the product opens.
    if (!fs::exists(resources / "demo_car_asy.asy")) testmaster::writeFile(resources / "demo_car_asy.asy", "! assembly\n");
    const std::string shipped = testmaster::readFile(resources / "demo_car.kvd");
    const auto t0 = Clock::now();
    std::vector<int> results;
    for (int p = 0; p < kProcesses; ++p) {
        int fds[2];
        if (pipe(fds) != 0) return fail("no pipe");
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const long failed = SharedRounds(fmuDir, p, rounds);
            const ssize_t n = write(fds[1], &failed, sizeof failed);
            _exit(n == static_cast<ssize_t>(sizeof failed) ? 0 : 1);
        }
        close(fds[1]);
        results.push_back(fds[0]);
    }
    for (int fd : results) {
        long failed = rounds;
        if (read(fd, &failed, sizeof failed) != static_cast<ssize_t>(sizeof failed)) failed = rounds;
        close(fd);
        r.failed += failed;
        r.rounds += rounds;
    }
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    r.roundMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / static_cast<double>(rounds);
    r.shippedKept = testmaster::readFile(resources / "demo_car.kvd_ori") == shipped ? 1 : 0;
    return r;
}

void SharedFolder(benchmark::State& state) {
    Shared r;
    const long rounds = state.range(0);
    if (!MeasureInChild(
            state, r, [&](const fs::path& dir) { return RunShared(rounds, dir); },
            [&](const Shared& c) { return c.roundMs * 1e-3 * static_cast<double>(rounds); }))
        return;
    state.counters["rounds"] = static_cast<double>(r.rounds);
    state.counters["failed"] = static_cast<double>(r.failed);
    state.counters["shipped_kept"] = r.shippedKept;
    state.counters["round_ms"] = r.roundMs;
}

// ---- the plug-in under its solver host -------------------------------------------

// The stand-in solver host on the plug-in, fed through a pipe line by line.
class Host {
public:
    bool start(const fs::path& cwd) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        const auto path = importtest::tolv_library_path();
        std::string host = KOVRA_SOLVER_HOST_PATH, plugin = importtest::plugin_path().string();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            if (chdir(cwd.c_str()) != 0) _exit(127);
            setenv(path.first.c_str(), path.second.c_str(), 1);
            unsetenv("TFMU_LOG");
            unsetenv("KOVRA_FMI_LOG");
            execl(host.c_str(), host.c_str(), plugin.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = fdopen(out[0], "r");
        return pid_ > 0 && from_;
    }
    // Sends the lines, then an echo mark, and reads up to the mark; the
    // result lines come back in `lines` (the mark left out).
    bool run(const std::string& script, std::vector<std::string>* lines = nullptr) {
        const std::string text = script + "Echo --mark--\n";
        if (!writeAll(to_, text.data(), text.size(), false)) return false;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, from_)) {
            std::string l(buf);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (l == "--mark--") return true;
            if (lines) lines->push_back(l);
        }
        return false;
    }
    pid_t pid() const { return pid_; }
    void stop() {
        if (to_ >= 0) close(to_);
        if (from_) std::fclose(from_);
        to_ = -1;
        from_ = nullptr;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~Host() { stop(); }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
};

// One plug-in step at time t, as script lines.
std::string PluginStep(bool coSimulation, double t) {
    char line[160];
    if (coSimulation) std::snprintf(line, sizeof line, "GetDiscY %.17g u 1 2 1\n", t);
    else std::snprintf(line, sizeof line, "GetDX %.17g u 0.25 x 1 0\nGetY %.17g u 0.25 x 1 0\n", t, t);
    return line;
}

// Whether the host answered each of `calls` calls with err=0 (the plug-in's
// own lines share the stream).
bool AllOk(const std::vector<std::string>& lines, long calls) {
    long ok = 0;
    for (const std::string& l : lines) ok += l.find(" err=0") != std::string::npos ? 1 : 0;
    return ok == calls;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) {
        if (l.find(" err=") == std::string::npos || l.find(" err=0") != std::string::npos) continue;
        s += l + " | ";
        if (s.size() > 200) break;
    }
    return s;
}

Load RunPlugin(bool coSimulation, long steps) {
    Load r;
    auto fail = [&](const std::string& why) {
        std::snprintf(r.error, sizeof r.error, "%s", why.c_str());
        return r;
    };
    testmaster::TempDir dir;
    importtest::MasterConfigFile f;
    f.path = importtest::test_fmu(coSimulation ? "cs_echo" : "me_linear").string();
    f.kind = coSimulation ? 1 : 0;
    f.order = coSimulation ? 3 : 0;
    f.write(dir.path() / importtest::config_file_name(importtest::plugin_file()));
    Host host;
    if (!host.start(dir.path())) return fail("no solver host");
    std::vector<std::string> lines;
    const std::string part1 = coSimulation ? "PART1 1 2 1\n" : "PART1 0.25\n";
    if (!host.run("Initialize\n" + part1 + "PART2 0\n" + PluginStep(coSimulation, 0.01), &lines))
        return fail("the host ended at start-up");
    const long callsPerStep = coSimulation ? 1 : 2;
    if (!AllOk(lines, 3 + callsPerStep)) return fail("start-up: " + Joined(lines));
    r.first = memoryOf(host.pid());
    const double h = 0.01;
    const auto t0 = Clock::now();
    constexpr long kBatch = 500;  // so a batch fits in the pipe while the host answers
    long k = 1;
    std::vector<std::string> results;
    while (k < steps) {
        std::string batch;
        long n = 0;
        for (; n < kBatch && k < steps; ++n, ++k) batch += PluginStep(coSimulation, static_cast<double>(k + 1) * h);
        results.clear();
        if (!host.run(batch, &results)) return fail("the host ended at step " + std::to_string(k));
        if (!AllOk(results, n * callsPerStep)) return fail("before step " + std::to_string(k) + ": " + Joined(results));
        if (r.half.rssKiB < 0 && k >= steps / 2) r.half = memoryOf(host.pid());
    }
    r.stepUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(k);
    r.steps = k;
    r.end = memoryOf(host.pid());
    r.outputOk = 1;
    if (!host.run("Terminate\n")) return fail("the host ended at terminate");
    host.stop();
    return r;
}

void OlvaneLoad(benchmark::State& state, bool coSimulation) {
    Load r;
    for (auto _ : state) {
        r = RunPlugin(coSimulation, state.range(0));
        state.SetIterationTime(r.stepUs * 1e-6 * static_cast<double>(r.steps));
    }
    Report(state, r);
}

void Long(benchmark::internal::Benchmark* b, long steps) {
    b->ArgName("steps")->Arg(steps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(FmuLoad, Pipe, 1)->Apply([](auto* b) { Long(b, 1000000); });
BENCHMARK_CAPTURE(FmuLoad, Tcp, 2)->Apply([](auto* b) { Long(b, 1000000); });
BENCHMARK_CAPTURE(FmuLoad, Direct, 3)->Apply([](auto* b) { Long(b, 1000000); });
BENCHMARK(DirectCycles)->ArgName("cycles")->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SharedFolder)->ArgName("rounds")->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OlvaneLoad, CoSimulation, true)->Apply([](auto* b) { Long(b, 100000); });
BENCHMARK_CAPTURE(OlvaneLoad, ModelExchange, false)->Apply([](auto* b) { Long(b, 100000); });

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The bench and the solvers it starts share one CPU.
    benchpeers::pinToCurrentCpu();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
