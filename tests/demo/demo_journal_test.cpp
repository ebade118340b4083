// What the slave sends the solver in a run of demo_car.fmu, as the stand-in
// solver (or plant library) journals it, and what is left after terminate and
// free: the solver ended (looked up by the pid of its journal), no FIFO, the
// host's linker folder and the environment as before, every block of the
// master's given back. One process per scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "demo_platform.h"

namespace {

// The environment as NAME=value texts, without what the plant link keeps for
// the rest of the process by design (the solver choice, the last error text
// and, after a direct run, the solver's own environment).
std::set<std::string> Environment(const std::set<std::string>& kept) {
    std::set<std::string> all;
    for (const std::string& text : demo::environmentTexts())
        if (!kept.count(text.substr(0, text.find('=')))) all.insert(text);
    return all;
}

const std::set<std::string> kPlantKeeps = {"QEL_CONTROLS_SOLVER_SELECT", "ERROR_MSG_CTRL", "EXENAME"};
const std::set<std::string> kDirectKeeps = {
    "QEL_CONTROLS_SOLVER_SELECT", "ERROR_MSG_CTRL", "EXENAME", "OZR_CPU", "topdir", "PATH", "OZR_USER_ENV",
    "OZR_KOVRA_TARVEX_APPLICATION", "OZR_KOVRA_MSGS", "OZR_KOVRA_HELP", "OZR_PLENK_MESSAGES",
    "OZR_KOVRA_NOMSGFILE", "QEL_KOVRA_NAME"};

bool Holds(const std::string& journal, const std::string& line) { return journal.find(line) != std::string::npos; }

class DemoJournal : public demo::LinuxDemoFixture {};

// The real-time mode and the thread count the master sets reach the solver
// through the environment ("RESULTSON": results are still written).
TEST_F(DemoJournal, PipeRunSendsTheStartUpTheStepsAndTheEnd) {
    const std::vector<std::string> linkers = LinkerFolder();
    DeclareEnvironmentParameters();
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    SetString(demo::kRealTime, "RESULTSON");
    SetInteger(demo::kThreadCount, 4);
    const std::set<std::string> before = Environment(kPlantKeeps);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    StepsWithChangingInputs(4);
    End();
    ExpectNothingLeft();
    EXPECT_EQ(Commands(), demo::startUpAndSteps(4, true)) << journal();
    const std::string j = journal();
    for (const char* line : {"CMD Init viewMode=0", "CMD ReadKvd text=\"demo_car\"", "CMD SetOutName text=\"demo_car\"",
                             "CMD SetPlantIO nIn=2 nOut=1 pin=3 pout=4 in=steer,throttle out=speed",
                             "CMD ExecSolverCmd text=\"integrator/error=1e-4\"",
                             "CMD ExecSolverCmd text=\"simulate/statics\"", "CMD EvalCosim t=0 flag=0 u=[0.5,0.25]",
                             "CMD EvalCosim t=0.040000000000000001 flag=0 u=[0.40000000000000002,-0.20000000000000001]",
                             "END term"})
        EXPECT_TRUE(Holds(j, line)) << line << "\n" << j;
    EXPECT_TRUE(Holds(j, "transport=fifo")) << j;
    EXPECT_TRUE(Holds(j, "env.QEL_CONTROLS_SOLVER_SELECT=CXX env.QEL_KOVRA_REAL_TIME=RESULTSON")) << j;
    EXPECT_EQ(LinkerFolder(), linkers);
    EXPECT_EQ(Environment(kPlantKeeps), before);
}

// The plant library in the process: the same commands but no results
// (a direct run writes none by default); the linker file went to the overlay
// and is gone again, the host's /etc never saw it.
TEST_F(DemoJournal, DirectRunSendsTheSameCommandsWithoutResults) {
    const std::vector<std::string> hostLinkers = LinkerFolder();
    demo::HeldFolder host("/etc/ld.so.conf.d");
    std::string why;
    if (!testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
    ASSERT_NE(Start(3, 1), nullptr) << m_.allLogs();
    const std::set<std::string> before = Environment(kDirectKeeps);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    StepsWithChangingInputs(4);
    End();
    ExpectNothingLeft();
    EXPECT_EQ(Commands(), demo::startUpAndSteps(4, false)) << journal();
    const std::string j = journal();
    for (const char* line : {"LIB CMD Init viewMode=0", "LIB CMD ExecSolverCmd text=\"integrator/error=1e-4\"",
                             "LIB CMD ExecSolverCmd text=\"simulate/statics\"", "LIB CMD Term"})
        EXPECT_TRUE(Holds(j, line)) << line << "\n" << j;
    EXPECT_TRUE(Solvers().empty()) << "no solver process in a direct run\n" << j;
    EXPECT_FALSE(std::filesystem::exists("/etc/ld.so.conf.d/kovra-x86_64.conf"));
    EXPECT_EQ(LinkerFolder(host.view()), hostLinkers);
    EXPECT_EQ(Environment(kDirectKeeps), before);
}

// A visible instance asks for the interactive View session, which reads the
// model's command file.
TEST_F(DemoJournal, VisiblePipeRunStartsTheViewSession) {
    testmaster::writeFile(resources() / "demo_car.cmd", "! demo view model\n");
    visible_ = true;
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    StepsWithChangingInputs(2);
    End();
    ExpectNothingLeft();
    const std::vector<std::string> expected = {"Init",        "ReadCmd",       "SetOutName", "SetPlantIO",
                                               "ExecViewCmd", "InitSim",       "ExecSolverCmd", "ICsCoSim",
                                               "EvalCosim",   "UpdateOutput",  "EvalCosim", "UpdateOutput",
                                               "EvalCosim",   "Term"};
    EXPECT_EQ(Commands(), expected) << journal();
    const std::string j = journal();
    for (const char* line : {"mode=ru-sv", "CMD Init viewMode=1", "CMD ReadCmd text=\"demo_car\"",
                             "CMD ExecViewCmd text=\"integrator/error=1e-4\""})
        EXPECT_TRUE(Holds(j, line)) << line << "\n" << j;
}

// DIRECT mode cannot show the plant: a visible instance runs hidden.
TEST_F(DemoJournal, VisibleDirectRunIsHidden) {
    std::string why;
    if (!testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
    visible_ = true;
    ASSERT_NE(Start(3, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    End();
    ExpectNothingLeft();
    EXPECT_EQ(Commands(), demo::startUpAndSteps(0, false)) << journal();
    EXPECT_TRUE(Holds(journal(), "LIB CMD Init viewMode=0")) << journal();
    EXPECT_TRUE(Holds(m_.allLogs(), "FMU is exported to operate in DIRECT mode. Visibility cannot be set to true in "
                                    "the Parent. Defaulting it to false internally."))
        << m_.allLogs();
}

}  // namespace
