// The output extrapolation rule, one table: each order, its fallbacks while
// samples are missing or too close, an order outside the rule, large times.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "extrapolation.h"

namespace {

struct Row {
    const char* name;
    int order;
    double t, t0, t1, t2;
    double y0, y1, y2;
    bool changed;     // false: the output keeps its value
    double expected;
    double tolerance;  // 0: the exact bits
};

// y = 2t + 1 sampled 3 ms apart at t0 = 1e4 s: the least-squares line in
// absolute times is off by about 43 there; relative to t0 it is exact.
constexpr double kT0 = 1e4;
double Line(double t) { return 2.0 * t + 1.0; }

const Row kRows[] = {
    {"OrderZeroHolds", 0, 3.0, 2.0, 1.0, 0.0, 2.0, 1.0, 0.0, true, 2.0, 0},
    {"OrderOneWithEqualTimesHolds", 1, 1.0, 0.0, 0.0, -1.0, 5.0, 3.0, 0.0, true, 5.0, 0},
    {"OrderOneWithinTheGuardHolds", 1, 2.0, 1.0, 1.0 - 1e-13, -1.0, 5.0, 3.0, 0.0, true, 5.0, 0},
    {"OrderOneWithoutSecondSampleHolds", 1, 2.0, 1.0, -1.0, -1.0, 5.0, 3.0, 0.0, true, 5.0, 0},
    {"OrderOneIsLinear", 1, 2.0, 1.0, 0.0, -1.0, 3.0, 1.0, 0.0, true, 5.0, 0},
    {"OrderOneIgnoresTheThirdSample", 1, 2.0, 1.0, 0.0, -1.0 + 0.5, 3.0, 1.0, 100.0, true, 5.0, 0},
    {"OrderTwoWithoutSecondSampleHolds", 2, 3.0, 2.0, -1.0, -1.0, 4.0, 1.0, 0.0, true, 4.0, 0},
    {"OrderTwoWithoutThirdSampleIsLinear", 2, 2.0, 1.0, 0.0, -1.0, 3.0, 1.0, 0.0, true, 5.0, 0},
    {"OrderTwoWithEqualOlderTimesIsLinear", 2, 2.0, 1.0, 0.0, 0.0, 3.0, 1.0, 7.0, true, 5.0, 0},
    {"OrderTwoIsQuadratic", 2, 3.0, 2.0, 1.0, 0.0, 4.0, 1.0, 0.0, true, 9.0, 0},
    {"OrderThreeWithEqualTimesHolds", 3, 3.0, 2.0, 2.0, 1.0, 4.0, 1.0, 0.0, true, 4.0, 0},
    {"OrderThreeWithoutThirdSampleIsLinear", 3, 2.0, 1.0, 0.0, -1.0, 3.0, 1.0, 0.0, true, 5.0, 0},
    {"OrderThreeOnALineIsExact", 3, 3.0, 2.0, 1.0, 0.0, 2.0, 1.0, 0.0, true, 3.0, 0},
    {"OrderThreeFitsTheLeastSquaresLine", 3, 3.0, 2.0, 1.0, 0.0, 1.0, 2.0, 0.0, true, 2.0, 1e-15},
    {"OrderThreeAtLargeTimesStaysOnTheLine", 3, kT0 + 0.001, kT0, kT0 - 0.003, kT0 - 0.006, Line(kT0),
     Line(kT0 - 0.003), Line(kT0 - 0.006), true, Line(kT0 + 0.001), 1e-6},
    {"OrderFourLeavesTheOutput", 4, 3.0, 2.0, 1.0, 0.0, 4.0, 1.0, 0.0, false, 0, 0},
    {"OrderFourWithoutSecondSampleHolds", 4, 3.0, 2.0, -1.0, -1.0, 4.0, 1.0, 0.0, true, 4.0, 0},
    {"NegativeOrderLeavesTheOutput", -1, 3.0, 2.0, 1.0, 0.0, 4.0, 1.0, 0.0, false, 0, 0},
};

class Extrapolation : public ::testing::TestWithParam<Row> {};

TEST_P(Extrapolation, FollowsTheRule) {
    const Row& r = GetParam();
    const double untouched = -12345.0;
    double y = untouched;
    bool changed = ExtrapolateOutput(r.order, r.t, r.t0, r.t1, r.t2, r.y0, r.y1, r.y2, &y);
    ASSERT_EQ(changed, r.changed);
    if (!r.changed) {
        EXPECT_EQ(y, untouched);
        return;
    }
    if (r.tolerance == 0) EXPECT_EQ(y, r.expected);
    else EXPECT_NEAR(y, r.expected, r.tolerance);

    // Planned once for many outputs: the same bits.
    double again = untouched;
    ApplyExtrapolation(PlanExtrapolation(r.order, r.t, r.t0, r.t1, r.t2), r.y0, r.y1, r.y2, &again);
    EXPECT_EQ(std::memcmp(&again, &y, sizeof y), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Extrapolation, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// The least-squares line written in absolute times, as a contrast.
TEST(ExtrapolationLargeTimes, AbsoluteTimesWouldCancel) {
    double t0 = kT0, t1 = kT0 - 0.003, t2 = kT0 - 0.006, t = kT0 + 0.001;
    double y0 = Line(t0), y1 = Line(t1), y2 = Line(t2);
    double S = (t0 * t0 + t1 * t1) + t2 * t2, T = (t0 + t1) + t2, D = 3.0 * S - T * T;
    double Y = (y0 + y1) + y2, P = (t0 * y0 + t1 * y1) + t2 * y2;
    double absolute = ((3.0 * P - T * Y) / D) * t + (Y * S - P * T) / D;
    EXPECT_GT(std::fabs(absolute - Line(t)), 1.0);
    double relative = 0;
    ASSERT_TRUE(ExtrapolateOutput(3, t, t0, t1, t2, y0, y1, y2, &relative));
    EXPECT_NEAR(relative, Line(t), 1e-6);
}

}  // namespace
