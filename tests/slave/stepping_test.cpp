// fmi2DoStep and fmi2Terminate on the master's thread (no background
// thread), against the fake solver link: the plant calls each step makes, the
// instance time and the output slots.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fmu2_modelInfo.h"
#include "slave_state.h"
#include "stepping_fixture.h"

using namespace slavetest;
using testmaster::Allocations;
using testmaster::CaptureFd;

namespace {

struct Step {
    double point;
    double size;
    bool noSetPrior;
    int pause = -1;  // 0 or 1: set the pause slot first
};

struct Scenario {
    const char* name;
    std::string (*model)();
    RunSettings run;
    std::vector<Step> steps;
    double time;               // instance time afterwards
    const char* sequence;      // the fake's calls after the start of the run
    double slotTime;           // the plant time whose outputs the slots hold (< 0: none)
    int outputCounter = 0;     // before the run (0: as the run sets it)
    int failAtCall = 0;        // a sticky failure at this plant call of the run
    fmi2Status lastStatus = fmi2OK;
};

constexpr double kU0 = 1.5, kU1 = -0.5;

std::string NoEdit() { return SteppingModelInfo(); }

const Scenario kScenarios[] = {
    // A step of size 0 evaluates at its point and leaves no trace a later step sees.
    {"ZeroStepSizeEvaluatesAtItsPoint", NoEdit, {}, {{0.0, 0.1, true}, {0.1, 0.0, true}},
     0.1, "KEI_Outputs@0\nKEI_Update\nKEI_Outputs@0.1\n", 0.1},
    {"ZeroStepSizeShiftsNoLaterTime", NoEdit, {}, {{0.0, 0.1, true}, {0.1, 0.0, true}, {0.1, 0.1, true}, {0.2, 0.1, true}},
     0.2, "KEI_Outputs@0\nKEI_Update\nKEI_Outputs@0.1\nKEI_Outputs@0.1\nKEI_Update\nKEI_Outputs@0.2\nKEI_Update\n", 0.2},
    {"ZeroStepSizeAtTheStart", NoEdit, {}, {{0.0, 0.0, true}, {0.0, 0.1, true}, {0.1, 0.1, true}},
     0.1, "KEI_Outputs@0\nKEI_Outputs@0\nKEI_Update\nKEI_Outputs@0.1\nKEI_Update\n", 0.1},
    // Paused from the start: the plant has not moved when the run goes on.
    {"DeclaredPauseKeepsTheTime", SteppingModelInfoWithPause, {},
     {{0.0, 0.1, true, 1}, {0.1, 0.1, true}, {0.2, 0.1, true, 0}}, 0.0, "KEI_Outputs@0\nKEI_Update\n",
     0.0},
    // A paused step holds the plant for its own length, not for the step before it.
    {"PauseHoldsForItsOwnStepSize", SteppingModelInfoWithPause, {},
     {{0.0, 0.1, true, 0}, {0.1, 0.5, true, 1}, {0.6, 0.1, true, 0}, {0.7, 0.1, true}}, 0.2,
     "KEI_Outputs@0\nKEI_Update\nKEI_Outputs@0.1\nKEI_Update\nKEI_Outputs@0.2\nKEI_Update\n", 0.2},
    {"PausedStepOfSizeZeroHoldsNothing", SteppingModelInfoWithPause, {},
     {{0.0, 0.1, true, 0}, {0.1, 0.0, true, 1}, {0.1, 0.1, true, 0}}, 0.1,
     "KEI_Outputs@0\nKEI_Update\nKEI_Outputs@0.1\nKEI_Update\n", 0.1},
    {"PauseDoesNotHoldARepeatableStep", SteppingModelInfoWithPause, {}, {{0.1, 0.1, false, 1}}, 0.1,
     "KEI_Outputs@0.1\nKEI_Update\n", 0.1},
    // Boolean slot 0 (initial_static_analysis) is true in this model.
    {"UndeclaredPauseNeverPauses", NoEdit, {}, {{0.0, 0.1, true}, {0.1, 0.1, true}}, 0.1,
     "KEI_Outputs@0\nKEI_Update\nKEI_Outputs@0.1\nKEI_Update\n", 0.1},
    // The run's first step (at 0.0) meets the failure of its initial
    // conditions: the instance is in the error state and the master's steps
    // are refused, the time staying at 0.0.
    {"NoRealSlotsCallsNoPlantButChecksIt", ModelInfoWithoutReals, {}, {{0.0, 0.1, true}, {0.1, 0.1, true}},
     0.0, "", -1, 0, 2, fmi2Error},
    {"RepeatableStepEvaluatesAtItsTime", NoEdit, {}, {{0.1, 0.1, false}, {0.2, 0.1, false}}, 0.2,
     "KEI_Outputs@0.1\nKEI_Update\nKEI_Outputs@0.2\nKEI_Update\n", 0.2},
    {"StepAtZeroEvaluatesAtZero", NoEdit, {}, {{0.0, 0.1, true}}, 0.0, "KEI_Outputs@0\nKEI_Update\n", 0.0},
    {"DirectStepsUpdateAtTheOutputRate", NoEdit, {1, 3},
     {{0.0, 0.1, true}, {0.1, 0.1, true}, {0.2, 0.1, true}, {0.3, 0.1, true}, {0.4, 0.1, true}}, 0.4,
     "KEI_Outputs@0\nKEI_Update\nKEI_Outputs@0.1\nKEI_Update\nKEI_Outputs@0.2\nKEI_Outputs@0.3\n"
     "KEI_Outputs@0.4\nKEI_Update\n",
     0.4},
    {"OutputCounterAboveTheRateUpdatesAtOnce", NoEdit, {1, 3}, {{0.1, 0.1, true}, {0.2, 0.1, true}}, 0.2,
     "KEI_Outputs@0.1\nKEI_Update\nKEI_Outputs@0.2\n", 0.2, 7},
    // KOVRA_FMU_COMMUNICATION_SCALE 0 or empty: no thread, so every step evaluates.
    {"ScaleZeroStepsDirect", NoEdit, {0}, {{0.1, 0.1, true}, {0.2, 0.1, true}}, 0.2,
     "KEI_Outputs@0.1\nKEI_Update\nKEI_Outputs@0.2\nKEI_Update\n", 0.2},
    {"ScaleAboveOneWithoutThreadStepsDirect", NoEdit, {3, 1, 1, false}, {{0.1, 0.1, true}, {0.2, 0.1, true}},
     0.2, "KEI_Outputs@0.1\nKEI_Update\nKEI_Outputs@0.2\nKEI_Update\n", 0.2},
};

class StepSequence : public SteppingTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(StepSequence, CallsThePlantAsTheStepsAsk) {
    const Scenario& s = GetParam();
    fmi2Component c = Instantiate(s.model());
    ASSERT_NE(c, nullptr) << m_.allLogs();
    bool hasInputs = Data.numInputs > 0;
    if (hasInputs) SetInputs(kU0, kU1);
    if (s.failAtCall) fakekei::FailAtCall(s.failAtCall);
    StartPlantRun(c, s.run);
    if (s.outputCounter) g_settings.output_counter = s.outputCounter;
    std::size_t startCalls = fakekei::Calls().size();
    fmi2Status last = fmi2OK;
    for (const Step& step : s.steps) {
        if (step.pause >= 0) {
            const fmi2Boolean b = step.pause;
            ASSERT_EQ(fmi_set_boolean(c, &kPauseVr, 1, &b), fmi2OK);
        }
        last = fmi_do_step(c, step.point, step.size, step.noSetPrior ? fmi2True : fmi2False);
    }
    EXPECT_EQ(last, s.lastStatus) << m_.allLogs();
    EXPECT_DOUBLE_EQ(InstanceTime(), s.time);

