// One co-simulation step (command 8, 10 inputs, 100 outputs) through the
// plant client against the bare round trip of the same sizes on the same
// transport, each against the stand-in solver with its journal off (so its
// own cost is on both sides): raw write/read on a FIFO pair, raw send/recv
// on loopback TCP, and in direct mode a bare call into the stand-in plant
// library. Prints each ratio with its goal.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "kp_comm.h"
#include "kplant_c.h"
#include "kplant_codec.h"
#include "kplant_run.h"
#include "ozr_flat.h"

extern char** environ;

namespace {

constexpr int kIn = 10;
constexpr int kOut = 100;

std::vector<double> inputs(kIn, 0.5), outputs(kOut);
std::vector<int> ids(kIn + kOut);

double clock = 0;  // the step time, advanced by every round trip

// ---- the runs: stand-in solvers, the bare pair, the plant library ----------

enum class Mode { None, Pipes, Tcp, Direct };

// A stand-in solver started for the bench, ended at exit.
struct Solver {
    pid_t pid = -1;
    std::string tag;  // the pipe tag, or the port over TCP

    bool start(Mode mode, const std::string& name) {
        std::string launcher = KOVRA_STANDIN_ROOT "/kovra/ozr";
        std::string portFile = "bench_port_" + name;
        std::remove(portFile.c_str());
        tag = name + std::to_string(getpid());
        if (mode == Mode::Tcp) {
            setenv("QEL_REMOTE_KOVRA_SOLVER", "0", 1);
            setenv("KOVRA_STANDIN_PORT_FILE", portFile.c_str(), 1);
        }
        std::vector<std::string> args = {launcher, "-c", "controls", "ru-ss", "-p", tag};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ);
        unsetenv("QEL_REMOTE_KOVRA_SOLVER");
        unsetenv("KOVRA_STANDIN_PORT_FILE");
        if (rc != 0) return false;
        if (mode == Mode::Tcp) {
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

// The request frames of the bare side, built once.
std::vector<unsigned char> frame(std::int32_t code, std::size_t payload) {
    std::vector<unsigned char> f(16 + payload, 0);
    kplant::putRequestHeader(f.data(), code, static_cast<std::int32_t>(payload));
    return f;
}

// The bare side: its own solver, its own descriptors, the same frames.
struct Bare {
    Solver solver;
    int in = -1, out = -1;

    bool put(const std::vector<unsigned char>& f) {
        return write(out, f.data(), f.size()) == static_cast<ssize_t>(f.size());
    }
    bool get(unsigned char* p, std::size_t n) {
        while (n > 0) {
            ssize_t got = read(in, p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool open(Mode mode) {
        if (!solver.start(mode, mode == Mode::Pipes ? "barefifo" : "baretcp")) return false;
        if (mode == Mode::Pipes) {
            std::string a = "KPCInput_" + solver.tag, b = "KPCOutput_" + solver.tag;
            mknod(a.c_str(), S_IFIFO | 0600, 0);
            mknod(b.c_str(), S_IFIFO | 0600, 0);
            out = ::open(a.c_str(), O_WRONLY);
            in = ::open(b.c_str(), O_RDONLY);
        } else {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(solver.tag)));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
            in = out = s;
        }
        unsigned char reply[17];
        auto init = frame(kplant::kInit, 1);
        auto io = frame(kplant::kSetPlantIO, 24 + 4 * (kIn + kOut));
        kplant::putInt32(io.data(), 16, kIn);
        kplant::putInt32(io.data(), 20, kOut);
        return put(init) && get(reply, 17) && put(io) && get(reply, 17);
    }
    void close() {
        if (in >= 0) ::close(in);
        if (out >= 0 && out != in) ::close(out);
        in = out = -1;
        solver.stop();
    }
};

Mode current = Mode::None;
Solver clientSolver;
Bare bare;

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
        ok = clientSolver.start(mode, mode == Mode::Pipes ? "clientfifo" : "clienttcp") &&
             Kpc_Init(1, mode == Mode::Tcp ? "127.0.0.1" : nullptr, clientSolver.tag.c_str()) == 1;
        if (ok) {
            kplant_OpenRun(mode == Mode::Pipes ? 1 : 2);
            ok = kplant_SendInit(0) == 1;
        }
        ok = ok && bare.open(mode);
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
    static auto request = frame(kplant::kEvalCosim, 9 + 8 * kIn);
    static std::vector<unsigned char> reply(17 + 8 * kOut);
    clock += 1e-3;
    kplant::putFloat64(request.data(), 16, clock);
    kplant::putFloat64s(request.data(), 25, inputs.data(), kIn);
    if (!bare.put(request) || !bare.get(reply.data(), 17) ||
        !bare.get(reply.data() + 17, reply.size() - 17))
        return false;
    kplant::getFloat64s(reply.data(), 17, outputs.data(), kOut);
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
    // The bench and the solvers it starts share one CPU: a wake-up across
    // CPUs costs more than the whole exchange and lands on either side by chance.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    benchmark::RunSpecifiedBenchmarks();
    if (use(Mode::Pipes)) alternate("pipes", framedClientTrip, framedBareTrip, 1.15);
    if (use(Mode::Tcp)) alternate("tcp", framedClientTrip, framedBareTrip, 1.15);
    if (use(Mode::Direct)) alternate("direct", directClientTrip, directBareTrip, 1.05);
    use(Mode::None);
    benchmark::Shutdown();
}
