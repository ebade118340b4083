// demo_car.fmu given three outputs in its modelInfo.xml (the solver's model
// has one closed form per output: 100 (j + 1) + tc + u0 + 2 u1), with inputs
// that change between the steps, and its output extrapolated at the order the
// master chose. One process per scenario.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

const std::vector<fmi2ValueReference> kOutputs = {2, 5, 6};

double Output(int j, double tc, double u0, double u1) { return 100.0 * (j + 1) + tc + u0 + 2 * u1; }

class DemoOutputs : public demo::LinuxDemoFixture, public ::testing::WithParamInterface<int> {
protected:
    // Outputs speed, yaw and roll at the real slots 2, 5 and 6.
    void SetUp() override {
        demo::LinuxDemoFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        EditModelInfo(R"(<Outputs number="1" id="21" vr="2" names="speed"/>)",
                      R"(<Outputs number="3" id="21,22,23" vr="2,5,6" names="speed,yaw,roll"/>)");
        EditModelInfo(R"(value="4,8,6,2")", R"(value="7,8,6,2")");
        if (GetParam() == 3) {
            std::string why;
            if (!testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
        }
    }
};

TEST_P(DemoOutputs, EachOutputFollowsItsClosedFormAsTheInputsChange) {
    ASSERT_NE(Start(GetParam(), 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    std::vector<double> y = Outputs(kOutputs);
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(y[j], Output(j, 0.0, 0.5, 0.25)) << j;
    const double inputs[][2] = {{1.0, 0.0}, {0.0, 1.0}, {-2.5, 0.75}, {0.0, 0.0}, {3.0, -1.5}};
    for (int k = 0; k < 5; ++k) {
        const double tc = 0.02 * (k + 1);
        SetInputs(inputs[k][0], inputs[k][1]);
        ASSERT_EQ(Step(tc, 0.02), fmi2OK) << m_.allLogs();
        y = Outputs(kOutputs);
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(y[j], Output(j, tc, inputs[k][0], inputs[k][1])) << tc << " " << j;
    }
    End();
    ExpectNothingLeft();
    const std::string j = journal();
    EXPECT_NE(j.find("CMD SetPlantIO nIn=2 nOut=3 pin=3 pout=4 in=steer,throttle out=speed,yaw,roll"),
              std::string::npos) << j;
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoOutputs, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "Pipes" : "Direct"; });

// The output extrapolation order a run uses, seen in the output: at scale 3
// the plant evaluates every third step, and the steps between extrapolate
// its samples (order 0 holds the newest; order 1 and above are exact on the
// stand-in's line once the history holds two samples); at scale 1 every step
// evaluates. An order the master sets counts whatever its value, also the
// start value 0; one it leaves alone is 1 above scale 1.
enum class Seen { Hold, Line, EveryStep };

struct OrderCase {
    const char* name;
    int scale;
    bool set;
    int order;  // when set
    Seen seen;
};

const OrderCase kOrderCases[] = {
    {"ScaleThreeOrderLeftAlone", 3, false, 0, Seen::Line},
    {"ScaleThreeOrderSetToItsStartValue", 3, true, 0, Seen::Hold},
    {"ScaleThreeOrderSetToOne", 3, true, 1, Seen::Line},
    {"ScaleThreeOrderSetToTwo", 3, true, 2, Seen::Line},
    {"ScaleOneOrderLeftAlone", 1, false, 0, Seen::EveryStep},
    {"ScaleOneOrderSetToItsStartValue", 1, true, 0, Seen::EveryStep},
};

class DemoExtrapolation : public demo::LinuxDemoFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DemoExtrapolation, UsesTheOrderTheMasterSet) {
    const OrderCase& p = GetParam();
    constexpr fmi2ValueReference kOrder = 5;
    ASSERT_NE(Start(1, p.scale), nullptr) << m_.allLogs();
    if (p.set) SetInteger(kOrder, p.order);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    std::vector<double> y;
    for (int k = 0; k < 12; ++k) {
        ASSERT_EQ(Step(0.01 * k, 0.01), fmi2OK) << m_.allLogs();
        y.push_back(Speed());
    }
    End();
    ExpectNothingLeft();
    // From the seventh step on the history is full in every case.
    int changes = 0;
    for (int k = 6; k < 12; ++k) {
        const double tc = 0.01 * k, exact = demo::closedForm(tc, 0.5, 0.25);
        if (k > 6 && y[k] != y[k - 1]) ++changes;
        if (p.seen != Seen::Hold) {
            EXPECT_NEAR(y[k], exact, 1e-9) << tc;
            continue;
        }
        // A held value is the plant's own at one of the steps so far.
        bool aSample = false;
        for (int m = 0; m <= k; ++m) aSample = aSample || std::fabs(y[k] - demo::closedForm(0.01 * m, 0.5, 0.25)) < 1e-9;
        EXPECT_TRUE(aSample) << tc << ": " << y[k];
    }
    if (p.seen == Seen::Hold) {
        EXPECT_LE(changes, 2) << "a hold changes at the hand-overs only";
    }
    if (p.seen == Seen::EveryStep) {
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(y[k], demo::closedForm(0.01 * k, 0.5, 0.25)) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DemoExtrapolation, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

}  // namespace
