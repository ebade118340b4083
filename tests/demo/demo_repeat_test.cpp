// demo_car.fmu run again in one process: at communication scale 3 (the
// background thread) twice, freed without fmi2Terminate, three runs of one
// instance with fmi2Reset between, runs from other start times and with
// steps of size 0. The second run finds nothing of the first, a free or a
// reset alone ends the run. One process per scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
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

class DemoRuns : public DemoRepeat {
protected:
    fmi2Status SetupExperiment(double start) {
        return fn<fmi2SetupExperimentTYPE>("fmi2SetupExperiment")(c_, fmi2False, 0.0, start, fmi2False, 0.0);
    }
    // Steps 0.01 apart from `start` at `scale`. At scale 1 the inputs change
    // before every step and every output is the closed form at its point; at
    // scale 3 they stay at Start's and the outputs are the closed form from
    // the seventh step on (order 1 is exact on a line).
    void StepsFrom(double start, int scale, double gain, int steps) {
        for (int k = 0; k < steps; ++k) {
            const double tc = start + 0.01 * k;
            double u0 = 0.5, u1 = 0.25;
            if (scale == 1) {
                u0 = gain * (k + 1);
                u1 = -0.5 * gain * k;
                SetInputs(u0, u1);
            }
            ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
            if (scale == 1 || k >= 6) {
                EXPECT_NEAR(Speed(), demo::closedForm(tc, u0, u1), 1e-9) << tc;
            }
            EXPECT_DOUBLE_EQ(LastSuccessfulTime(), tc);
        }
    }
    // The solver of the run has ended and its FIFOs are gone.
    void ExpectRunEnded() {
        for (int i = 0; i < 100 && !Pipes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(Pipes().empty());
        ExpectSolversEnded();
    }
};

// The parameter-sweep pattern: one instance, and per run a reset, other
// parameters and start time, initialization and steps. The second run ends
// in the middle with the reset alone.
TEST_P(DemoRuns, ThreeRunsOfOneInstanceWithAResetBetween) {
    struct RunCase {
        double start;
        int scale;
        double gain;
        bool terminate;  // false: the reset ends the run
    };
    const RunCase runs[] = {{0.0, 1, 0.1, true}, {-1.0, 3, 0.0, false}, {2.0, 1, 0.3, true}};
    ASSERT_NE(Start(GetParam(), 1), nullptr) << m_.allLogs();
    for (const RunCase& run : runs) {
        SCOPED_TRACE(run.start);
        if (&run != runs) {
            ASSERT_EQ(Reset(), fmi2OK) << m_.allLogs();
            ExpectRunEnded();
            // The values set for the last run are gone.
            EXPECT_EQ(Integer(demo::kScale), 1);
            EXPECT_EQ(Integer(demo::kMode), 1);
            const fmi2Integer mode = GetParam(), scale = run.scale;
            fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &demo::kMode, 1, &mode);
            fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &demo::kScale, 1, &scale);
            SetInputs(0.5, 0.25);
        }
        ASSERT_EQ(SetupExperiment(run.start), fmi2OK);
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        EXPECT_DOUBLE_EQ(LastSuccessfulTime(), run.start);
        StepsFrom(run.start, run.scale, run.gain, 12);
        if (run.terminate) {
            ASSERT_EQ(fn<fmi2TerminateTYPE>("fmi2Terminate")(c_), fmi2OK);
        }
    }
    End();
    ExpectNothingLeft();
    const std::vector<std::string> commands = Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "Init"), 3);
}

// Any start time: the first step lies at it and the series goes on from the
// first outputs without a jump.
TEST_P(DemoRuns, EveryStartTimeGivesTheClosedForm) {
    struct StartCase {
        double start;
        int scale;
    };
    const StartCase cases[] = {{-1.0, 1}, {0.0, 1}, {2.0, 1}, {-1.0, 3}, {2.0, 3}};
    for (const StartCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.start) + " at scale " + std::to_string(k.scale));
        ASSERT_NE(Start(GetParam(), k.scale), nullptr) << m_.allLogs();
        ASSERT_EQ(SetupExperiment(k.start), fmi2OK);
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        // The first outputs are the plant's at the start time.
        EXPECT_NEAR(Speed(), demo::closedForm(k.start, 0.5, 0.25), 1e-9);
        StepsFrom(k.start, k.scale, 0.2, 12);
        End();
        ExpectNothingLeft();
    }
}

// Steps of size 0 (event iterations) between the steps change nothing the
// later steps compute: the series with and without them are equal, and each
// zero step gives the closed form at its point.
TEST_P(DemoRuns, StepsOfSizeZeroChangeNoLaterOutput) {
    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        std::vector<double> series[2];
        for (int withZero = 0; withZero < 2; ++withZero) {
            ASSERT_NE(Start(GetParam(), scale), nullptr) << m_.allLogs();
            ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
            for (int k = 0; k < 12; ++k) {
                const double tc = 0.01 * k, u0 = scale == 1 ? 0.1 * k : 0.5, u1 = 0.25;
                SetInputs(u0, u1);
                if (withZero && k % 2 == 1) {
                    ASSERT_EQ(Step(tc, 0.0), fmi2OK) << m_.allLogs();
                    if (scale == 1) {
                        EXPECT_NEAR(Speed(), demo::closedForm(tc, u0, u1), 1e-9) << tc;
                    }
                    ASSERT_EQ(Step(tc, 0.0), fmi2OK) << m_.allLogs();
                }
                ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
                series[withZero].push_back(Speed());
                EXPECT_DOUBLE_EQ(LastSuccessfulTime(), tc);
                if (scale == 1 || k >= 6) {
                EXPECT_NEAR(Speed(), demo::closedForm(tc, u0, u1), 1e-9) << tc;
            }
            }
            End();
            ExpectNothingLeft();
        }
        EXPECT_EQ(series[0], series[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoRuns, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "Pipes" : "Direct"; });

INSTANTIATE_TEST_SUITE_P(Modes, DemoRepeat, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "Pipes" : "Direct"; });

}  // namespace
