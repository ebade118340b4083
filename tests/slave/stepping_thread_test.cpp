// Pipelined steps with the background solver thread (communication scale
// above 1) against the fake solver link: hand-overs, the history the thread
// publishes, extrapolated outputs, the stop and the thread's policy.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#endif

#include "extrapolation.h"
#include "fmu2_modelInfo.h"
#include "slave_state.h"
#include "stepping_fixture.h"

using namespace slavetest;
using testmaster::Allocations;
using testmaster::CaptureFd;

namespace {

constexpr double kU0 = 1.5, kU1 = -0.5;
constexpr double kH = 0.125;  // exact in binary: every step time is exact too

// The outputs that pipelined steps should return, worked out from the rule:
// a hand-over every scale-th step starts an evaluation at that step's time,
// whose result enters the history at the next hand-over.
class ExpectedPipeline {
public:
    ExpectedPipeline(int scale, int order) : scale_(scale), order_(order), counter_(scale) {
        // The first step at 0.0 (repeatable), then the master's first at 0.0.
        Shift(0.0);
        times_[0] = 0.0;
        Shift(0.0);
    }
    std::vector<double> Step(double t) {
        if (counter_ >= scale_) {
            if (pending_ >= 0) Shift(pending_);
            pending_ = t;
            counter_ = 1;
        } else {
            ++counter_;
        }
        std::vector<double> y(2);
        for (int i = 0; i < 2; ++i)
            ExtrapolateOutput(order_, t, times_[0], times_[1], times_[2], values_[0][i], values_[1][i],
                              values_[2][i], &y[i]);
        return y;
    }

private:
    void Shift(double t) {
        times_[2] = times_[1];
        times_[1] = times_[0];
        times_[0] = t;
        values_[2] = values_[1];
        values_[1] = values_[0];
        values_[0] = PlantOutputs(t, kU0, kU1);
    }
    int scale_, order_, counter_;
    double pending_ = -1.0;
    double times_[3] = {-1.0, -1.0, -1.0};
    std::vector<double> values_[3] = {{0, 0}, {0, 0}, {0, 0}};
};

class SteppingThread : public SteppingTest {
protected:
    void StartRun(const RunSettings& s) {
        ASSERT_NE(Instantiate(), nullptr) << m_.allLogs();
        SetInputs(kU0, kU1);
        ASSERT_EQ(StartPlantRun(c_, s), 0) << m_.allLogs();
        ASSERT_TRUE(g_run.threadRunning);
    }
    fmi2Status StepAt(int k, bool noSetPrior = true) {
        return fmi_do_step(c_, k * kH, kH, noSetPrior ? fmi2True : fmi2False);
    }
};

class PipelinedOrders : public SteppingThread, public ::testing::WithParamInterface<int> {};

TEST_P(PipelinedOrders, ThreadEvaluatesEveryThirdStepAndTheNextHandOverPublishes) {
    const int order = GetParam();
    StartRun({3, 1, order});
    ExpectedPipeline expected(3, order);
    ASSERT_EQ(StepAt(0), fmi2OK);
    for (int k = 1; k <= 12; ++k) {
        ASSERT_EQ(StepAt(k), fmi2OK) << m_.allLogs();
        EXPECT_EQ(Outputs(c_), expected.Step(k * kH)) << "step " << k;
    }
    // A repeatable step collects the evaluation still running.
    ASSERT_EQ(StepAt(13, false), fmi2OK);
    EXPECT_EQ(Outputs(c_), PlantOutputs(13 * kH, kU0, kU1));
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
    EXPECT_EQ(fakekei::Sequence(),
              "KEI_Initialize\nKEI_InitializeConditions\nKEI_Outputs@0\nKEI_Update\n"
              "KEI_Outputs@0\nKEI_Update\n"
              "KEI_Outputs@0.125 (thread)\nKEI_Update (thread)\n"
              "KEI_Outputs@0.5 (thread)\nKEI_Update (thread)\n"
              "KEI_Outputs@0.875 (thread)\nKEI_Update (thread)\n"
              "KEI_Outputs@1.25 (thread)\nKEI_Update (thread)\n"
              "KEI_Outputs@1.625\nKEI_Update\n"
              "KEI_Terminate\n");
    EXPECT_EQ(fakekei::MaxInFlight(), 1);
}

INSTANTIATE_TEST_SUITE_P(Order, PipelinedOrders, ::testing::Values(1, 3));

// A repeatable step while the thread evaluates first collects that
// evaluation: the plant is never used from two threads, and the next
// hand-over has nothing to wait for.
TEST_F(SteppingThread, RepeatableStepBetweenHandOversWaitsForTheThread) {
    StartRun({3, 1, 1});
    fakekei::SetOutputsDelayMs(30);
    ASSERT_EQ(StepAt(0), fmi2OK);
    for (int k = 1; k <= 9; ++k) {
        bool repeatable = k % 3 == 2;  // right after each hand-over
        ASSERT_EQ(StepAt(k, !repeatable), fmi2OK) << m_.allLogs();
    }
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
    EXPECT_EQ(fakekei::MaxInFlight(), 1);
    std::string seq = fakekei::Sequence();
    EXPECT_NE(seq.find("KEI_Outputs@0.125 (thread)\nKEI_Update (thread)\nKEI_Outputs@0.25\nKEI_Update\n"),
              std::string::npos)
        << seq;
}

TEST_F(SteppingThread, TwoRunsInOneProcessGiveTheSameOutputs) {
    auto run = [&] {
        std::vector<std::vector<double>> outputs;
        StartRun({3, 2, 3});
        EXPECT_EQ(StepAt(0), fmi2OK);
        for (int k = 1; k <= 13; ++k) {
            EXPECT_EQ(StepAt(k, k < 13), fmi2OK);
            outputs.push_back(Outputs(c_));
        }
        EXPECT_EQ(fmi_terminate(c_), fmi2OK);
        Free();
        return outputs;
    };
    std::vector<std::vector<double>> first = run();
    std::string firstCalls = fakekei::Sequence();
    fakekei::Reset();
    EXPECT_EQ(run(), first);
    EXPECT_EQ(fakekei::Sequence(), firstCalls);
}

// Counted while the thread runs: a sanitizer may add a thread of its own with
// the first thread started.
TEST_F(SteppingThread, FreeWithoutTerminateStopsThreadAndPlant) {
    StartRun({3, 1, 1});
    int threads = ThreadCount() - 1;
    ASSERT_EQ(StepAt(0), fmi2OK);
    for (int k = 1; k <= 4; ++k) ASSERT_EQ(StepAt(k), fmi2OK);
    Free();
    EXPECT_EQ(fakekei::Count("KEI_Terminate"), 1);
    EXPECT_FALSE(g_run.threadRunning);
    // The joined thread can still be listed for a moment.
    testmaster::waitFor([&] { return ThreadCount() == threads; });
    EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(SteppingThread, TerminateJoinsTheThreadAndASecondReturns) {
    StartRun({3, 1, 1});
    int threads = ThreadCount() - 1;
    ASSERT_EQ(StepAt(0), fmi2OK);
    ASSERT_EQ(StepAt(1), fmi2OK);
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
    testmaster::waitFor([&] { return ThreadCount() == threads; });
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(fmi_terminate(c_), fmi2OK);
    EXPECT_EQ(fmi_terminate(nullptr), fmi2Fatal);
}

// A counter left above its target by an earlier run hands over at once.
TEST_F(SteppingThread, CommunicationCounterAboveTheScaleHandsOverAtOnce) {
    StartRun({3, 1, 1});
    g_settings.communication_counter = 7;
    ASSERT_EQ(StepAt(0), fmi2OK);
    ASSERT_EQ(StepAt(1), fmi2OK);
    ASSERT_EQ(StepAt(2), fmi2OK);
    ASSERT_EQ(StepAt(3, false), fmi2OK);  // collects the evaluation
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
    EXPECT_NE(fakekei::Sequence().find("KEI_Outputs@0.125 (thread)\nKEI_Update (thread)\n"), std::string::npos)
        << fakekei::Sequence();
}

TEST_F(SteppingThread, PipelinedStepsTakeNoMasterMemory) {
    StartRun({3, 1, 3});
    ASSERT_EQ(StepAt(0), fmi2OK);
    std::size_t before = Allocations::allocated();
    for (int k = 1; k <= 1000; ++k) ASSERT_EQ(StepAt(k), fmi2OK);
    EXPECT_EQ(Allocations::allocated(), before);
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
}

// The failure ends the run: the step that sees it reports it, and every
// later one is refused in the error state, wherever the failing call ran.
class StickyFailure : public SteppingThread, public ::testing::WithParamInterface<bool> {};

TEST_P(StickyFailure, EveryLaterStepReportsIt) {
    const bool onThread = GetParam();
    StartRun({3, 1, 1});
    if (!onThread) fakekei::FailAtCall(1);  // the master's step at 0.0
    fmi2Status first = StepAt(0);
    if (onThread) fakekei::FailAtCall(1);  // the thread's evaluation at 0.125
    CaptureFd err(2);
    std::vector<fmi2Status> statuses{first};
    for (int k = 1; k <= 7; ++k) statuses.push_back(StepAt(k));
    err.finish();
    // The step at 0.5 collects the thread's evaluation: it sees the failure at the latest.
    std::size_t firstError = 0;
    while (firstError < statuses.size() && statuses[firstError] == fmi2OK) ++firstError;
    EXPECT_LE(firstError, onThread ? 4u : 0u);
    for (std::size_t k = firstError; k < statuses.size(); ++k) EXPECT_EQ(statuses[k], fmi2Error) << k;
    const std::string text = onThread
                                 ? "Exception Captured: KEI_Outputs: Kovra output evaluation failure at time 0.125000\n"
                                 : "Exception Captured: KEI_Outputs: Kovra output evaluation failure at time 0.000000\n";
    const std::string refused =
        "fmi2DoStep: refused in state error; steps come between fmi2ExitInitializationMode and fmi2Terminate. "
        "fmi2Reset starts a new run.";
    std::vector<std::string> errors;
    for (const auto& r : m_.logs()) {
        if (r.category != "ERROR") continue;
        errors.push_back(r.text);
        EXPECT_EQ(r.status, r.text == text ? fmi2Fatal : fmi2Error) << r.text;
    }
    std::vector<std::string> wanted{text};
    wanted.resize(statuses.size() - firstError, refused);
    EXPECT_EQ(errors, wanted);
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(Where, StickyFailure, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "OnTheThread" : "OnTheMaster");
                         });

#ifndef _WIN32
struct Policy {
    const char* name;
    int policy;
    int priority;
    int threadPolicy;
    int threadPriority;
};

class ThreadPolicy : public SteppingThread, public ::testing::WithParamInterface<Policy> {};

TEST_P(ThreadPolicy, FollowsTheCallerOnePriorityLower) {
    const Policy& p = GetParam();
    sched_param param{};
    param.sched_priority = p.priority;
    if (pthread_setschedparam(pthread_self(), p.policy, &param) != 0)
        GTEST_SKIP() << "this process may not take a real-time policy (needs root or CAP_SYS_NICE)";
    StartRun({3, 1, 1});
    ASSERT_EQ(StepAt(0), fmi2OK);
    for (int k = 1; k <= 4; ++k) ASSERT_EQ(StepAt(k), fmi2OK);
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    int seen = 0;
    for (const auto& call : fakekei::Calls()) {
        if (call.onMainThread) continue;
        ++seen;
        EXPECT_EQ(call.policy, p.threadPolicy) << call.name;
        EXPECT_EQ(call.priority, p.threadPriority) << call.name;
    }
    EXPECT_GT(seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Caller, ThreadPolicy,
                         ::testing::Values(Policy{"Fifo10", SCHED_FIFO, 10, SCHED_FIFO, 9},
                                           Policy{"Fifo1", SCHED_FIFO, 1, SCHED_FIFO, 1},
                                           Policy{"RoundRobin5", SCHED_RR, 5, SCHED_RR, 4},
                                           Policy{"Other", SCHED_OTHER, 0, SCHED_OTHER, 0}),
                         [](const ::testing::TestParamInfo<Policy>& p) { return std::string(p.param.name); });

// The SimWB hooks: with the variable set and all four functions in the
// library at Path, the thread registers once and marks every evaluation.
class SimWbHooksTest : public SteppingThread {
protected:
    std::vector<std::vector<double>> Run(const char* library, bool show) {
        std::snprintf(Path, sizeof Path, "%s", library);
        testmaster::setEnv("KOVRA_FMU_SHOW_BACKGROUND_THREAD", show ? "" : nullptr);
        testmaster::setEnv("SIMWB_STANDIN_LOG", testmaster::nativePath(log_).c_str());
        std::vector<std::vector<double>> outputs;
        StartRun({3, 1, 1});
        EXPECT_EQ(StepAt(0), fmi2OK);
        for (int k = 1; k <= 8; ++k) {
            // The last step is repeatable: it collects the evaluation of step 7.
            EXPECT_EQ(StepAt(k, k < 8), fmi2OK);
            outputs.push_back(Outputs(c_));
        }
        EXPECT_EQ(fmi_terminate(c_), fmi2OK);
        Free();
        return outputs;
    }
    std::string Log() const {
        return std::filesystem::exists(log_) ? testmaster::readFile(log_) : std::string();
    }
    testmaster::TempDir dir_;
    std::filesystem::path log_ = dir_.path() / "simwb.log";
};

TEST_F(SimWbHooksTest, ThreadRegistersAndMarksEachEvaluation) {
    std::vector<std::vector<double>> outputs = Run(SIMWB_STANDIN_FULL, true);
    EXPECT_EQ(Log(),
              "syncThreadNew KovraBackgroundThread 0 0\n"
              "getStartOfCycle 1001\nsyncThreadStartOfRun registered 1001\nsyncThreadEndOfRun registered\n"
              "getStartOfCycle 1002\nsyncThreadStartOfRun registered 1002\nsyncThreadEndOfRun registered\n"
              "getStartOfCycle 1003\nsyncThreadStartOfRun registered 1003\nsyncThreadEndOfRun registered\n");
    // Closed when the thread left.
    EXPECT_FALSE(testmaster::libraryInProcess(SIMWB_STANDIN_FULL));
    fakekei::Reset();
    EXPECT_EQ(Run(SIMWB_STANDIN_FULL, false), outputs);
}

TEST_F(SimWbHooksTest, WithoutTheVariableNoCalls) {
    Run(SIMWB_STANDIN_FULL, false);
    EXPECT_EQ(Log(), "");
}

TEST_F(SimWbHooksTest, LibraryMissingAFunctionGetsNoCallsAndTheSameResults) {
    std::vector<std::vector<double>> outputs = Run(SIMWB_STANDIN_MISSING, true);
    EXPECT_EQ(Log(), "");
    fakekei::Reset();
    EXPECT_EQ(Run("", true), outputs);
}
#endif

}  // namespace
