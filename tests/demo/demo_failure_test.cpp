// demo_car.fmu when the solver fails: at its start, on the first step of
// exit-initialization, on the master's first step. Whatever the master calls
// afterwards (fmi2FreeInstance only, or nothing at all) the solver ends and
// nothing of the run is left. One process per scenario.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kAdvice[] =
    "Could not connect to Kovra server.  Recommended steps:\n \t\t\t\t\t\t\t                     First, kill any "
    "tarvex.exe or pellix.exe process";
// The solver link's text for a failed evaluation (status 0 on command 8).
std::string EvaluationFailure(const char* time) {
    return std::string("Exception Captured: KEI_Outputs: Kovra output evaluation failure at time ") + time + "\n";
}

class DemoFailure : public demo::LinuxDemoFixture {
protected:
    void SetUp() override {
        demo::LinuxDemoFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        testmaster::setEnv("KOVRA_CONTROLS_WTIME", "2");
    }

    std::vector<std::string> Errors() const {
        std::vector<std::string> texts;
        for (const auto& r : m_.logs())
            if (r.category == "ERROR") texts.push_back(r.text);
        return texts;
    }

    // Exit-initialization fails with the plant's text and the closing report.
    void ExpectInitializationFails(const std::string& plantText, std::size_t times) {
        m_.clearLogs();
        EXPECT_EQ(ExitInit(), fmi2Fatal);
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), times + 1) << m_.allLogs();
        for (std::size_t i = 0; i < times; ++i) {
            EXPECT_EQ(errors[i].rfind("Exception Captured: ", 0), 0u) << errors[i];
            EXPECT_TRUE(Holds(errors[i], plantText)) << errors[i];
        }
        EXPECT_EQ(errors.back(), "fmiInitializeChild: Error in initialization");
    }
};

// After fmi2Fatal a master may call nothing: the slave has ended the plant
// itself. A free that comes anyway finds nothing to undo.
TEST_F(DemoFailure, SolverEndingAtItsStartFailsWithTheAdviceAndLeavesNothing) {
    testmaster::setEnv("KOVRA_STANDIN_START", "exit");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ExpectInitializationFails(kAdvice, 1);
    EXPECT_TRUE(Holds(m_.allLogs(), "KOVRA_CONTROLS_WTIME")) << m_.allLogs();
    ExpectSolversEnded();
    EXPECT_TRUE(Pipes().empty());
    EXPECT_TRUE(Holds(journal(), "START-FAULT exit")) << journal();
    FreeOnly();
    ExpectNothingLeft();
}

// Over TCP/IP the daemon answers port 00000 for a solver that ended, which
// the hand-shake refuses at once.
TEST_F(DemoFailure, TcpSolverEndingAtItsStartFailsAndLeavesNothing) {
    testmaster::setEnv("KOVRA_STANDIN_START", "exit");
    const std::string host = StartDaemon();
    ASSERT_FALSE(host.empty());
    ASSERT_NE(Start(2, 1, host), nullptr) << m_.allLogs();
    ExpectInitializationFails("Could not connect to Kovra host. Check: 1. if kovra_daemon is running", 1);
    ExpectSolversEnded();
    EXPECT_TRUE(Holds(journal(), "DAEMON PORT 00000")) << journal();
    FreeOnly();
    ExpectNothingLeft();
}

TEST_F(DemoFailure, FirstStepOfExitInitializationFailingEndsTheSolver) {
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8#1:status=0");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    // Once from the step, once from exit-initialization's check after it.
    ExpectInitializationFails(EvaluationFailure("0.000000"), 2);
    ExpectSolversEnded();
    EXPECT_TRUE(Holds(journal(), "CMD Term\n")) << journal();
    EXPECT_TRUE(Holds(journal(), "END term")) << journal();
    for (const std::string& name : Pipes()) ADD_FAILURE() << "left behind: " << name;
    FreeOnly();
    ExpectNothingLeft();
}

