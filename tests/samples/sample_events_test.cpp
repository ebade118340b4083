// The event test of the sample units: the dead band of the relations and
// the previous indicators that the first step of a loaded unit sets up.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "sample_fixture.h"

namespace samples {
namespace {

using SampleEvents = SampleTest;

// Two timed relations of each unit: t < base, and t < offset + base whose
// offset is a parameter. An offset close to 0 puts the second threshold
// within a hair of the first.
struct TimedRelations {
    const char* unit;
    double base;
    unsigned baseVariable;
    unsigned offsetParameter, offsetVariable;
    double defaultOffset;
};
const TimedRelations kTimedRelations[] = {
    {"Sorvel_ondesign", 0.05, 17, 38, 21, 4.5},
    {"Command_Sorvel", 0.05, 17, 38, 21, 4.5},
    {"Sorvel", 0.01, 13, 31, 15, 5.0},
};

const TimedRelations& timedRelations(const UnitInfo& u) {
    for (const TimedRelations& t : kTimedRelations)
        if (u.id == std::string(t.unit)) return t;
    throw std::invalid_argument(u.id);
}

// The event iteration at the time `at` switches the base relation; the
// offset relation's indicator is then 5e-11 on the other side of zero,
// inside the dead band of 1e-10, and must keep its state.
struct DeadBandCase {
    const char* name;
    double offsetFromBase;  // offset = this, threshold = base + this
    std::vector<double> jumps;  // communication points of zero-size steps
    double baseAfter, offsetAfter;
};
constexpr double kApart = 0.005;
const DeadBandCase kDeadBandCases[] = {
    // Indicator -5e-11 while the relation holds: it stays on.
    {"StaysOn", kApart - 5e-11, {kApart}, 0.0, 1.0},
    // Indicator +5e-11 while it does not: it stays off when time goes back.
    {"StaysOff", -kApart + 5e-11, {2 * kApart, -kApart}, 1.0, 0.0},
};

TEST_P(SampleEvents, RelationsSwitchOnlyBeyondTheDeadBand) {
    const TimedRelations& rel = timedRelations(u());
    for (const DeadBandCase& c : kDeadBandCases) {
        Session s(fmi(), u());
        stabilize(s);
        ASSERT_EQ(s.set(rel.offsetParameter, c.offsetFromBase), fmi2OK);
        ASSERT_EQ(s.initialize(), fmi2OK) << s.master().allLogs();
        ASSERT_EQ(fmi().DoStep(s.c(), 0.0, 0.001, fmi2True), fmi2OK);
        for (double jump : c.jumps)
            ASSERT_EQ(fmi().DoStep(s.c(), rel.base + jump, 0.0, fmi2True), fmi2OK) << c.name;
        const double t = s.get(0);
        const double indicator = (c.offsetFromBase - t) + rel.base;
        ASSERT_GT(std::fabs(indicator), 4e-11) << c.name;
        ASSERT_LT(std::fabs(indicator), 6e-11) << c.name;
        EXPECT_EQ(s.get(rel.baseVariable), c.baseAfter) << c.name;
        EXPECT_EQ(s.get(rel.offsetVariable), c.offsetAfter) << c.name;
    }
}

// The first step of a loaded unit takes the previous indicators at the
// model's current time, not at the communication point: a first step far
// past t = 3 still sees the relation t < 3 cross. The previous indicators
// are process-wide: this must be the first step since the unit was loaded.
TEST_P(SampleEvents, FirstStepTakesThePreviousIndicatorsAtTheCurrentTime) {
    Session s(fmi(), u(), "i", fmi2CoSimulation, true);
    stabilize(s);
    ASSERT_EQ(s.initialize(), fmi2OK);
    s.master().clearLogs();
    ASSERT_EQ(fmi().DoStep(s.c(), 3.5, 0.01, fmi2True), fmi2OK) << s.master().allLogs();
    EXPECT_EQ(s.get(u().firstRelation), 0.0);
    const auto logs = s.texts("log");
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "fmi2DoStep: state event at 3.501, z0 crosses zero -\\-"),
              logs.end())
        << s.master().allLogs();
}

// Starting exactly at the offset relation's threshold leaves it off with an
// indicator that rounds to a tiny positive value. The first step shifts the
// previous indicators like every later one, so that value counts as below
// zero and the first sub-step sees no crossing. First step since loading, as
// above.
TEST_P(SampleEvents, FirstStepShiftsThePreviousIndicators) {
    const TimedRelations& rel = timedRelations(u());
    const double start = rel.defaultOffset + rel.base;
    ASSERT_GT((rel.defaultOffset - start) + rel.base, 0.0);  // the rounding this case needs
    Session s(fmi(), u(), "i", fmi2CoSimulation, true);
    stabilize(s);
    ASSERT_EQ(fmi().SetupExperiment(s.c(), fmi2False, 0, start, fmi2False, 0), fmi2OK);
    ASSERT_EQ(fmi().EnterInitializationMode(s.c()), fmi2OK);
    ASSERT_EQ(fmi().ExitInitializationMode(s.c()), fmi2OK);
    ASSERT_EQ(s.get(rel.offsetVariable), 0.0);
    s.master().clearLogs();
    ASSERT_EQ(fmi().DoStep(s.c(), start, 0.01, fmi2True), fmi2OK);
    for (const std::string& t : s.texts("log"))
        EXPECT_EQ(t.find("state event"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleEvents, ::testing::ValuesIn(units()), unitName);

}  // namespace
}  // namespace samples
