// A hung solver: alive, reading, never answering a step. With
// KOVRA_CONTROLS_RTIME set, the packed demo FMU's fmi2DoStep fails with the
// time-out text in the master's log instead of waiting for ever, and
// fmi2Terminate and fmi2FreeInstance end the run: no FIFO, no thread, and
// in pipe mode no solver process (the one the slave started is killed when
// it does not end after the terminate). The bound itself shows in the calls
// returning at all. A solver that stops answering during the start-up fails
// exit-initialization the same way. One process per scenario.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "demo_fixture.h"

namespace fs = std::filesystem;

namespace {

const char kTimedOut[] = "Timed out: no data from the peer within KOVRA_CONTROLS_RTIME = 1 seconds";

// The stand-in solver stops answering at the third evaluation (either
// simulation mode's command): exit-initialization evaluates once, the
// steps after it.
const char kHangOnSteps[] = "8#3:hang;15#3:hang";

std::string linkTarget(const fs::path& p) {
    std::error_code ec;
    fs::path t = fs::read_symlink(p, ec);
    return ec ? std::string() : t.string();
}

// Stand-in solvers that run (not zombies: those have no executable link)
// with `dir` as their working folder.
int solversIn(const fs::path& dir) {
    int found = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string exe = linkTarget(e.path() / "exe");
        if (exe.size() < 20 || exe.rfind("kovra_solver_standin") != exe.size() - 20) continue;
        if (fs::path(linkTarget(e.path() / "cwd")) == fs::weakly_canonical(dir)) ++found;
    }
    return found;
}

int threadsOfThisProcess() {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

struct Scenario {
    const char* name;
    int mode;   // 1 pipes, 2 TCP
    int scale;  // communication scale: above 1 the background thread evaluates
};
const Scenario kScenarios[] = {{"PipeScale1", 1, 1}, {"PipeScale3", 1, 3}, {"TcpScale1", 2, 1}};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class HungSolver : public demo::DemoFixture, public ::testing::WithParamInterface<Scenario> {
protected:
    // The limit and the fault; the TCP scenario's host daemon, whose solver
    // works in the folder the daemon was started in (the FMU's remote folder
    // is not on this machine): the resources. Then the instance.
    fmi2Component StartHanging(const Scenario& s, const char* fault) {
        testmaster::setEnv("KOVRA_CONTROLS_RTIME", "1");
        testmaster::setEnv("KOVRA_STANDIN_FAULT", fault);
        std::string host;
        if (s.mode == 2 && (host = StartDaemon()).empty()) return nullptr;
        // ThreadSanitizer starts a helper thread with the first thread of
        // the process: it is there before the count, and the thread that
        // made it start is gone from it. pthread_join returns once the
        // kernel has cleared the thread's id, a little before the thread
        // leaves /proc/self/task.
        pid_t helper = 0;
        std::thread([&helper] { helper = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
        const fs::path task = "/proc/self/task/" + std::to_string(helper);
        EXPECT_TRUE(testmaster::waitFor([&] { return !fs::exists(task); })) << "a joined thread is still listed";
        threadsBefore_ = threadsOfThisProcess();
        return Start(s.mode, s.scale, host);
    }

    // After the end of the run: nothing of it is left. In pipe mode that
    // includes the solver the slave started; the daemon's host owns the
    // solver it started, which is ended here with the scenario.
    void ExpectRunEnded(const Scenario& s) {
        if (s.mode == 2)
            for (const Solver& solver : Solvers()) testmaster::endProcess(solver.pid);
        ExpectNothingLeft();
        // A thread the run joined may still be listed; one left running
        // still counts after the wait.
        testmaster::waitFor([&] { return threadsOfThisProcess() == threadsBefore_; });
        EXPECT_EQ(threadsOfThisProcess(), threadsBefore_);
        if (s.mode == 1) {
            EXPECT_EQ(solversIn(resources()), 0);
        }
    }

    int threadsBefore_ = 0;
};

TEST_P(HungSolver, StepFailsWithTheTimeOutTextAndTheRunEndsCleanly) {
    const Scenario s = GetParam();
    ASSERT_NE(StartHanging(s, kHangOnSteps), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs() << journal();

    // The background thread's evaluation fails after the step that handed
    // it over: a later step reports it.
    fmi2Status status = fmi2OK;
    for (int k = 0; k < 20 && status == fmi2OK; ++k) status = Step(0.01 * k, 0.01);
    EXPECT_EQ(status, fmi2Error) << m_.allLogs();
    EXPECT_NE(m_.allLogs().find(kTimedOut), std::string::npos) << m_.allLogs();
    EXPECT_NE(m_.allLogs().find("KEI_Outputs: Kovra output evaluation failure"), std::string::npos)
        << m_.allLogs();
    EXPECT_NE(journal().find("HANG code="), std::string::npos) << journal();
    // Still there, silent: in pipe mode the end of the run has to stop it.
    EXPECT_EQ(solversIn(resources()), 1);

    End();
    ExpectRunEnded(s);
}

// The solver stops answering during the start-up (its model file command):
// exit-initialization fails with the time-out text and ends the run it began.
TEST_P(HungSolver, StartUpFailsWithTheTimeOutTextAndLeavesNothing) {
    const Scenario s = GetParam();
    ASSERT_NE(StartHanging(s, "2:hang"), nullptr) << m_.allLogs();
    // A start-up that fails is fatal to the instance, as every failed one is.
    EXPECT_EQ(ExitInit(), fmi2Fatal) << m_.allLogs();
    EXPECT_NE(m_.allLogs().find(kTimedOut), std::string::npos) << m_.allLogs();
    EXPECT_NE(journal().find("HANG code=2"), std::string::npos) << journal();
    End();
    ExpectRunEnded(s);
}

std::string scenarioName(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Transports, HungSolver, ::testing::ValuesIn(kScenarios), scenarioName);

}  // namespace
