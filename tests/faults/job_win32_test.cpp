// What a Windows run starts is held in a job object: a solver that never
// opens its pipes is ended after the wait, a hung solver at the end of the
// run, and a master that is killed takes its product run or its solver
// along (the job ends its processes when its last handle closes, and only
// the master holds one). A killed master is a process of its own
// (job_master_win32.cpp), started with an environment block of its own.
#include <windows.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "child_environment.h"
#include "demo_fixture.h"

namespace fs = std::filesystem;

namespace {

const char kProduct[] = "kovra_standin";
const char kSleeping[] = "sleeping pid=";

// Looks at `done` until it holds, at most `seconds`: the processes watched
// here are no children of this one, and files give no notice.
template <class F> bool within(int seconds, F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class WindowsJobs : public demo::DemoFixture {
protected:
    void TearDown() override {
        if (master_) {
            TerminateProcess(master_, 1);
            WaitForSingleObject(master_, 10000);
            CloseHandle(master_);
        }
        DemoFixture::TearDown();
    }

    // Starts job_master on the unpacked FMU in `role`, with this process's
    // variables and those of `own` in their place.
    bool StartMaster(const std::string& role, const std::map<std::string, std::string>& own) {
        std::wstring block = testmaster::environmentBlock(own);
        std::wstring line = L"\"" + fs::path(testmaster::nativePath(JOB_MASTER)).wstring() + L"\" \"" +
                            fs::path(testmaster::nativePath(fmu())).wstring() + L"\" " +
                            fs::path(role).wstring();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, &block[0],
                            nullptr, &si, &pi))
            return false;
        CloseHandle(pi.hThread);
        master_ = pi.hProcess;
        return true;
    }

    // Kills the master as the user or a crash would: nothing of the FMU
    // runs after it. Whether it was still running until then; else its
    // exit status (which names the call that returned) in `code`.
    bool KillMaster(DWORD& code) {
        const bool running = WaitForSingleObject(master_, 0) == WAIT_TIMEOUT;
        TerminateProcess(master_, 9);
        WaitForSingleObject(master_, 10000);
        if (!running) GetExitCodeProcess(master_, &code);
        return running;
    }

    // The product's pid once its record shows it sleeping; 0 when it does
    // not within the bound.
    long SleepingProduct(const fs::path& record) const {
        long pid = 0;
        within(60, [&] {
            const std::string text = fs::exists(record) ? testmaster::readFile(record) : "";
            const std::size_t at = text.find(kSleeping);
            if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
            pid = std::stol(text.substr(at + sizeof kSleeping - 1));
            return true;
        });
        return pid;
    }

    HANDLE master_ = nullptr;
};

TEST_F(WindowsJobs, ASolverThatNeverOpensItsPipesIsGoneAfterTheWait) {
    // Long enough under load for the solver to journal its start first.
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "10");
    testmaster::setEnv("KOVRA_STANDIN_START", "delay=600000");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    EXPECT_EQ(ExitInit(), fmi2Fatal) << m_.allLogs();
    EXPECT_NE(m_.allLogs().find("Could not connect to Kovra server.  Recommended steps:"), std::string::npos)
        << m_.allLogs();
    const std::vector<Solver> solvers = Solvers();
    ASSERT_EQ(solvers.size(), 1u) << journal();
    // Ended by the failed start-up itself.
    EXPECT_FALSE(testmaster::processRunning(solvers[0].pid, demo::kSolverProgram)) << journal();
    End();
}

// The solver stops answering at a step (the third evaluation): the step
// fails at the reply limit, and the end of the run ends the solver, which
// reads nothing any more, not even the end command (a pipe holds no byte
// its reader has not taken): its own idle time-out never comes.
TEST_F(WindowsJobs, AHungSolverIsGoneAfterFreeInstance) {
    testmaster::setEnv("KOVRA_CONTROLS_RTIME", "1");
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8#3:hang");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs() << journal();
    fmi2Status status = fmi2OK;
    for (int k = 0; k < 20 && status == fmi2OK; ++k) status = Step(0.01 * k, 0.01);
    EXPECT_EQ(status, fmi2Error) << m_.allLogs();
    ASSERT_NE(journal().find("HANG code=8"), std::string::npos) << journal();
    const std::vector<Solver> solvers = Solvers();
    ASSERT_EQ(solvers.size(), 1u) << journal();
    EXPECT_TRUE(testmaster::processRunning(solvers[0].pid, demo::kSolverProgram));
    End();
    EXPECT_FALSE(testmaster::processRunning(solvers[0].pid, demo::kSolverProgram)) << journal();
    EXPECT_EQ(journal().find("END idle"), std::string::npos) << "the solver outlived the run\n" << journal();
    ExpectNothingLeft();
}

TEST_F(WindowsJobs, AMasterKilledDuringAProductRunLeavesNoProduct) {
    if (!fs::exists(resources() / "demo_car_asy.asy"))
        testmaster::writeFile(resources() / "demo_car_asy.asy", "! demo assembly\n");
    const fs::path record = dir_.path() / "record";
    // Far longer than the test may take: only the master's end can end it.
    ASSERT_TRUE(StartMaster("product", {{"KOVRA_STANDIN_RECORD", testmaster::nativePath(record)},
                                        {"KOVRA_STANDIN_SCENARIO", "sleep=600"}}));
    const long product = SleepingProduct(record);
    DWORD code = 0;
    EXPECT_TRUE(KillMaster(code)) << "the master returned first with " << code;
    ASSERT_NE(product, 0) << "the product never started";
    const bool ended = within(10, [&] { return !testmaster::processRunning(product, kProduct); });
    EXPECT_TRUE(ended) << "the product outlived its master";
    if (!ended) testmaster::endProcess(product);
}

TEST_F(WindowsJobs, AMasterKilledWhileItsSolverHangsLeavesNoSolver) {
    // No reply limit: the step waits on the solver for ever.
    ASSERT_TRUE(StartMaster("steps", {{"KOVRA_STANDIN_FAULT", "8#3:hang"}}));
    ASSERT_TRUE(within(60, [&] { return journal().find("HANG code=8") != std::string::npos; })) << journal();
    const std::vector<Solver> solvers = Solvers();
    ASSERT_EQ(solvers.size(), 1u) << journal();
    DWORD code = 0;
    EXPECT_TRUE(KillMaster(code)) << "the master returned first with " << code;
    const bool ended = within(10, [&] { return !testmaster::processRunning(solvers[0].pid, demo::kSolverProgram); });
    EXPECT_TRUE(ended) << "the solver outlived its master\n" << journal();
}

}  // namespace