    std::vector<fakekei::Call> calls = fakekei::Calls();
    std::string all = fakekei::Sequence();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < startCalls; ++i) pos = all.find('\n', pos) + 1;
    EXPECT_EQ(all.substr(pos), s.sequence);
    if (s.slotTime >= 0) {
        const fakekei::Call* evaluation = nullptr;
        for (const auto& call : calls)
            if (call.name == "KEI_Outputs") evaluation = &call;
        ASSERT_NE(evaluation, nullptr);
        EXPECT_DOUBLE_EQ(evaluation->time, s.slotTime);
        EXPECT_EQ(Outputs(c), PlantOutputs(evaluation->time, kU0, kU1));
    }
    EXPECT_EQ(fakekei::MaxInFlight(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, StepSequence, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

class Stepping : public SteppingTest {};

// A call on no instance, or on one that is not live, must not shift the
// live instance's next step.
TEST_F(Stepping, AStepOnAWrongInstanceLeavesTheLiveOnesTimeAlone) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    StartPlantRun(c, {});
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    int other = 0;
    CaptureFd err(2);
    EXPECT_EQ(fmi_do_step(nullptr, 5.0, 0.1, fmi2True), fmi2Fatal);
    EXPECT_EQ(fmi_do_step(&other, 7.0, 0.1, fmi2True), fmi2Error);
    err.finish();
    ASSERT_EQ(fmi_do_step(c, 0.1, 0.1, fmi2True), fmi2OK);
    EXPECT_DOUBLE_EQ(InstanceTime(), 0.1);
    EXPECT_EQ(fakekei::Calls().back().name, "KEI_Update");
    EXPECT_EQ(fakekei::Count("KEI_Outputs"), 3);
}

struct RefusedStep {
    const char* name;
    double point;
    double size;
    fmi2Boolean noSetPrior;
    const char* text;
};

void PrintTo(const RefusedStep& p, std::ostream* os) { *os << p.name; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const char kNotAStep[] =
    "fmi2DoStep: communication point %s with step size %s is refused: the point must be finite, "
    "the step size finite and not negative.";
const char kEndNotFinite[] =
    "fmi2DoStep: communication point %s with step size %s is refused: the step must end at a "
    "finite time.";
const char kBackwards[] =
    "fmi2DoStep: communication point %s lies before the end %s of the previous step; the time "
    "of an instance does not run backwards.";

// After steps from 0.0 to 0.2, each call is refused and changes nothing.
const RefusedStep kRefusedSteps[] = {
    {"NaNPoint", kNaN, 0.1, fmi2True, kNotAStep},
    {"InfinitePoint", kInf, 0.1, fmi2True, kNotAStep},
    {"MinusInfinitePoint", -kInf, 0.1, fmi2True, kNotAStep},
    {"NegativeStepSize", 0.2, -0.1, fmi2True, kNotAStep},
    {"NaNStepSize", 0.2, kNaN, fmi2True, kNotAStep},
    {"InfiniteStepSize", 0.2, kInf, fmi2True, kNotAStep},
    {"NaNPointOfARepeatableStep", kNaN, 0.1, fmi2False, kNotAStep},
    {"PointBeforeTheEndOfThePreviousStep", 0.1, 0.1, fmi2True, kBackwards},
    {"RepeatableStepBeforeTheEnd", 0.15, 0.1, fmi2False, kBackwards},
    {"BackToTheStart", 0.0, 0.1, fmi2True, kBackwards},
    {"BeyondTheTolerance", 0.2 - 1.5e-9, 0.1, fmi2True, kBackwards},
    {"EndOverflows", 1e308, 1e308, fmi2True, kEndNotFinite},
    {"EndOfARepeatableStepOverflows", 1.7e308, 1e308, fmi2False, kEndNotFinite},
};

std::string G17(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

class StepRefusal : public SteppingTest, public ::testing::WithParamInterface<RefusedStep> {};

TEST_P(StepRefusal, ReportsAndChangesNothing) {
    const RefusedStep& p = GetParam();
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    SetInputs(kU0, kU1);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(fmi_do_step(c, 0.1, 0.1, fmi2True), fmi2OK);
    const std::size_t calls = fakekei::Calls().size();
    const std::vector<double> outputs = Outputs(c);
    m_.clearLogs();
    CaptureFd err(2);
    EXPECT_EQ(fmi_do_step(c, p.point, p.size, p.noSetPrior), fmi2Error);
    const std::string stderrText = err.finish();
    char text[512];
    if (p.text == kNotAStep)
        std::snprintf(text, sizeof text, kNotAStep, G17(p.point).c_str(), G17(p.size).c_str());
    else if (p.text == kEndNotFinite)
        std::snprintf(text, sizeof text, kEndNotFinite, G17(p.point).c_str(), G17(p.size).c_str());
    else
        std::snprintf(text, sizeof text, kBackwards, G17(p.point).c_str(), G17(0.2).c_str());
    ASSERT_EQ(m_.logs().size(), 1u) << m_.allLogs();
    EXPECT_EQ(m_.logs()[0].status, fmi2Error);
    EXPECT_EQ(m_.logs()[0].category, "ERROR");
    EXPECT_EQ(m_.logs()[0].text, text);
    EXPECT_EQ(stderrText, std::string("ERROR: ") + text + "\n");
    EXPECT_EQ(fakekei::Calls().size(), calls);
    EXPECT_EQ(Outputs(c), outputs);
    EXPECT_DOUBLE_EQ(InstanceTime(), 0.1);
    // The next step goes on where the last good one ended.
    ASSERT_EQ(fmi_do_step(c, 0.2, 0.1, fmi2True), fmi2OK) << m_.allLogs();
    EXPECT_DOUBLE_EQ(InstanceTime(), 0.2);
    EXPECT_EQ(Outputs(c), PlantOutputs(0.2, kU0, kU1));
}

INSTANTIATE_TEST_SUITE_P(Table, StepRefusal, ::testing::ValuesIn(kRefusedSteps),
                         [](const ::testing::TestParamInfo<RefusedStep>& p) { return std::string(p.param.name); });

// A point may lie up to 1e-9 before the end of the previous step, or up to
// four units in the last place of that end where those are more (at 1e9 a
// unit is 2^-23).
struct StepBound {
    const char* name;
    double end;   // of the previous step
    double back;  // the next point lies this far before it
    bool accepted;
};

void PrintTo(const StepBound& p, std::ostream* os) { *os << p.name; }

const double kUnitAt1e9 = std::nextafter(1e9, kInf) - 1e9;
// From 2^21 on four units are more than 1e-9; just below it they are less.
const double kUnitAt2p21 = std::nextafter(2097152.0, kInf) - 2097152.0;
const double kJustBelow2p21 = std::nextafter(2097152.0, 0.0);

const StepBound kStepBounds[] = {
    {"WithinTheBoundNearZero", 0.2, 0.9e-9, true},
    {"BeyondTheBoundNearZero", 0.2, 1.1e-9, false},
    {"OneUnitBackAt1e9", 1e9, kUnitAt1e9, true},
    {"FourUnitsBackAt1e9", 1e9, 4 * kUnitAt1e9, true},
    {"FiveUnitsBackAt1e9", 1e9, 5 * kUnitAt1e9, false},
    {"HalfASecondBackAt1e9", 1e9, 0.5, false},
    {"FourUnitsBackAt2p21", 2097152.0, 4 * kUnitAt2p21, true},
    {"FiveUnitsBackAt2p21", 2097152.0, 5 * kUnitAt2p21, false},
    {"WithinTheBoundJustBelow2p21", kJustBelow2p21, 0.9e-9, true},
    {"BeyondTheBoundJustBelow2p21", kJustBelow2p21, 1.1e-9, false},
};

class StepBoundary : public SteppingTest, public ::testing::WithParamInterface<StepBound> {};

TEST_P(StepBoundary, PointsCloseBeforeTheEndCountAsOnIt) {
    const StepBound& p = GetParam();
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_do_step(c, p.end / 2, p.end - p.end / 2, fmi2True), fmi2OK);
    const double point = p.end - p.back;
    ASSERT_LT(point, p.end);
    CaptureFd err(2);
    const fmi2Status s = fmi_do_step(c, point, 0.1, fmi2True);
    err.finish();
    EXPECT_EQ(s, p.accepted ? fmi2OK : fmi2Error) << m_.allLogs();
    EXPECT_DOUBLE_EQ(InstanceTime(), p.accepted ? point : p.end / 2);
}

INSTANTIATE_TEST_SUITE_P(Table, StepBoundary, ::testing::ValuesIn(kStepBounds),
                         [](const ::testing::TestParamInfo<StepBound>& p) { return std::string(p.param.name); });

// The master's sum of steps may round a little below the end of the last one;
// a step the master may repeat binds the next one only to its own point.
TEST_F(Stepping, RoundingAndRepeatableStepsAreNoStepBack) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(fmi_do_step(c, 0.1, 0.2, fmi2True), fmi2OK);  // ends at 0.30000000000000004
    EXPECT_EQ(fmi_do_step(c, 0.3 - 1e-12, 0.1, fmi2True), fmi2OK) << m_.allLogs();
    EXPECT_EQ(fmi_do_step(c, 0.4, 0.1, fmi2False), fmi2OK) << m_.allLogs();
    EXPECT_EQ(fmi_do_step(c, 0.4, 0.1, fmi2False), fmi2OK) << m_.allLogs();
    EXPECT_EQ(fmi_do_step(c, 0.4, 0.0, fmi2True), fmi2OK) << m_.allLogs();
    EXPECT_EQ(fmi_do_step(c, 0.4, 0.1, fmi2True), fmi2OK) << m_.allLogs();
    EXPECT_EQ(Reports("ERROR"), 0) << m_.allLogs();
}

// The failed step puts the instance in the error state: a later step is
// refused as the state table has it, and reaches no plant.
TEST_F(Stepping, APlantFailureIsReportedAndLaterStepsAreRefused) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    SetInputs(kU0, kU1);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    fakekei::FailAtCall(1);  // the evaluation at 0.1
    m_.clearLogs();
    CaptureFd err(2);
    EXPECT_EQ(fmi_do_step(c, 0.1, 0.1, fmi2True), fmi2Error);
    EXPECT_EQ(fmi_do_step(c, 0.2, 0.1, fmi2True), fmi2Error);
    std::string stderrText = err.finish();
    const std::string text = "Exception Captured: KEI_Outputs: Kovra output evaluation failure at time 0.100000\n";
    const std::string refused =
        "fmi2DoStep: refused in state error; steps come between fmi2ExitInitializationMode and fmi2Terminate. "
        "fmi2Reset starts a new run.";
    EXPECT_EQ(stderrText, text + "ERROR: " + refused + "\n");
    ASSERT_EQ(m_.logs().size(), 2u);
    EXPECT_EQ(m_.logs()[0].status, fmi2Fatal);
    EXPECT_EQ(m_.logs()[0].category, "ERROR");
    EXPECT_EQ(m_.logs()[0].text, text);
    EXPECT_EQ(m_.logs()[1].status, fmi2Error);
    EXPECT_EQ(m_.logs()[1].category, "ERROR");
    EXPECT_EQ(m_.logs()[1].text, refused);
    // Nothing more reached the plant after the failure.
    EXPECT_EQ(fakekei::Count("KEI_Outputs"), 3);
}

TEST_F(Stepping, StepBeforeThePlantStartedTouchesNothing) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    CaptureFd err(2);
    EXPECT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2Error);
    std::string stderrText = err.finish();
    ASSERT_EQ(m_.logs().size(), 1u);
    EXPECT_EQ(m_.logs()[0].status, fmi2Error);
    EXPECT_EQ(m_.logs()[0].category, "ERROR");
    EXPECT_EQ(stderrText, "ERROR: " + m_.logs()[0].text + "\n");
    EXPECT_TRUE(fakekei::Calls().empty());
}

