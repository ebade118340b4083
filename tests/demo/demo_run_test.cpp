// demo_car.fmu run as any master runs it, with only KOVRA_PATH_FOR_FMU set,
// on the stand-in Kovra installation: after fmi2DoStep(tc, h) the output is
// 100 + tc + u0 + 2 u1 (the stand-in solver's model); after terminate and
// free nothing of the run is left. One process per scenario.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "fmi2FunctionTypes.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

const char kGuid[] = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";
const fmi2ValueReference kMode = 2, kScale = 3, kHost = 0, kInputs[] = {0, 1}, kSpeed = 2;

double ClosedForm(double t, double u0, double u1) { return 100.0 + t + 1 * u0 + 2 * u1; }

struct Fmi {
    explicit Fmi(const fs::path& binary) : lib(binary) {}
    template <class F> F* fn(const char* name) { return lib.function<F>(name); }
    testmaster::Library lib;
};

class DemoRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(fmuimport::unpack_archive(DEMO_FMU, dir_.path().string(), reason)) << reason;
#ifdef _WIN32
        GTEST_SKIP() << "the Windows runs come with the Windows solver link";
#else
        fmi_.reset(new Fmi(dir_.path() / "binaries" / "linux64" / "demo_car.so"));
        ASSERT_TRUE(fmi_->lib.loaded()) << fmi_->lib.error();
        // The Linux build exports the solver link once it is built in.
        if (!fmi_->lib.symbol("KEI_Initialize")) GTEST_SKIP() << "trusk has no solver link yet";
#endif
        testmaster::setEnv("KOVRA_PATH_FOR_FMU", STANDIN_INSTALLATION);
        testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "30");
        journal_ = dir_.path() / "journal.txt";
        testmaster::setEnv("KOVRA_STANDIN_JOURNAL", journal_.string().c_str());
    }

    fmi2Component Start(int mode, int scale, const std::string& host = "") {
        auto instantiate = fmi_->fn<fmi2InstantiateTYPE>("fmi2Instantiate");
        c_ = instantiate("demo", fmi2CoSimulation, kGuid, testmaster::fileUri(dir_.path() / "resources").c_str(),
                         m_.callbacks(), fmi2False, fmi2False);
        if (!c_) return nullptr;
        const fmi2Integer m = mode, s = scale;
        fmi_->fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &kMode, 1, &m);
        fmi_->fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &kScale, 1, &s);
        if (!host.empty()) {
            const fmi2String h = host.c_str();
            fmi_->fn<fmi2SetStringTYPE>("fmi2SetString")(c_, &kHost, 1, &h);
        }
        SetInputs(0.5, 0.25);
        return c_;
    }
    void SetInputs(double u0, double u1) {
        const fmi2Real u[] = {u0, u1};
        fmi_->fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, kInputs, 2, u);
    }
    fmi2Status ExitInit() {
        fmi_->fn<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c_);
        return fmi_->fn<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c_);
    }
    fmi2Status Step(double tc, double h) { return fmi_->fn<fmi2DoStepTYPE>("fmi2DoStep")(c_, tc, h, fmi2True); }
    double Speed() {
        fmi2Real y = -1;
        fmi_->fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &kSpeed, 1, &y);
        return y;
    }
    void End() {
        fmi_->fn<fmi2TerminateTYPE>("fmi2Terminate")(c_);
        fmi_->fn<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c_);
        c_ = nullptr;
    }
    // The pipe names of the resource folder.
    std::vector<std::string> Pipes() {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_.path() / "resources")) {
            std::string name = e.path().filename().string();
            if (name.rfind("KPCInput_", 0) == 0 || name.rfind("KPCOutput_", 0) == 0) found.push_back(name);
        }
        return found;
    }
    void ExpectNothingLeft() {
        // The solver process removes its pipe names too when it ends, which
        // it does on its own after the last command.
        for (int i = 0; i < 100 && !Pipes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& e : fs::directory_iterator(dir_.path() / "resources")) {
            std::string name = e.path().filename().string();
            EXPECT_NE(name.rfind("KPCInput_", 0), 0u) << name;
            EXPECT_NE(name.rfind("KPCOutput_", 0), 0u) << name;
        }
        for (const char* v : {"QEL_KOVRA_REAL_TIME", "OZR_KOVRA_FORCE_NTHREAD", "QEL_KOVRA_THREAD_AFFINITY_SET0"})
            EXPECT_EQ(std::getenv(v), nullptr) << v;
        EXPECT_EQ(testmaster::Allocations::live(), 0u);
        EXPECT_EQ(testmaster::Allocations::badFrees(), 0u);
    }
    void TearDown() override {
        if (c_) End();
    }

    testmaster::TempDir dir_;
    std::unique_ptr<Fmi> fmi_;
    testmaster::Master m_;
    fmi2Component c_ = nullptr;
    fs::path journal_;
};

TEST_F(DemoRun, PipeModeStepsMatchTheClosedForm) {
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    for (int k = 0; k < 5; ++k) {
        const double tc = 0.01 * k;
        ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
        EXPECT_DOUBLE_EQ(Speed(), ClosedForm(tc, 0.5, 0.25)) << tc;
    }
    End();
    ExpectNothingLeft();
    EXPECT_NE(testmaster::readFile(journal_).find("END term"), std::string::npos);
}

TEST_F(DemoRun, PipeModeAtScaleThreeMatchesAfterTheSecondHandOver) {
    ASSERT_NE(Start(1, 3), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    for (int k = 0; k < 12; ++k) {
        const double tc = 0.01 * k;
        ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
        // Order 1 is exact on a line once the history holds two samples.
        if (k >= 6) {
            EXPECT_NEAR(Speed(), ClosedForm(tc, 0.5, 0.25), 1e-9) << tc;
        }
    }
    End();
    ExpectNothingLeft();
}

TEST_F(DemoRun, TwoRunsInOneProcessGiveTheSameOutputs) {
    std::vector<double> first, second;
    for (std::vector<double>* run : {&first, &second}) {
        ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(Step(0.01 * k, 0.01), fmi2OK) << m_.allLogs();
            run->push_back(Speed());
        }
        End();
    }
    EXPECT_EQ(first, second);
    ExpectNothingLeft();
}

}  // namespace
