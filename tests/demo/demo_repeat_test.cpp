// demo_car.fmu at communication scale 3 (the background thread) run twice in
// one process, and freed without fmi2Terminate: the second run finds nothing
// of the first, a free alone ends the run. One process per scenario.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

class DemoRepeat : public demo::LinuxDemoFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        demo::LinuxDemoFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (GetParam() == 3) {
            std::string why;
            if (!testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
        }
    }

    // Nine steps at scale 3 with inputs changing on every step.
    std::vector<double> Run() {
        std::vector<double> y;
        for (int k = 0; k < 9; ++k) {
            SetInputs(0.1 * k, 0.2 * k);
            EXPECT_EQ(Step(0.01 * k, 0.01), fmi2OK) << m_.allLogs();
            y.push_back(Speed());
        }
        return y;
    }
};

TEST_P(DemoRepeat, TwoRunsAtScaleThreeGiveTheSameOutputs) {
    std::vector<double> first, second;
    for (std::vector<double>* run : {&first, &second}) {
        ASSERT_NE(Start(GetParam(), 3), nullptr) << m_.allLogs();
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        *run = Run();
        End();
        ExpectNothingLeft();
        ExpectSolversEnded();
    }
    EXPECT_EQ(first, second);
}

TEST_P(DemoRepeat, FreeWithoutTerminateAtScaleThreeEndsTheRun) {
    ASSERT_NE(Start(GetParam(), 3), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    Run();
    FreeOnly();
    ExpectNothingLeft();
    EXPECT_NE(journal().find("CMD Term\n"), std::string::npos) << journal();
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoRepeat, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "Pipes" : "Direct"; });

}  // namespace
