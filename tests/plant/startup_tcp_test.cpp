// Start-up in TCP mode: the host daemon stand-in on a free loopback port
// starts the solver; each daemon fault ends the start-up at its step. Every
// good start waits the 5 seconds after the hand-shake, so they are few.
#include <chrono>
#include <cstdlib>
#include <string>

#include "standin_daemon.h"
#include "startup_scene.h"

using namespace startup;

namespace {

class TcpStartup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MANUAL_START", "SHOW_CMD_WINDOW", "QEL_KOVRA_REAL_TIME",
                              "KOVRA_CONTROLS_WTIME", "QEL_KOVRA_THREAD_AFFINITY_SET0",
                              "QEL_KOVRA_THREAD_AFFINITY_SET1", "OZR_KOVRA_FORCE_NTHREAD"})
            unsetenv(v);
        setenv("KOVRA_STANDIN_IDLE_TIMEOUT", "30", 1);
        // The solver's folder on the host holds the model; the caller's does not.
        remote = scene.dir() / "remote";
        fs::create_directories(remote);
        touch(remote / "m.kvd");
        // Start-up runs in TCP mode (mode 2); inst points at a folder that does not exist, so the
        // start-up cannot depend on the installation path in this mode.
        run.inst = "/nowhere";  // TCP mode has no launcher of its own
        run.mode = 2;
        // workDir is a fixture member because run.workDir keeps only the raw pointer; a string
        // local to SetUp would leave that pointer dangling once SetUp returned.
        workDir = remote.string();
        run.workDir = workDir.c_str();
    }
    void useDaemon(const planttest::Daemon& d) {
        host = "127.0.0.1:" + std::to_string(d.port());
        run.host = host.c_str();
    }
    fs::path journalFile() const { return scene.dir() / "journal.txt"; }

    planttest::Scene scene;
    StartUp run;
    fs::path remote;
    std::string host, workDir;
};

// After a good start, the journal must show exactly one letter "C" from the daemon, the two
// variables in the order they were set, the working folder, and a single solver start whose tag is
// the one the daemon's command carried after -p.
TEST_F(TcpStartup, TheDaemonStartsTheSolverWhichTheRunThenReaches) {
    planttest::Daemon d;
    ASSERT_GT(d.port(), 0);
    useDaemon(d);
    setenv("QEL_KOVRA_REAL_TIME", "ON", 1);
    setenv("OZR_KOVRA_FORCE_NTHREAD", "2", 1);
    // failed starts at 1, so passing the assertion proves that KEI_Exception wrote 0 rather than
    // leaving the value untouched.
    int failed = 1;
    ASSERT_EQ(run.quietly(&failed), "");
    ASSERT_EQ(failed, 0);

    auto letters = journal(journalFile(), "DAEMON LETTER");
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0].text, "DAEMON LETTER C");
    std::vector<std::string> assigned;
    for (const Entry& e : journal(journalFile(), "DAEMON ASSIGN ")) assigned.push_back(e.text);
    // The vector comparison is order-sensitive, so the two ASSIGN lines must appear in exactly
    // this order.
    EXPECT_EQ(assigned, (std::vector<std::string>{"DAEMON ASSIGN QEL_KOVRA_REAL_TIME=ON",
                                                  "DAEMON ASSIGN OZR_KOVRA_FORCE_NTHREAD=2"}));
    EXPECT_EQ(journal(journalFile(), "DAEMON DIR ")[0].text, "DAEMON DIR " + workDir);
    auto commands = journal(journalFile(), "DAEMON COMMAND ");
    ASSERT_EQ(commands.size(), 1u);
    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 1u);
    const std::string tag = field(starts[0].text, "tag");
    EXPECT_EQ(commands[0].text, "DAEMON COMMAND controls ru-ss -p " + tag + " exit > /dev/null");
    EXPECT_EQ(field(starts[0].text, "transport"), "tcp");
    EXPECT_EQ(field(starts[0].text, "cwd"), workDir);

    EXPECT_DOUBLE_EQ(evaluate(0.5, {1, 2}), 105.5);
    // "ON": real time, no results.
    KEI_Update();
    // journal re-reads the whole file on each call, so this check sees any line the solver wrote
    // during KEI_Update.
    EXPECT_TRUE(journal(journalFile(), "CMD UpdateOutput").empty());
    KEI_Terminate();
    EXPECT_EQ(exceptionText(&failed), "");
    // The solver may write its end line only after KEI_Terminate returns, so the journal is polled
    // every 20 ms for up to 20 seconds instead of being read once.
    EXPECT_TRUE(waitFor([&] { return !journal(journalFile(), "END term").empty(); }));
}

TEST_F(TcpStartup, NoDaemonOnThePortFailsAtOnce) {
    // Nothing listens on port 1 of the loopback.
    host = "127.0.0.1:1";
    run.host = host.c_str();
    // Both streams are captured only to keep the failed start-up's printing out of the test
    // output; only the KEI_Exception text is checked.
    testmaster::CaptureFd out(1);
    testmaster::CaptureFd err(2);
    run.initialize();
    err.finish();
    out.finish();
    EXPECT_EQ(exceptionText(),
              "Could not connect to Kovra host. Check: 1. if kovra_daemon is running on the host; "
              "2. if the connection is blocked by the firewall.   KEI_Initialize: Error in "
              "initialization.");
}

