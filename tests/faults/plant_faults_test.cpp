// Solver and channel faults end to end: demo_car.fmu under the test master on
// the stand-in installation, one process per row. A row names the stand-ins'
// knob, the mode, the call that must fail and the text the master's logger
// then holds. Every row ends the run with fmi2Terminate and fmi2FreeInstance
// and checks what is left: no solver (by the pid in its journal), no FIFO, no
// new or changed file, the environment and the master's allocator as before.
// Waits are bounded by KOVRA_CONTROLS_WTIME; ctest's time-out guards hangs.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_fixture.h"
#include "demo_platform.h"
#include "peer_process.h"

namespace fs = std::filesystem;

namespace {

enum Mode { kPipes = 1, kTcp = 2, kDirect = 3 };

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The call that must fail; kNone: the fault must not make any call fail.
// kStep is the master's second step; kSomeStep one of a dozen steps with
// the background thread, which meets the fault at a hand-over. kTerminate:
// the plant's end fails, which the solver link keeps to itself (its success
// flag is set again): fmi2Terminate returns fmi2OK and logs nothing.
enum Call { kNone, kExitInit, kStep, kSomeStep, kTerminate };

// What the row does besides the knobs.
enum Setup {
    kPlain,
    kLauncherNotExecutable,  // <inst>/ozr exists but cannot be run
    kLauncherStartsNothing,  // <inst>/ozr runs and starts no solver
    kKillBeforeStep2,        // SIGKILL the solver between the first and second step
    kKillBeforeTerminate,    // SIGKILL the solver after the last step
    kNoDaemon,               // TCP: nothing listens on the daemon's port
};

struct Row {
    const char* name;
    Mode mode;
    const char* fault;        // KOVRA_STANDIN_FAULT
    const char* start;        // KOVRA_STANDIN_START
    const char* daemonFault;  // KOVRA_STANDIN_DAEMON_FAULT
    Setup setup;
    Call fails;
    const char* text;  // held by a logger record once the call failed
    // The fault keeps the solver from ever meeting the run, so nothing of
    // the run can end it: the test does, by its pid.
    bool solverStrands = false;
    int scale = 1;  // communication_scale
};

std::ostream& operator<<(std::ostream& o, const Row& r) { return o << r.name; }

// ---- texts ----------------------------------------------------------------

const char kStartFailure[] = "  KEI_Initialize: Error in initialization.";
const char kPipeAdvice[] = "Could not connect to Kovra server.  Recommended steps:";
const char kServerUnreachable[] = "Could not connect to Kovra server.  KEI_Initialize";
const char kHostUnreachable[] =
    "Could not connect to Kovra host. Check: 1. if kovra_daemon is running on the host; 2. if the "
    "connection is blocked by the firewall.   KEI_Initialize: Error in initialization.";
const char kStepFailure[] = "Exception Captured: KEI_Outputs: Kovra output evaluation failure at time 0.010000";
const char kAnyStepFailure[] = "Exception Captured: KEI_Outputs: Kovra output evaluation failure at time ";
const char kFirstStepFailure[] =
    "Exception Captured: KEI_Outputs: Kovra output evaluation failure at time 0.000000";
const char kUpdateFailure[] = "Exception Captured: KEI_Update: Kovra results writing failure";

// The status texts of the plant protocol by the status a reply carries.
std::string statusText(int status, int code) {
    switch (status) {
    case 0: return "Internal Error during execution of command " + std::to_string(code) + ".";
    case -2: return "Interface version mismatch between Kovra client/server.";
    case -3: return "Memory allocation error in Kovra.";
    default: return "Unknown error.";
    }
}

// ---- the rows -------------------------------------------------------------

struct StatusCase {
    int code;
    const char* occurrence;  // "" every, else "#k"
    Call fails;
    const char* label;
};

// Every command the slave sends in a pipe or TCP run, and the call whose
// reply it is: 0 Init, 2 ReadKvd, 12 SetOutName, 3 SetPlantIO, 4 InitSim,
// 11 the init command and "simulate/statics", 7 the initial outputs, 8 the
// step at 0 of exit-initialization (#1) and the master's steps, 13 the
// results of the first step (#1) and of the master's second step (#3), 9 Term.
const StatusCase kStatusCases[] = {
    {0, "", kExitInit, "Init"},          {2, "", kExitInit, "ReadKvd"},
    {12, "", kExitInit, "SetOutName"},   {3, "", kExitInit, "SetPlantIO"},
    {4, "", kExitInit, "InitSim"},       {11, "#1", kExitInit, "InitCommand"},
    {11, "#2", kExitInit, "Statics"},    {7, "", kExitInit, "ICsCoSim"},
    {8, "#1", kExitInit, "FirstOutputs"}, {8, "#3", kStep, "EvalCosim"},
    {13, "#1", kExitInit, "FirstUpdate"}, {13, "#3", kStep, "Update"},
    {9, "", kTerminate, "Term"},
};

// Texts of the generated rows; a deque keeps them where they are.
const char* keep(const std::string& s) {
    static std::deque<std::string> store;
    store.push_back(s);
    return store.back().c_str();
}

// The text the logger holds after a bad status of this command.
std::string statusFailureText(const StatusCase& c, int status) {
    const std::string plant = statusText(status, c.code);
    if (c.code == 7) return "Exception Captured: Kovra IC failure " + plant + "\n";
    if (c.code == 8) return c.fails == kStep ? kStepFailure : kFirstStepFailure;
    if (c.code == 13) return kUpdateFailure;
    if (c.code == 9) return "";
    return "Exception Captured: " + plant + kStartFailure;
}

std::vector<Row> statusRows(Mode mode, const std::vector<int>& statuses) {
    std::vector<Row> rows;
    for (const StatusCase& c : kStatusCases) {
        for (int status : statuses) {
            std::string name = std::string(mode == kPipes ? "Pipes" : mode == kTcp ? "Tcp" : "Direct") +
                               c.label + "Status" + (status < 0 ? "Minus" : "") + std::to_string(std::abs(status));
            std::string fault = std::to_string(c.code) + c.occurrence + ":status=" + std::to_string(status);
            rows.push_back({keep(name), mode, keep(fault), nullptr, nullptr, kPlain, c.fails,
                            keep(statusFailureText(c, status))});
        }
    }
    return rows;
}

std::vector<Row> pipeRows() {
    std::vector<Row> rows = {
        // The solver is gone before the start-up, or never comes.
        {"PipesLauncherNotExecutable", kPipes, nullptr, nullptr, nullptr, kLauncherNotExecutable, kExitInit,
         "Exception Captured: Could not start Kovra server with this command:  "},
        {"PipesLauncherStartsNoSolver", kPipes, nullptr, nullptr, nullptr, kLauncherStartsNothing, kExitInit,
         kPipeAdvice},
        {"PipesSolverExitsBeforeOpening", kPipes, nullptr, "exit", nullptr, kPlain, kExitInit, kPipeAdvice},
        {"PipesSolverOpensLateWithinTheWait", kPipes, nullptr, "delay=500", nullptr, kPlain, kNone, ""},
        {"PipesPeerNeverOpens", kPipes, nullptr, "delay=600000", nullptr, kPlain, kExitInit, kPipeAdvice, true},
        // The solver dies during the start-up, mid-run and at the end.
        {"PipesSolverDiesOnInit", kPipes, "0:die", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"PipesSolverDiesOnSetPlantIO", kPipes, "3:die", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"PipesSolverDiesOnInitCommand", kPipes, "11:die", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"PipesSolverDiesOnInitialOutputs", kPipes, "7:die", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: KEI_InitializeConditions: Kovra IC failure\n"},
        {"PipesSolverKilledBetweenSteps", kPipes, nullptr, nullptr, nullptr, kKillBeforeStep2, kStep, kStepFailure},
        {"PipesThreadedSolverKilledBetweenSteps", kPipes, nullptr, nullptr, nullptr, kKillBeforeStep2, kSomeStep,
         kAnyStepFailure, false, 3},
        {"PipesThreadedStepStatus0", kPipes, "8#3:status=0", nullptr, nullptr, kPlain, kSomeStep, kAnyStepFailure,
         false, 3},
        {"PipesThreadedSolverDiesMidStep", kPipes, "8#3:die", nullptr, nullptr, kPlain, kSomeStep, kAnyStepFailure,
         false, 3},
        {"PipesThreadedSolverKilledBeforeTerminate", kPipes, nullptr, nullptr, nullptr, kKillBeforeTerminate,
         kTerminate, "", false, 3},
        {"PipesSolverDiesMidStep", kPipes, "8#3:die", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"PipesSolverKilledBeforeTerminate", kPipes, nullptr, nullptr, nullptr, kKillBeforeTerminate, kTerminate,
         ""},
        {"PipesSolverDiesOnTerminate", kPipes, "9:die", nullptr, nullptr, kPlain, kTerminate, ""},
        // Replies cut short or with a wrong n.
        {"PipesStepReplyCutShort", kPipes, "8#3:short=3", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"PipesInitialOutputsCutShort", kPipes, "7:short=0", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: KEI_InitializeConditions: Kovra IC failure\n"},
        {"PipesStepReplyInPieces", kPipes, "8#3:split=5", nullptr, nullptr, kPlain, kNone, ""},
        {"PipesSlowStepReplyStillArrives", kPipes, "8#3:delay=300", nullptr, nullptr, kPlain, kNone, ""},
        {"PipesStepReplyAnnouncesMore", kPipes, "8#3:nreply=100", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"PipesStepReplyWithoutData", kPipes, "8#3:nreply=1", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"PipesStepReplyNegativeN", kPipes, "8#3:nreply=-7", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"PipesStepReplyWithExtraData", kPipes, "8#3:extra=8", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"PipesInitialOutputsNegativeN", kPipes, "7:nreply=-100", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: Kovra IC failure Malformed reply to command 7: -100 bytes announced, 9 expected.\n"},
        {"PipesStepReplyHugeN", kPipes, "8#3:nreply=2000000000", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"PipesInitialOutputsInPieces", kPipes, "7:split=5", nullptr, nullptr, kPlain, kNone, ""},
        {"PipesInitialOutputsWrongN", kPipes, "7:nreply=1000", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: Kovra IC failure Malformed reply to command 7: 1000 bytes announced, 9 expected.\n"},
        {"PipesInitReplyWithExtraData", kPipes, "0:extra=8", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: Malformed reply to command 0: 9 bytes announced, 1 expected.  KEI_Initialize"},
        {"PipesSetOutNameReplyWrongN", kPipes, "12:nreply=5", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: Malformed reply to command 12: 5 bytes announced, 1 expected.  KEI_Initialize"},
        {"PipesTermReplyWrongN", kPipes, "9:nreply=5", nullptr, nullptr, kPlain, kTerminate, ""},
    };
    for (const Row& r : statusRows(kPipes, {0, -2, -3, 7})) rows.push_back(r);
    return rows;
}

// Every good TCP start-up waits 5 s, every failed connect 1 s: a few rows.
std::vector<Row> tcpRows() {
    return {
        {"TcpDaemonRefuses", kTcp, nullptr, nullptr, nullptr, kNoDaemon, kExitInit, kHostUnreachable},
        {"TcpDaemonClosesAfterLetter", kTcp, nullptr, nullptr, "close-after-letter", kPlain, kExitInit,
         kHostUnreachable},
        {"TcpDaemonClosesBeforePort", kTcp, nullptr, nullptr, "close-before-port", kPlain, kExitInit,
         kHostUnreachable},
        {"TcpDaemonSendsLettersForPort", kTcp, nullptr, nullptr, "port=abcde", kPlain, kExitInit,
         kHostUnreachable},
        {"TcpDaemonSendsPortZero", kTcp, nullptr, nullptr, "port=00000", kPlain, kExitInit, kHostUnreachable},
        {"TcpDaemonSilent", kTcp, nullptr, nullptr, "silent", kPlain, kExitInit, kHostUnreachable},
        {"TcpDaemonSendsDeadPort", kTcp, nullptr, nullptr, "dead-port", kPlain, kExitInit, kServerUnreachable},
        {"TcpDaemonSolverTooSlow", kTcp, nullptr, nullptr, "slow-solver=8000", kPlain, kExitInit, kHostUnreachable,
         true},
        {"TcpSlowSolverWithinTheWait", kTcp, nullptr, nullptr, "slow-solver=1000", kPlain, kNone, ""},
        {"TcpSolverExitsBeforeListening", kTcp, nullptr, "exit", nullptr, kPlain, kExitInit, kHostUnreachable},
        {"TcpSolverDiesOnInit", kTcp, "0:die", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"TcpSolverKilledBetweenSteps", kTcp, nullptr, nullptr, nullptr, kKillBeforeStep2, kStep, kStepFailure},
        {"TcpInitStatusMinus2", kTcp, "0:status=-2", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: Interface version mismatch between Kovra client/server.  KEI_Initialize"},
        {"TcpPeerResetsOnSetPlantIO", kTcp, "3:reset", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"TcpSolverKilledBeforeTerminate", kTcp, nullptr, nullptr, nullptr, kKillBeforeTerminate, kTerminate, ""},
        {"TcpPeerResetsMidStep", kTcp, "8#3:reset", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"TcpStepReplyCutShort", kTcp, "8#3:short=3", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"TcpStepReplyWrongN", kTcp, "8#3:nreply=100", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"TcpStepStatus0", kTcp, "8#3:status=0", nullptr, nullptr, kPlain, kStep, kStepFailure},
        {"TcpSolverResetsOnTerminate", kTcp, "9:reset", nullptr, nullptr, kPlain, kTerminate, ""},
    };
}

// The plant library's calls return 0; its texts are none of the client's.
std::vector<Row> directRows() {
    return {
        {"DirectInitFails", kDirect, "0:status=0", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: Could not initialize tarvex library  KEI_Initialize"},
        {"DirectReadKvdFails", kDirect, "2:status=0", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"DirectSetOutNameFails", kDirect, "12:status=0", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"DirectSetPlantIOFails", kDirect, "3:status=0", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"DirectInitSimFails", kDirect, "4:status=0", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"DirectInitCommandFails", kDirect, "11#1:status=0", nullptr, nullptr, kPlain, kExitInit, kStartFailure},
        {"DirectInitialOutputsFail", kDirect, "7:status=0", nullptr, nullptr, kPlain, kExitInit,
         "Exception Captured: KEI_InitializeConditions: Kovra IC failure\n"},
        {"DirectFirstOutputsFail", kDirect, "8#1:status=0", nullptr, nullptr, kPlain, kExitInit, kFirstStepFailure},
        {"DirectStepFails", kDirect, "8#3:status=0", nullptr, nullptr, kPlain, kStep, kStepFailure},
        // The results are not written in a direct run by default, and the
        // result of writing them is not examined.
        {"DirectUpdateFailsUnseen", kDirect, "13:status=0", nullptr, nullptr, kPlain, kNone, ""},
        {"DirectTermFails", kDirect, "9:status=0", nullptr, nullptr, kPlain, kTerminate, ""},
    };
}

// ---- processes by the pids of their journal -------------------------------

// The solver processes the run started: each journals a START line, or a
// START-FAULT line before it would open its channel.
std::set<int> solverPids(const std::string& journal) {
    std::set<int> pids;
    for (const demo::JournalLine& l : demo::journalLines(journal))
        if (l.text.rfind("START ", 0) == 0 || l.text.rfind("START-FAULT ", 0) == 0) pids.insert(l.pid);
    return pids;
}

// ---- files and environment ------------------------------------------------

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> out;
    for (const std::string& text : demo::environmentTexts()) {
        const std::size_t eq = text.find('=');
        if (eq != std::string::npos && eq > 0) out[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return out;
}

// Every regular file under a folder with its content, and every other entry
// (FIFOs, folders) with its kind.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), root).string();
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_regular_file(st))
            out[name] = testmaster::readFile(it->path());
        else
            out[name] = fs::is_directory(st) ? "<folder>" : "<not a regular file>";
    }
    return out;
}

// The names that differ between two listings: "+name", "-name", "~name".
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& e : after) {
        auto was = before.find(e.first);
        if (was == before.end()) out += "+" + e.first + " ";
        else if (was->second != e.second) out += "~" + e.first + " ";
    }
    for (const auto& e : before)
        if (!after.count(e.first)) out += "-" + e.first + " ";
    return out;
}

// The parameter-setting run leaves its script and the script's log in the
// resources by design, and every exit-initialization the lock file that
// processes sharing the folder take turns on.
const char* const kBatchScript[] = {"demo_car_fmu_param.cmd", "demo_car_fmu_param.cmd.log",
                                    "kovra_model_files.lock"};

// The TCP classes append each failure to their log in the working folder.
const char kTcpErrorLog[] = "QEL_TCPErrorLog.txt";

// What a plant run leaves in the environment for the rest of the process by
// design: the solver selection and model name of every start-up, the plant's
// last failure text, and the direct mode's installation settings.
const std::set<std::string> kRunVariables = {
    "QEL_CONTROLS_SOLVER_SELECT", "EXENAME", "ERROR_MSG_CTRL", "OZR_CPU", "topdir", "PATH", "OZR_USER_ENV",
    "OZR_KOVRA_TARVEX_APPLICATION", "OZR_KOVRA_MSGS", "OZR_KOVRA_HELP", "OZR_PLENK_MESSAGES",
    "OZR_KOVRA_NOMSGFILE", "QEL_KOVRA_NAME", "OZR_PRODUCT_NAME", "OZR_BRENN", "OZR_BRENN_SRC",
    "OZR_SOLVER_USER_LIB"};

// ---- the fixture ----------------------------------------------------------

class PlantFault : public demo::DemoFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        DemoFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Under Wine the interpreter, the batch launcher and the solver
        // each take a Wine start, which under load passes 2 s.
        testmaster::setEnv("KOVRA_CONTROLS_WTIME", kWindows ? "8" : "2");
        for (const char* v : {"KOVRA_STANDIN_FAULT", "KOVRA_STANDIN_START", "KOVRA_STANDIN_DAEMON_FAULT",
                              "MANUAL_START", "QEL_KOVRA_REAL_TIME", "DEBUG_CONTROLS"})
            testmaster::setEnv(v, nullptr);
        // The run's own working folder: what it writes there is seen.
        work_ = dir_.path() / "work";
        fs::create_directories(work_);
        previous_ = fs::current_path();
        fs::current_path(work_);
    }

    void TearDown() override {
        DemoFixture::TearDown();
        if (!previous_.empty()) fs::current_path(previous_);
    }

    // An installation holding only a launcher of the given text and mode.
    void UseInstallationWithLauncher(const std::string& script, fs::perms mode) {
        const fs::path inst = dir_.path() / "inst";
        fs::create_directories(inst);
        testmaster::writeFile(inst / "ozr", script);
        fs::permissions(inst / "ozr", mode);
        testmaster::setEnv("KOVRA_PATH_FOR_FMU", inst.string().c_str());
    }

    void KillSolver() {
        for (int pid : solverPids(journal())) {
            testmaster::endProcess(pid);
            while (testmaster::processAlive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string LogsSince(std::size_t from) const {
        std::string all;
        for (std::size_t i = from; i < m_.logs().size(); ++i) all += m_.logs()[i].text + "\n";
        return all;
    }

    fs::path work_, previous_;
};

TEST_P(PlantFault, TheCallFailsWithItsTextAndTheRunLeavesNothing) {
    const Row& row = GetParam();
    std::string why;
    if (row.mode == kDirect && !testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) GTEST_SKIP() << why;
    if (kWindows && row.mode == kTcp) GTEST_SKIP() << "no stand-in daemon in the Windows build";
    if (kWindows && (row.setup == kLauncherNotExecutable || row.setup == kLauncherStartsNothing))
        GTEST_SKIP() << "the launcher rows write a shell-script launcher";

    testmaster::setEnv("KOVRA_STANDIN_FAULT", row.fault);
    testmaster::setEnv("KOVRA_STANDIN_START", row.start);
    if (row.setup == kLauncherNotExecutable)
        UseInstallationWithLauncher("#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
    if (row.setup == kLauncherStartsNothing) UseInstallationWithLauncher("#!/bin/sh\nexit 0\n", fs::perms::owner_all);
    std::string host;
    if (row.mode == kTcp) {
        host = row.setup == kNoDaemon ? "127.0.0.1:" + std::to_string(channeltest::freeLoopbackPort())
                                      : StartDaemon(row.daemonFault);
        ASSERT_FALSE(host.empty() || host == "127.0.0.1:0");
    }

    const auto resourcesBefore = contents(resources());
    const auto workBefore = contents(work_);
    const auto environmentBefore = environment();

    // The run, its standard streams kept apart from the checks.
    fmi2Status exitStatus = fmi2OK, terminateStatus = fmi2OK, freed = fmi2OK;
    std::vector<fmi2Status> steps;
    std::string failedLogs, streams;
    bool started = false;
    {
        testmaster::CaptureFd out(1), err(2);
        if (Start(row.mode, row.scale, host)) {
            started = true;
            std::size_t mark = m_.logs().size();
            exitStatus = ExitInit();
            if (row.fails == kExitInit) failedLogs = LogsSince(mark);
            if (exitStatus == fmi2OK) {
                const int count = row.fails == kSomeStep ? 12 : 3;
                for (int k = 0; k < count; ++k) {
                    if (row.setup == kKillBeforeStep2 && k == 1) KillSolver();
                    mark = m_.logs().size();
                    steps.push_back(Step(0.01 * k, 0.01));
                    if (steps.back() != fmi2OK) {
                        if (row.fails == kStep || row.fails == kSomeStep) failedLogs = LogsSince(mark);
                        break;
                    }
                }
            }
            if (row.setup == kKillBeforeTerminate) KillSolver();
            mark = m_.logs().size();
            terminateStatus = fn<fmi2TerminateTYPE>("fmi2Terminate")(c_);
            if (row.fails == kTerminate) failedLogs = LogsSince(mark);
            fn<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c_);
            c_ = nullptr;
        }
        streams = "stdout:\n" + out.finish() + "stderr:\n" + err.finish();
    }
    ASSERT_TRUE(started) << m_.allLogs();
    const std::string context = "logger:\n" + m_.allLogs() + streams + "journal:\n" + journal();

    // The call that must fail fails, with its text; the others succeed.
    if (row.fails == kExitInit) {
        EXPECT_NE(exitStatus, fmi2OK) << context;
        EXPECT_TRUE(steps.empty());
    } else {
        EXPECT_EQ(exitStatus, fmi2OK) << context;
        const bool stepFails = row.fails == kStep || row.fails == kSomeStep;
        if (row.fails == kSomeStep) {
            ASSERT_FALSE(steps.empty()) << context;
        } else {
            ASSERT_EQ(steps.size(), row.fails == kStep ? 2u : 3u) << context;
        }
        for (std::size_t k = 0; k + 1 < steps.size(); ++k) EXPECT_EQ(steps[k], fmi2OK) << context;
        EXPECT_EQ(steps.back(), stepFails ? fmi2Error : fmi2OK) << context;
    }
    EXPECT_EQ(terminateStatus, fmi2OK) << context;
    if (row.fails != kNone && row.text[0]) {
        EXPECT_NE(failedLogs.find(row.text), std::string::npos)
            << "expected in the logger: " << row.text << "\n" << context;
    }
    if (row.fails == kTerminate) {
        EXPECT_EQ(failedLogs, "") << context;
    }
    if (row.fails == kNone) {
        EXPECT_EQ(m_.allLogs().find("Exception Captured"), std::string::npos) << context;
    }

    // No process: every solver the run started ends with the run (a solver
    // the run never met is ended here); none ends by its idle time-out.
    const std::set<int> pids = solverPids(journal());
    if (row.mode != kDirect && row.setup != kLauncherNotExecutable && row.setup != kLauncherStartsNothing &&
        row.setup != kNoDaemon && !row.daemonFault) {
        EXPECT_FALSE(pids.empty()) << context;
    }
    for (int pid : pids) {
        if (row.solverStrands) testmaster::endProcess(pid);
        while (testmaster::processAlive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string ended = journal();
    for (const demo::JournalLine& l : demo::journalLines(ended)) {
        if (!pids.count(l.pid)) continue;
        EXPECT_NE(l.text, "END idle") << "the solver outlived the run\n" << context;
    }

    // No FIFO, no new or changed file; the model files as they were.
    EXPECT_TRUE(Pipes().empty()) << context;
    auto resourcesAfter = contents(resources());
    for (const char* name : kBatchScript)
        if (!resourcesBefore.count(name)) resourcesAfter.erase(name);
    EXPECT_EQ(differences(resourcesBefore, resourcesAfter), "") << context;
    auto workAfter = contents(work_);
    if (row.mode == kTcp) workAfter.erase(kTcpErrorLog);
    EXPECT_EQ(differences(workBefore, workAfter), "") << context;
    if (row.mode == kDirect) {
        EXPECT_FALSE(fs::exists("/etc/ld.so.conf.d/kovra-x86_64.conf"));
    }

    // The environment as it was but for what a run leaves by design.
    const auto environmentAfter = environment();
    for (const auto& v : environmentAfter) {
        if (kRunVariables.count(v.first)) continue;
        auto was = environmentBefore.find(v.first);
        EXPECT_TRUE(was != environmentBefore.end() && was->second == v.second) << "left set: " << v.first;
    }
    for (const auto& v : environmentBefore) {
        if (kRunVariables.count(v.first)) continue;
        EXPECT_EQ(environmentAfter.count(v.first), 1u) << "removed: " << v.first;
    }

    // The master's memory all given back.
    EXPECT_EQ(testmaster::Allocations::live(), 0u);
    EXPECT_EQ(testmaster::Allocations::badFrees(), 0u);
    (void)freed;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Pipes, PlantFault, ::testing::ValuesIn(pipeRows()), rowName);
INSTANTIATE_TEST_SUITE_P(Tcp, PlantFault, ::testing::ValuesIn(tcpRows()), rowName);
INSTANTIATE_TEST_SUITE_P(Direct, PlantFault, ::testing::ValuesIn(directRows()), rowName);

}  // namespace
