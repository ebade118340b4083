// demo_car.fmu given three outputs in its modelInfo.xml (the solver's model
// has one closed form per output: 100 (j + 1) + tc + u0 + 2 u1), with inputs
// that change between the steps. One process per scenario.
#include <gtest/gtest.h>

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

}  // namespace