// name becomes the instance's test-name suffix, host is the full address handed to the start-up,
// and port is the part after the colon that the message quotes.
struct PortCase {
    const char* name;
    const char* host;
    const char* port;  // as the text names it
};

class TcpStartupPorts : public TcpStartup, public ::testing::WithParamInterface<PortCase> {};

// No daemon is started. Without the range check, the attempt would fail with the connect text
// instead, so this shows that the port is checked before any connection is made.
TEST_P(TcpStartupPorts, APortOutsideItsRangeIsRefused) {
    run.host = GetParam().host;
    EXPECT_EQ(run.quietly(), std::string("Could not connect to Kovra host: the port \"") +
                                 GetParam().port +
                                 "\" is not a number from 1 to 65535.  KEI_Initialize: Error "
                                 "in initialization.");
}

// A port is refused above 65535, below 1, when empty, or with trailing letters. The long case
// shows that the message quotes the text unchanged, leading zeros and all.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpStartupPorts,
    ::testing::Values(PortCase{"TooLarge", "127.0.0.1:70000", "70000"},
                      PortCase{"Zero", "127.0.0.1:0", "0"}, PortCase{"Empty", "127.0.0.1:", ""},
                      PortCase{"Letters", "127.0.0.1:30x", "30x"},
                      PortCase{"Long", "127.0.0.1:000000000030001x", "000000000030001x"}),
    [](const ::testing::TestParamInfo<PortCase>& p) { return p.param.name; });

// The working folder is set to an empty string rather than nullptr. The absence of any DAEMON
// LETTER line shows that the check happens before the daemon is contacted.
TEST_F(TcpStartup, AnEmptyWorkingFolderIsRefusedBeforeTheDaemonIsAsked) {
    planttest::Daemon d;
    useDaemon(d);
    run.workDir = "";
    EXPECT_EQ(run.quietly(),
              "Could not start Kovra server on the Kovra host: the working directory is empty.  "
              "KEI_Initialize: Error in initialization.");
    EXPECT_TRUE(journal(journalFile(), "DAEMON LETTER").empty());
}

struct FaultCase {
    const char* name;
    const char* fault;
    const char* text;  // before the suffix of KEI_Initialize
};

class TcpStartupDaemonFaults : public TcpStartup,
                               public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TcpStartupDaemonFaults, EndTheStartUpAtOnceWithTheirText) {
    setenv("KOVRA_CONTROLS_WTIME", "2", 1);
    planttest::Daemon d(GetParam().fault);
    ASSERT_GT(d.port(), 0);
    useDaemon(d);
    testmaster::CaptureFd out(1);
    testmaster::CaptureFd err(2);
    // Only initialize is timed. A fault that reached the 5-second wait after the hand-shake would
    // exceed the 4-second bound.
    const auto begun = std::chrono::steady_clock::now();
    run.initialize();
    const auto took = std::chrono::steady_clock::now() - begun;
    err.finish();
    const std::string printed = out.finish();
    EXPECT_EQ(exceptionText(),
              std::string(GetParam().text) + "  KEI_Initialize: Error in initialization.");
    // No wait for a solver, no tries at a port the daemon did not give.
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(printed.find("Waiting for server to start."), std::string::npos) << printed;
    EXPECT_TRUE(journal(journalFile(), "START ").empty());
}

// The text ends with a blank, and the test appends two more, which gives the three spaces before
// "KEI_Initialize" seen in NoDaemonOnThePortFailsAtOnce.
constexpr char kHostText[] =
    "Could not connect to Kovra host. Check: 1. if kovra_daemon is running on the host; 2. if "
    "the connection is blocked by the firewall. ";

// A closed socket before or after the letter, a malformed or short port reply, and silence all end
// the start-up with the same host text.
INSTANTIATE_TEST_SUITE_P(
    Faults, TcpStartupDaemonFaults,
    ::testing::Values(FaultCase{"CloseAfterLetter", "close-after-letter", kHostText},
                      FaultCase{"CloseBeforePort", "close-before-port", kHostText},
                      FaultCase{"PortLetters", "port=abcde", kHostText},
                      FaultCase{"PortZero", "port=00000", kHostText},
                      FaultCase{"PortShort", "port=123", kHostText},
                      FaultCase{"Silent", "silent", kHostText}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

// In this case the daemon does give a port, so unlike the faults above the start-up goes on to try
// the solver; the printed "Try number 2" shows that at least two tries were made.
TEST_F(TcpStartup, ADeadPortFromTheDaemonEndsAfterTheCountedTries) {
    setenv("KOVRA_CONTROLS_WTIME", "2", 1);
    planttest::Daemon d("dead-port");
    useDaemon(d);
    testmaster::CaptureFd out(1);
    testmaster::CaptureFd err(2);
    run.initialize();
    err.finish();
    const std::string printed = out.finish();
    EXPECT_EQ(exceptionText(),
              "Could not connect to Kovra server.  KEI_Initialize: Error in initialization.");
    EXPECT_NE(printed.find("Waiting for server to start. Try number 2\n"), std::string::npos)
        << printed;
}

}  // namespace