TEST_F(DemoFailure, DirectFirstStepFailingEndsThePlantRun) {
    std::string why;
    if (!testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8#1:status=0");
    ASSERT_NE(Start(3, 1), nullptr) << m_.allLogs();
    ExpectInitializationFails(EvaluationFailure("0.000000"), 2);
    EXPECT_TRUE(Holds(journal(), "LIB CMD Term\n")) << journal();
    EXPECT_FALSE(std::filesystem::exists("/etc/ld.so.conf.d/kovra-x86_64.conf"));
    FreeOnly();
    ExpectNothingLeft();
}

// A failed start-up leaves nothing the next instance of the process trips
// over: the second run starts and steps as a first one.
TEST_F(DemoFailure, RunAfterAFailedStartUpWorks) {
    testmaster::setEnv("KOVRA_STANDIN_START", "exit");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ExpectInitializationFails(kAdvice, 1);
    FreeOnly();
    testmaster::setEnv("KOVRA_STANDIN_START", nullptr);
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    m_.clearLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    StepsWithChangingInputs(3);
    End();
    ExpectNothingLeft();
}

// At scale 3 the failing evaluation is the background thread's; a master
// that frees without terminating stops the thread and the solver.
TEST_F(DemoFailure, ThreadEvaluationFailingThenFreeLeavesNothing) {
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8#3:status=0");
    ASSERT_NE(Start(1, 3), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    fmi2Status status = fmi2OK;
    for (int k = 0; k < 12 && status == fmi2OK; ++k) status = Step(0.01 * k, 0.01);
    EXPECT_EQ(status, fmi2Error) << m_.allLogs();
    FreeOnly();
    ExpectNothingLeft();
    EXPECT_TRUE(Holds(journal(), "END term")) << journal();
}

// A solver that crashes on the master's first step removes nothing of its
// run; a master that then returns from its main with neither fmi2Terminate
// nor fmi2FreeInstance (FMPy does so when it raises) leaves no FIFO in the
// resource folder.
TEST_F(DemoFailure, SolverCrashingThenTheMasterExitingLeavesNoFifos) {
    GTEST_FLAG_SET(death_test_style, "fast");
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8#2:crash");
    EXPECT_EXIT(
        {
            if (!Start(1, 1) || ExitInit() != fmi2OK) std::_Exit(3);
            if (Step(0.01, 0.01) != fmi2Error) std::_Exit(4);
            // The crash left the names: this process's exit must take them.
            if (Pipes().empty()) std::_Exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(Holds(journal(), "CRASH code=8")) << journal();
    ExpectNothingLeft();
}

// The master's first step gets status 0 on its command 8; what the master
// does afterwards.
struct AfterStepFailure {
    const char* name;
    std::function<void(DemoFailure&)> master;
    const char* end;  // how the solver ended
};

void PrintTo(const AfterStepFailure& p, std::ostream* os) { *os << p.name; }

class DemoStepFailure : public DemoFailure, public ::testing::WithParamInterface<AfterStepFailure> {
public:
    void FreeOnly() { DemoFailure::FreeOnly(); }
    // The whole run with the failing step; false when the step did not fail
    // as it should.
    bool RunToTheFailingStep() {
        if (!Start(1, 1) || ExitInit() != fmi2OK) return false;
        m_.clearLogs();
        if (Step(0.01, 0.01) != fmi2Error) return false;
        for (const auto& r : m_.logs())
            if (r.category == "ERROR" && r.text == EvaluationFailure("0.010000") && r.status == fmi2Fatal) return true;
        return false;
    }
};

// A master in a forked child that runs to the failing step and then ends its
// process with `end`.
void ForkedMaster(DemoFailure& t, void (*end)(int)) {
    EXPECT_EXIT(
        {
            if (!static_cast<DemoStepFailure&>(t).RunToTheFailingStep()) std::_Exit(3);
            end(0);
        },
        ::testing::ExitedWithCode(0), "");
}

const AfterStepFailure kAfterStepFailure[] = {
    // The standard's call sequence after fmi2Error: no fmi2Terminate.
    {"FreeInstanceOnly",
     [](DemoFailure& t) {
         auto& s = static_cast<DemoStepFailure&>(t);
         ASSERT_TRUE(s.RunToTheFailingStep());
         s.FreeOnly();
     },
     "END term"},
    // A master that calls nothing more and ends its process at once (the
    // solver sees its channel close)...
    {"NothingAndTheProcessEndsAtOnce", [](DemoFailure& t) { ForkedMaster(t, std::_Exit); }, "END eof"},
    // ...or returns from its main with the FMU still loaded.
    {"NothingAndTheProcessReturns", [](DemoFailure& t) { ForkedMaster(t, std::exit); }, "END eof"},
};

TEST_P(DemoStepFailure, SolverEndsAndNothingIsLeft) {
    // The master's run in a forked child shares this folder and journal.
    GTEST_FLAG_SET(death_test_style, "fast");
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8#2:status=0");
    GetParam().master(*this);
    ExpectSolversEnded();
    // In this process: the instance freed, or (forked masters) never made.
    ExpectNothingLeft();
    const std::string j = journal();
    EXPECT_TRUE(Holds(j, " SEND code=8 n=9 status=0 ")) << j;
    EXPECT_TRUE(Holds(j, GetParam().end)) << j;
}

INSTANTIATE_TEST_SUITE_P(Masters, DemoStepFailure, ::testing::ValuesIn(kAfterStepFailure),
                         [](const ::testing::TestParamInfo<AfterStepFailure>& p) { return std::string(p.param.name); });

}  // namespace
