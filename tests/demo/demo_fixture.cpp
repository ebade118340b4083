#include "demo_fixture.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "archive.h"

namespace fs = std::filesystem;

namespace demo {

const char kGuid[] = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";
const char kSolverProgram[] = "kovra_solver_standin";

double closedForm(double t, double u0, double u1) { return 100.0 + t + 1 * u0 + 2 * u1; }

fs::path fmuPath() { return DEMO_FMU; }
fs::path standinInstallation() { return STANDIN_INSTALLATION; }

void DemoFixture::SetUp() {
    std::string reason;
    ASSERT_TRUE(fmuimport::unpack_archive(DEMO_FMU, dir_.path().string(), reason)) << reason;
    lib_.reset(new testmaster::Library(dir_.path() / DEMO_BINARY));
    ASSERT_TRUE(lib_->loaded()) << lib_->error();
    testmaster::setEnv("KOVRA_PATH_FOR_FMU", STANDIN_INSTALLATION);
    testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "30");
    journal_ = dir_.path() / "journal.txt";
    testmaster::setEnv("KOVRA_STANDIN_JOURNAL", journal_.string().c_str());
}

void DemoFixture::TearDown() {
    if (c_) End();
}

fmi2Component DemoFixture::Start(int mode, int scale, const std::string& host) {
    auto instantiate = fn<fmi2InstantiateTYPE>("fmi2Instantiate");
    c_ = instantiate("demo", fmi2CoSimulation, kGuid, testmaster::fileUri(resources()).c_str(), m_.callbacks(),
                     fmi2False, fmi2False);
    if (!c_) return nullptr;
    const fmi2Integer m = mode, s = scale;
    fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &kMode, 1, &m);
    fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &kScale, 1, &s);
    if (!host.empty()) {
        const fmi2String h = host.c_str();
        fn<fmi2SetStringTYPE>("fmi2SetString")(c_, &kHost, 1, &h);
    }
    SetInputs(0.5, 0.25);
    return c_;
}

void DemoFixture::SetInputs(double u0, double u1) {
    const fmi2Real u[] = {u0, u1};
    fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, kInputs, 2, u);
}

fmi2Status DemoFixture::ExitInit() {
    fn<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c_);
    return fn<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c_);
}

fmi2Status DemoFixture::Step(double tc, double h) { return fn<fmi2DoStepTYPE>("fmi2DoStep")(c_, tc, h, fmi2True); }

double DemoFixture::Speed() {
    fmi2Real y = -1;
    fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &kSpeed, 1, &y);
    return y;
}

void DemoFixture::End() {
    fn<fmi2TerminateTYPE>("fmi2Terminate")(c_);
    fn<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c_);
    c_ = nullptr;
}

std::vector<DemoFixture::Solver> DemoFixture::Solvers() const {
    // "<pid> START argv=... tag=<tag> ..." of each solver process.
    std::vector<Solver> found;
    std::istringstream lines(journal());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find(" START argv=");
        const std::size_t tag = line.find(" tag=");
        if (start == std::string::npos || tag == std::string::npos) continue;
        const std::size_t from = tag + 5, end = line.find(' ', from);
        found.push_back({std::atol(line.c_str()), line.substr(from, end == std::string::npos ? end : end - from)});
    }
    return found;
}

std::vector<std::string> DemoFixture::Pipes() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(resources())) {
        std::string name = e.path().filename().string();
        if (name.rfind("KPCInput_", 0) == 0 || name.rfind("KPCOutput_", 0) == 0) found.push_back(name);
    }
    // Windows names its pipes machine-wide, after the run's tag.
    for (const Solver& s : Solvers())
        for (const char* base : {"KPPClient2Server_", "KPPServer2Client_"})
            if (testmaster::namedPipeExists(base + s.tag)) found.push_back(base + s.tag);
    return found;
}

void DemoFixture::ExpectNothingLeft() {
    // The solver removes its FIFO names too when it ends, which it does on
    // its own after the last command.
    for (int i = 0; i < 100 && !Pipes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& name : Pipes()) ADD_FAILURE() << "left behind: " << name;
    for (const Solver& s : Solvers()) {
        for (int i = 0; i < 100 && testmaster::processRunning(s.pid, kSolverProgram); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(testmaster::processRunning(s.pid, kSolverProgram)) << "still runs: solver " << s.pid;
    }
    for (const char* v : {"QEL_KOVRA_REAL_TIME", "OZR_KOVRA_FORCE_NTHREAD", "QEL_KOVRA_THREAD_AFFINITY_SET0"})
        EXPECT_EQ(std::getenv(v), nullptr) << v;
    EXPECT_EQ(testmaster::Allocations::live(), 0u);
    EXPECT_EQ(testmaster::Allocations::badFrees(), 0u);
}

}  // namespace demo