TEST_F(Stepping, StepAfterTerminateTouchesNothing) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_terminate(c), fmi2OK);
    std::size_t calls = fakekei::Calls().size();
    m_.clearLogs();
    CaptureFd err(2);
    EXPECT_EQ(fmi_do_step(c, 0.1, 0.1, fmi2True), fmi2Error);
    err.finish();
    EXPECT_EQ(Reports("ERROR"), 1);
    EXPECT_EQ(fakekei::Calls().size(), calls);
}

TEST_F(Stepping, TerminateTwiceWithoutThreadReturns) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    EXPECT_EQ(fmi_terminate(c), fmi2OK);
    EXPECT_EQ(fmi_terminate(c), fmi2OK);
    EXPECT_EQ(fmi_terminate(nullptr), fmi2Fatal);
    EXPECT_EQ(fakekei::Count("KEI_Terminate"), 3);
}

// Exit-initialization failed before starting the thread of scale 3: there is
// nothing to wait for.
TEST_F(Stepping, TerminateWithoutTheThreadOfItsScaleReturns) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {3, 1, 0, false}), 0);
    EXPECT_EQ(fmi_terminate(c), fmi2OK);
    EXPECT_EQ(fmi_terminate(c), fmi2OK);
}

TEST_F(Stepping, TerminateEmptiesTheHistoryTimesAndKeepsTheRest) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    SetInputs(kU0, kU1);
    ASSERT_EQ(StartPlantRun(c, {1, 3}), 0);
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(fmi_do_step(c, 0.1, 0.1, fmi2True), fmi2OK);
    int counter = g_settings.output_counter;
    std::vector<double> newest(g_buffers.out, g_buffers.out + 2);
    ASSERT_EQ(fmi_terminate(c), fmi2OK);
    EXPECT_EQ(g_history.cur_time, -1.0);
    EXPECT_EQ(g_history.old_time, -1.0);
    EXPECT_EQ(g_history.old_old_time, -1.0);
    EXPECT_EQ(g_history.time_temp, -1.0);
    EXPECT_EQ(g_settings.output_counter, counter);
    EXPECT_EQ(std::vector<double>(g_buffers.out, g_buffers.out + 2), newest);
    EXPECT_DOUBLE_EQ(InstanceTime(), 0.1);
}

