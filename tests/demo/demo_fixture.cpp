#include "demo_fixture.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "archive.h"

namespace fs = std::filesystem;

namespace demo {

const char kGuid[] = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";

double closedForm(double t, double u0, double u1) { return 100.0 + t + 1 * u0 + 2 * u1; }

fs::path fmuPath() { return DEMO_FMU; }
fs::path standinInstallation() { return STANDIN_INSTALLATION; }

void DemoFixture::SetUp() {
    std::string reason;
    ASSERT_TRUE(fmuimport::unpack_archive(DEMO_FMU, dir_.path().string(), reason)) << reason;
#ifdef _WIN32
    GTEST_SKIP() << "the Windows runs come with the Windows solver link";
#else
    lib_.reset(new testmaster::Library(dir_.path() / "binaries" / "linux64" / "demo_car.so"));
    ASSERT_TRUE(lib_->loaded()) << lib_->error();
#endif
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

std::vector<std::string> DemoFixture::Pipes() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(resources())) {
        std::string name = e.path().filename().string();
        if (name.rfind("KPCInput_", 0) == 0 || name.rfind("KPCOutput_", 0) == 0) found.push_back(name);
    }
    return found;
}

namespace {

// Every solver that journalled its start has journalled its end (its last
// line before it exits).
bool SolversEnded(const std::string& journal) {
    std::set<std::string> started, ended;
    std::istringstream in(journal);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string pid = line.substr(0, blank);
        if (line.compare(blank + 1, 6, "START ") == 0) started.insert(pid);
        if (line.compare(blank + 1, 4, "END ") == 0) ended.insert(pid);
    }
    for (const std::string& pid : started)
        if (!ended.count(pid)) return false;
    return true;
}

}  // namespace

void DemoFixture::ExpectNothingLeft() {
    // The solver ends on its own after the last command; the run has removed
    // the FIFO names by then, and the solver removes them too.
    for (int i = 0; i < 100 && (!Pipes().empty() || !SolversEnded(journal())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& name : Pipes()) ADD_FAILURE() << "left behind: " << name;
    for (const char* v : {"QEL_KOVRA_REAL_TIME", "OZR_KOVRA_FORCE_NTHREAD", "QEL_KOVRA_THREAD_AFFINITY_SET0"})
        EXPECT_EQ(std::getenv(v), nullptr) << v;
    EXPECT_EQ(testmaster::Allocations::live(), 0u);
    EXPECT_EQ(testmaster::Allocations::badFrees(), 0u);
}

}  // namespace demo
