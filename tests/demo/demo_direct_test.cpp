// demo_car.fmu in DIRECT mode (the stand-in plant library in the process),
// run as root in a private mount namespace with an overlay on /etc: at scale
// 3 through the background thread, and twice in one process. One process per
// scenario.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "demo_platform.h"

namespace {

class DemoDirect : public demo::LinuxDemoFixture {
protected:
    void SetUp() override {
        demo::LinuxDemoFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        hostLinkers_ = LinkerFolder();
        host_.reset(new demo::HeldFolder("/etc/ld.so.conf.d"));
        std::string why;
        if (!testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
    }

    // The linker file went to the overlay only and is gone again.
    void ExpectEtcUntouched() {
        EXPECT_FALSE(std::filesystem::exists("/etc/ld.so.conf.d/kovra-x86_64.conf"));
        EXPECT_EQ(LinkerFolder(host_->view()), hostLinkers_);
    }

    std::vector<std::string> hostLinkers_;
    std::unique_ptr<demo::HeldFolder> host_;
};

TEST_F(DemoDirect, ScaleThreeMatchesAfterTheSecondHandOver) {
    ASSERT_NE(Start(3, 3), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    StepsAtScaleThree();
    End();
    ExpectNothingLeft();
    ExpectEtcUntouched();
    EXPECT_NE(journal().find("LIB CMD InitSim interp=1 "), std::string::npos) << journal();
}

// The plant library stays loaded between the runs; the second start-up
// neither loads nor binds it again and finds nothing of the first run.
TEST_F(DemoDirect, TwoFullRunsInOneProcessGiveTheSameOutputs) {
    std::vector<double> first, second;
    for (std::vector<double>* run : {&first, &second}) {
        ASSERT_NE(Start(3, 1), nullptr) << m_.allLogs();
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        run->push_back(Speed());
        for (int k = 1; k <= 4; ++k) {
            SetInputs(0.1 * k, -0.05 * k);
            ASSERT_EQ(Step(0.01 * k, 0.01), fmi2OK) << m_.allLogs();
            run->push_back(Speed());
        }
        End();
        ExpectNothingLeft();
        ExpectEtcUntouched();
    }
    EXPECT_EQ(first, second);
    EXPECT_DOUBLE_EQ(second.back(), demo::closedForm(0.04, 0.4, -0.2));
    const std::vector<std::string> one = demo::startUpAndSteps(4, false);
    std::vector<std::string> both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(Commands(), both) << journal();
}

}  // namespace