// Path A replaces the newest sample; the step at 0.0 shifts the history.
TEST_F(Stepping, RepeatableStepReplacesTheNewestSampleOnly) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    SetInputs(kU0, kU1);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(fmi_do_step(c, 0.1, 0.1, fmi2False), fmi2OK);
    EXPECT_EQ(g_history.cur_time, 0.1);
    EXPECT_EQ(g_history.old_time, 0.0);
    EXPECT_EQ(g_history.old_old_time, -1.0);
    EXPECT_EQ(std::vector<double>(g_buffers.out, g_buffers.out + 2), PlantOutputs(0.1, kU0, kU1));
    EXPECT_EQ(std::vector<double>(g_buffers.old_out, g_buffers.old_out + 2), PlantOutputs(0.0, kU0, kU1));
}

TEST_F(Stepping, FreeWithoutTerminateEndsThePlantRun) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    Free();
    EXPECT_EQ(fakekei::Count("KEI_Terminate"), 1);
    // After a terminate, the free ends nothing more.
    c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_terminate(c), fmi2OK);
    Free();
    EXPECT_EQ(fakekei::Count("KEI_Terminate"), 2);
}

TEST_F(Stepping, NewInstanceStartsItsTimeAtItsFirstPoint) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fmi_do_step(c, 5.0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(fmi_terminate(c), fmi2OK);
    Free();
    c = Instantiate();
    ASSERT_NE(c, nullptr);
    fakekei::Reset();
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    ASSERT_EQ(fakekei::Calls()[2].name, "KEI_Outputs");
    EXPECT_EQ(fakekei::Calls()[2].time, 0.0);
    ASSERT_EQ(fmi_do_step(c, 0.0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(InstanceTime(), 0.0);
}

TEST_F(Stepping, DirectStepsTakeNoMasterMemory) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    std::size_t before = Allocations::allocated();
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(fmi_do_step(c, k * 0.001, 0.001, fmi2True), fmi2OK);
    EXPECT_EQ(Allocations::allocated(), before);
}

// Each variable that exit-initialization set itself goes; what was there
// before stays. Windows empties four of them and leaves HOME and DISPLAY.
TEST_F(Stepping, TerminateTakesOutOnlyItsOwnVariables) {
    struct Var {
        const char* name;
        unsigned int SetLocallyFlags::*flag;
        bool linuxOnly;
    };
    const Var vars[] = {
        {"QEL_KOVRA_THREAD_AFFINITY_SET0", &SetLocallyFlags::env_affinity_set0_set_locally, false},
        {"QEL_KOVRA_THREAD_AFFINITY_SET1", &SetLocallyFlags::env_affinity_set1_set_locally, false},
        {"QEL_KOVRA_REAL_TIME", &SetLocallyFlags::env_realtime_set_locally, false},
        {"HOME", &SetLocallyFlags::env_home_set_locally, true},
        {"DISPLAY", &SetLocallyFlags::env_display_set_locally, true},
        {"OZR_KOVRA_FORCE_NTHREAD", &SetLocallyFlags::env_force_nthread_set_locally, false},
    };
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(StartPlantRun(c, {}), 0);
    for (int own = 0; own < 2; ++own) {
        for (const Var& v : vars) {
            testmaster::setEnv(v.name, "kept");
            g_setLocally.*v.flag = own;
        }
        ASSERT_EQ(fmi_terminate(c), fmi2OK);
        for (const Var& v : vars) {
            const char* value = std::getenv(v.name);
#ifdef _WIN32
            bool removed = own && !v.linuxOnly;
#else
            bool removed = own != 0;
#endif
            if (removed) {
                EXPECT_TRUE(value == nullptr || value[0] == '\0') << v.name;
                EXPECT_EQ(g_setLocally.*v.flag, 0u) << v.name;
            } else {
                EXPECT_STREQ(value, "kept") << v.name << " own=" << own;
            }
        }
    }
}

}  // namespace
