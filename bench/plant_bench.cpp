// One co-simulation step (command 8, 10 inputs, 100 outputs) through the
// plant client against the bare round trip of the same sizes on the same
// transport, each against the stand-in solver with its journal off (so its
// own cost is on both sides): raw write/read on a FIFO pair, raw send/recv
// on loopback TCP, and in direct mode a bare call into the stand-in plant
// library. Prints each ratio with its goal.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <map>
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

// ---- pipes and TCP --------------------------------------------------------

enum class Mode { None, Pipes, Tcp };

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

// The client's run and the bare pair of `mode`; the previous mode's end first.
bool framedRun(Mode mode) {
    static bool ok = false;
    if (current == mode) return ok;
    if (current != Mode::None) {
        Kplant_Term();
        clientSolver.stop();
        bare.close();
    }
    current = mode;
    setenv("KOVRA_STANDIN_JOURNAL", "off", 1);
    signal(SIGPIPE, SIG_IGN);
    ok = clientSolver.start(mode, mode == Mode::Pipes ? "clientfifo" : "clienttcp") &&
         Kpc_Init(1, mode == Mode::Tcp ? "127.0.0.1" : nullptr, clientSolver.tag.c_str()) == 1;
    if (ok) {
        kplant_OpenRun(mode == Mode::Pipes ? 1 : 2);
        ok = kplant_SendInit(0) == 1 &&
             Kplant_SetPlantIO(kIn, nullptr, ids.data(), kOut, nullptr, ids.data() + kIn, 0, 0) == 1;
    }
    ok = ok && bare.open(mode);
    return ok;
}

void FramedClient(benchmark::State& state, Mode mode) {
    if (!framedRun(mode)) return state.SkipWithError("no solver");
    double t = 0;
    for (auto _ : state) {
        if (Kplant_EvalCosim(t, 0, inputs.data(), outputs.data()) != 1)
            return state.SkipWithError("round trip failed");
        t += 1e-3;
    }
}

void FramedBare(benchmark::State& state, Mode mode) {
    if (!framedRun(mode)) return state.SkipWithError("no solver");
    auto request = frame(kplant::kEvalCosim, 9 + 8 * kIn);
    std::vector<unsigned char> reply(17 + 8 * kOut);
    double t = 0;
    for (auto _ : state) {
        kplant::putFloat64(request.data(), 16, t);
        kplant::putFloat64s(request.data(), 25, inputs.data(), kIn);
        if (!bare.put(request) || !bare.get(reply.data(), 17) ||
            !bare.get(reply.data() + 17, reply.size() - 17))
            return state.SkipWithError("round trip failed");
        kplant::getFloat64s(reply.data(), 17, outputs.data(), kOut);
        t += 1e-3;
    }
}

BENCHMARK_CAPTURE(FramedClient, PipesClient, Mode::Pipes);
BENCHMARK_CAPTURE(FramedBare, PipesBare, Mode::Pipes);
BENCHMARK_CAPTURE(FramedClient, TcpClient, Mode::Tcp);
BENCHMARK_CAPTURE(FramedBare, TcpBare, Mode::Tcp);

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
    } pairs[] = {{"pipes", "FramedClient/PipesClient", "FramedBare/PipesBare", 1.15},
                 {"tcp", "FramedClient/TcpClient", "FramedBare/TcpBare", 1.15},
                 {"direct", "DirectClient", "DirectBare", 1.05}};
    for (const Pair& p : pairs) {
        auto c = reporter.times.find(p.client), b = reporter.times.find(p.bare);
        if (c == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        std::printf("ratio %-7s client/bare = %.3f (goal %.2f)\n", p.label, c->second / b->second,
                    p.goal);
    }
    if (current != Mode::None) {
        Kplant_Term();
        clientSolver.stop();
        bare.close();
    }
    benchmark::Shutdown();
}
