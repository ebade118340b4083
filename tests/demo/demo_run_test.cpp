// demo_car.fmu run as any master runs it on the stand-in Kovra installation:
// after fmi2DoStep(tc, h) the output is 100 + tc + u0 + 2 u1 (the stand-in
// solver's model); after terminate and free nothing of the run is left. One
// process per scenario.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

using demo::closedForm;

class DemoRun : public demo::DemoFixture {};

TEST_F(DemoRun, PipeModeStepsMatchTheClosedForm) {
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    // What the leftover check looks for is there while the solver runs.
    ASSERT_EQ(Solvers().size(), 1u) << journal();
    EXPECT_TRUE(testmaster::processRunning(Solvers()[0].pid, demo::kSolverProgram));
    EXPECT_EQ(Pipes().size(), 2u);
    for (int k = 0; k < 5; ++k) {
        const double tc = 0.01 * k;
        ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
        EXPECT_DOUBLE_EQ(Speed(), closedForm(tc, 0.5, 0.25)) << tc;
    }
    End();
    ExpectNothingLeft();
    EXPECT_NE(journal().find("END term"), std::string::npos);
    // The shipped settings run without a warning.
    for (const testmaster::LogRecord& r : m_.logs()) EXPECT_LT(r.status, fmi2Warning) << r.text;
}

TEST_F(DemoRun, PipeModeAtScaleThreeMatchesAfterTheSecondHandOver) {
    ASSERT_NE(Start(1, 3), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    StepsAtScaleThree();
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


// On Linux runs as root in a private mount namespace with an overlay on
// /etc (Windows writes no such file); the plant library goes when the FMU's
// binary is unloaded (no leak then).
TEST_F(DemoRun, DirectModeStepsMatchTheClosedFormWritingOnlyTheOverlay) {
    const bool etc = testmaster::directRunsWriteEtc();
    std::string why;
    if (etc && !testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
    ASSERT_NE(Start(3, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    for (int k = 0; k < 3; ++k) {
        const double tc = 0.01 * k;
        ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
        EXPECT_DOUBLE_EQ(Speed(), closedForm(tc, 0.5, 0.25)) << tc;
    }
    End();
    ExpectNothingLeft();
    // The run wrote the linker file and refreshed the cache in the overlay,
    // and removed the file again at its end.
    if (etc) {
        EXPECT_TRUE(std::filesystem::exists(dir_.path() / "overlay" / "etc-upper" / "ld.so.cache"));
        EXPECT_FALSE(std::filesystem::exists("/etc/ld.so.conf.d/kovra-x86_64.conf"));
    }
}

}  // namespace
