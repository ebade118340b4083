// demo_car.fmu in TCP/IP mode: the stand-in daemon runs as a process of its
// own on a free loopback port, takes the hand-shake and starts the solver,
// which the slave then reaches over TCP (each start-up waits 5 s, so the runs
// are few). One process per scenario.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

bool Holds(const std::string& journal, const std::string& line) { return journal.find(line) != std::string::npos; }

class DemoTcp : public demo::LinuxDemoFixture {};

// The real-time mode and the thread count the master sets reach the solver
// through the hand-shake ("RESULTSON": results are still written).
TEST_F(DemoTcp, ScaleOneMatchesTheClosedFormAndLeavesNothing) {
    const std::vector<std::string> linkers = LinkerFolder();
    const std::string host = StartDaemon();
    ASSERT_FALSE(host.empty());
    DeclareEnvironmentParameters();
    ASSERT_NE(Start(2, 1, host), nullptr) << m_.allLogs();
    SetString(demo::kRealTime, "RESULTSON");
    SetInteger(demo::kThreadCount, 4);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs() << journal();
    EXPECT_DOUBLE_EQ(Speed(), demo::closedForm(0.0, 0.5, 0.25));
    StepsWithChangingInputs(4);
    End();
    ExpectNothingLeft();
    EXPECT_EQ(Commands(), demo::startUpAndSteps(4, true)) << journal();
    const std::string j = journal();
    // The hand-shake: the C++ solver's letter, the variables in their order,
    // the model's AppDir, the start command without the launcher, then the
    // solver's port.
    EXPECT_TRUE(Holds(j, " DAEMON LETTER C\n")) << j;
    const std::size_t realTime = j.find(" DAEMON ASSIGN QEL_KOVRA_REAL_TIME=RESULTSON\n");
    const std::size_t threads = j.find(" DAEMON ASSIGN OZR_KOVRA_FORCE_NTHREAD=4\n");
    EXPECT_NE(realTime, std::string::npos) << j;
    EXPECT_NE(threads, std::string::npos) << j;
    EXPECT_LT(realTime, threads) << j;
    for (const char* line : {"DAEMON DIR /srv/kovra/app", "DAEMON COMMAND controls ru-ss -p ", "DAEMON PORT ",
                             "transport=tcp", "env.QEL_CONTROLS_SOLVER_SELECT=CXX env.QEL_KOVRA_REAL_TIME=RESULTSON",
                             "END term"})
        EXPECT_TRUE(Holds(j, line)) << line << "\n" << j;
    EXPECT_FALSE(Holds(j, "FRAME-ERROR")) << j;
    EXPECT_EQ(LinkerFolder(), linkers);
}

TEST_F(DemoTcp, ScaleThreeMatchesAfterTheSecondHandOver) {
    const std::string host = StartDaemon();
    ASSERT_FALSE(host.empty());
    ASSERT_NE(Start(2, 3, host), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs() << journal();
    StepsAtScaleThree();
    End();
    ExpectNothingLeft();
    EXPECT_TRUE(Holds(journal(), "CMD InitSim interp=1 ")) << "unchanged order at scale 3\n" << journal();
}

}  // namespace
