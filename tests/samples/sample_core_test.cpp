// The default experiment of each unit and the values that do not depend on
// integrator details: integrator end values, saturated output levels,
// sub-step counts, events at their thresholds and model failures.
#include <cmath>
#include <cstdio>
#include <string>

#include "sample_fixture.h"

namespace samples {
namespace {

using SampleCore = SampleTest;

TEST_P(SampleCore, DefaultExperimentReachesTheIntegratorEndAndTheSaturatedOutput) {
    // The stop time and step size come from the unit's model description; an empty error means it
    // was parsed.
    ModelDescription md = readModelDescription(files_.modelDescription);
    ASSERT_EQ(md.error, "");
    {
        Session s(fmi(), u());
        ASSERT_NE(s.c(), nullptr) << s.master().allLogs();
        stabilize(s);
        ASSERT_EQ(s.initialize(md.stopTime), fmi2OK) << s.master().allLogs();
        ASSERT_EQ(s.stepTo(md.stopTime, md.stepSize), fmi2OK) << s.master().allLogs();
        // The integrator state r[2] must be within one millionth of the expected end value, and
        // the saturated output must match exactly.
        EXPECT_NEAR(s.get(2), u().integratorEnd, 1e-6 * u().integratorEnd);
        EXPECT_EQ(s.get(u().output), u().finalOutput);
        fmi2Real last = 0;
        // Before Terminate the last successful time is refused with fmi2Discard; after it, the
        // time is within 1e-9 of the stop time.
        EXPECT_EQ(fmi().GetRealStatus(s.c(), fmi2LastSuccessfulTime, &last), fmi2Discard);
        EXPECT_EQ(fmi().Terminate(s.c()), fmi2OK);
        EXPECT_EQ(fmi().GetRealStatus(s.c(), fmi2LastSuccessfulTime, &last), fmi2OK);
        EXPECT_NEAR(last, md.stopTime, 1e-9);
        fmi2Boolean terminated = fmi2False;
        EXPECT_EQ(fmi().GetBooleanStatus(s.c(), fmi2Terminated, &terminated), fmi2OK);
        EXPECT_EQ(terminated, fmi2True);
    }
}

// The saturated output between the timed steps: the limiter holds TMM = 800
// and the steps come off it.
struct Level {
    const char* unit;
    double time;
    double output;
};
// Levels are listed per unit in ascending time, so one session steps through its entries in order;
// Command_Sorvel's 560, 880, 1120 and 960 are 0.7, 1.1, 1.4 and 1.2 times 800.
const Level kLevels[] = {
    {"Sorvel_ondesign", 2.0, 800},  {"Sorvel_ondesign", 10.0, 800},
    {"Command_Sorvel", 2.0, 560},   {"Command_Sorvel", 5.0, 880},
    {"Command_Sorvel", 10.0, 1120}, {"Command_Sorvel", 12.0, 960},
    {"Sorvel", 2.0, 800},           {"Sorvel", 4.0, 550},
};

TEST_P(SampleCore, OutputHoldsTheSaturatedLevels) {
    Session s(fmi(), u());
    stabilize(s);
    ASSERT_EQ(s.initialize(), fmi2OK);
    int checked = 0;
    for (const Level& l : kLevels) {
        if (std::string(l.unit) != u().id) continue;
        ASSERT_EQ(s.stepTo(l.time), fmi2OK) << s.master().allLogs();
        EXPECT_EQ(s.get(u().output), l.output) << "t = " << l.time;
        ++checked;
    }
    // Each unit must have at least one entry, or the test would pass having checked nothing.
    EXPECT_GT(checked, 0);
}

TEST_P(SampleCore, UnstableStartValuesEndTheRunWithDiscard) {
    Session s(fmi(), u());
    ASSERT_EQ(s.initialize(), fmi2OK);
    fmi2Status st = s.stepTo(u().stopTime);
    // Without stabilize, units marked unstableAtStart end with fmi2Discard and an index-1 failure,
    // while the others reach the stop time.
    if (!u().unstableAtStart) {
        EXPECT_EQ(st, fmi2OK);
        return;
    }
    EXPECT_EQ(st, fmi2Discard);
    auto errors = s.texts("error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind("[fmi2DoStep]: Error at t=", 0), 0u) << errors.back();
    EXPECT_NE(errors.back().find(": index-1 and derivative evaluation failure\n"),
              std::string::npos);
}

// Zero-size step: one evaluation at tc, states unchanged.
TEST_P(SampleCore, ZeroStepEvaluatesWithoutAdvancing) {
    Session s(fmi(), u());
    stabilize(s);
    ASSERT_EQ(s.initialize(), fmi2OK);
    ASSERT_EQ(s.stepTo(1.0), fmi2OK);
    const double x1 = s.get(1), x2 = s.get(2);
    // input2 = 0.25 is set before the zero step: time stays 1.0, r[1] and r[2] keep their values,
    // and r[3] and r[4] now differ.
    ASSERT_EQ(s.set(u().input2, 0.25), fmi2OK);
    ASSERT_EQ(fmi().DoStep(s.c(), 1.0, 0.0, fmi2True), fmi2OK);
    EXPECT_EQ(s.get(0), 1.0);
    EXPECT_EQ(s.get(1), x1);
    EXPECT_EQ(s.get(2), x2);
    // The new input reached the algebraic part at once.
    EXPECT_NE(s.get(3), s.get(4));
}

TEST_P(SampleCore, LimiterAssertionEndsInitializationAndResetStartsClean) {
    Session s(fmi(), u());
    ASSERT_EQ(fmi().SetupExperiment(s.c(), fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(fmi().EnterInitializationMode(s.c()), fmi2OK);
    ASSERT_EQ(s.set(u().tmm, -1), fmi2OK);
    EXPECT_EQ(fmi().ExitInitializationMode(s.c()), fmi2Error);
    const std::string text =
        "Simulation terminated at t=0.0000000000000000e+00: error running events\n";
    auto errors = s.texts("error");
    ASSERT_EQ(errors.size(), 1u) << s.master().allLogs();
    EXPECT_EQ(errors[0], "[fmi2ExitInitializationMode]: " + text);
    fmi2Boolean terminated = fmi2False;
    EXPECT_EQ(fmi().GetBooleanStatus(s.c(), fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2True);

    // The termination text is the pending video block.
    int length = 0;
    ASSERT_EQ(fmi().videoDataLength(s.c(), &length), fmi2OK);
    // The length is one header double plus the text in doubles: the text has 72 characters, so 72
    // / 8 + 2 = 11, which leaves 80 bytes for the text and its terminator.
    EXPECT_EQ(length, static_cast<int>(text.size() / 8 + 2));
    std::vector<double> block(static_cast<size_t>(length));
    ASSERT_EQ(fmi().videoData(s.c(), block.data()), fmi2OK);
    // block[0] holds -1e10 in front of the text.
    EXPECT_EQ(block[0], -1e10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 1)), text);

    // The failure was reported: a reset with the start values runs again.
    ASSERT_EQ(fmi().Reset(s.c()), fmi2OK);
    EXPECT_EQ(s.get(u().tmm), 800);
    stabilize(s);
    ASSERT_EQ(s.initialize(), fmi2OK) << s.master().allLogs();
    ASSERT_EQ(s.stepTo(2.0), fmi2OK);
    EXPECT_EQ(s.get(u().output), u().id == std::string("Command_Sorvel") ? 560 : 800);
}

TEST_P(SampleCore, FreshInstanceAfterAFailedOneStartsClean) {
    {
        // The failed instance is freed at the end of its block; the new one must initialize with
        // no error, so no failure state carries over.
        Session bad(fmi(), u(), "bad");
        ASSERT_EQ(bad.set(u().tmm, -1), fmi2OK);
        EXPECT_EQ(bad.initialize(), fmi2Error);
    }
    Session s(fmi(), u(), "good");
    ASSERT_EQ(s.initialize(), fmi2OK) << s.master().allLogs();
    EXPECT_TRUE(s.texts("error").empty());
}

TEST_P(SampleCore, InfiniteCommandDivisorFailsTheDerivative) {
    Session s(fmi(), u());
    // The set accepts an infinite cmdDivisor, which then fails in the derivative evaluation when
    // initialization is left.
    ASSERT_EQ(s.set(u().cmdDivisor, INFINITY), fmi2OK);
    EXPECT_EQ(s.initialize(), fmi2Error);
    auto errors = s.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "[fmi2ExitInitializationMode]: Error at t=0.0000000000000000e+00: index-1 and "
              "derivative evaluation failure\n");
}

// A NaN on the second input reaches only the integrator's derivative when the
// lag is off (Sorvel has none): the step must not hand out NaN with fmi2OK.
TEST_P(SampleCore, NaNInputFailsTheStep) {
    Session s(fmi(), u());
    // lagGain is 0 for a unit without a lag; where there is one, its gain is set to 0 so that
    // input2 reaches only the integrator's derivative.
    if (u().lagGain) {
        ASSERT_EQ(s.set(u().lagGain, 0), fmi2OK);
    }
    ASSERT_EQ(s.initialize(), fmi2OK);
    ASSERT_EQ(s.stepTo(1.0), fmi2OK);
    ASSERT_EQ(s.set(u().input2, NAN), fmi2OK);
    EXPECT_EQ(fmi().DoStep(s.c(), 1.0, 0.01, fmi2True), fmi2Discard);
    auto errors = s.texts("error");
    ASSERT_EQ(errors.size(), 1u) << s.master().allLogs();
    // The reported time is the end of the first 0.001 sub-step, 1.001, printed with 16 digits.
    EXPECT_EQ(errors[0],
              "[fmi2DoStep]: Error at t=1.0009999999999999e+00: index-1 and derivative "
              "evaluation failure\n");
    fmi2Boolean terminated = fmi2False;
    fmi().GetBooleanStatus(s.c(), fmi2Terminated, &terminated);
    EXPECT_EQ(terminated, fmi2True);
}

// The first input enters the output only, its weight too: a non-finite one
// must fail the evaluation that computes the output, in a step, in a read
// after the set and in initialization, instead of reaching the master.
TEST_P(SampleCore, NonFiniteOutputFailsTheEvaluation) {
    // Reference of the first input's weight: 20 in Sorvel and 27 in the other units.
    const unsigned inputWeight = u().id == std::string("Sorvel") ? 20 : 27;
    const std::string undefined = "undefined value encountered in the states or the output\n";
    // Each bad value is tried in a step, in a read right after the set, and in initialization,
    // with a session of its own for each case.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        {
            Session s(fmi(), u());
            stabilize(s);
            ASSERT_EQ(s.initialize(), fmi2OK);
            ASSERT_EQ(s.stepTo(1.0), fmi2OK);
            ASSERT_EQ(s.set(u().input1, bad), fmi2OK);
            EXPECT_EQ(fmi().DoStep(s.c(), 1.0, 0.01, fmi2True), fmi2Discard) << bad;
            EXPECT_EQ(s.texts("error"),
                      std::vector<std::string>{"[fmi2DoStep]: Error at t=1.0009999999999999e+00: " +
                                               undefined})
                << bad;
            fmi2Boolean terminated = fmi2False;
            EXPECT_EQ(fmi().GetBooleanStatus(s.c(), fmi2Terminated, &terminated), fmi2OK);
            EXPECT_EQ(terminated, fmi2True) << bad;
        }
        {
            Session s(fmi(), u());
            stabilize(s);
            ASSERT_EQ(s.initialize(), fmi2OK);
            ASSERT_EQ(s.stepTo(1.0), fmi2OK);
            const double t = s.get(0);
            ASSERT_EQ(s.set(u().input1, bad), fmi2OK);
            unsigned vr = u().output;
            double y = 0;
            EXPECT_EQ(fmi().GetReal(s.c(), &vr, 1, &y), fmi2Discard) << bad;
            char text[64];
            // %20.16e prints t the same way the error text does.
            std::snprintf(text, sizeof text, "[fmi2GetReal]: Error at t=%20.16e: ", t);
            EXPECT_EQ(s.texts("error"), std::vector<std::string>{text + undefined}) << bad;
        }
        {
            Session s(fmi(), u());
            stabilize(s);
            // A bad weight set before initialization fails when initialization is left, at t = 0.
            ASSERT_EQ(s.set(inputWeight, bad), fmi2OK);
            EXPECT_EQ(s.initialize(), fmi2Error) << bad;
            EXPECT_EQ(s.texts("error"),
                      std::vector<std::string>{
                          "[fmi2ExitInitializationMode]: Error at t=0.0000000000000000e+00: " +
                          undefined})
                << bad;
        }
    }
}

TEST_P(SampleCore, NaNVariableAtAnEventFailsOnEntryIntoTheIteration) {
    Session s(fmi(), u());
    stabilize(s);
    ASSERT_EQ(s.initialize(), fmi2OK);
    // The termination flag enters no equation: the evaluations stay finite
    // until the first timed relation switches.
    ASSERT_EQ(s.set(u().termination, NAN), fmi2OK);
    // The run ends with fmi2Discard at the first timed relation before 1.0.
    EXPECT_EQ(s.stepTo(1.0), fmi2Discard);
    auto errors = s.texts("error");
    ASSERT_EQ(errors.size(), 1u) << s.master().allLogs();
    const double t = s.get(0);
    char expected[128];
    // %f prints t with six decimals, and the same text is both the single error and the single
    // warning.
    std::snprintf(expected, sizeof expected,
                  "[fmi2DoStep]: undefined value encountered on entry into RunEvents at t=%f", t);
    EXPECT_EQ(errors[0], expected);
    auto warnings = s.texts("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleCore, ::testing::ValuesIn(units()), unitName);

}  // namespace
}  // namespace samples
