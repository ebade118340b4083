// The stand-in host daemon: the TCP start-up hand-shake, the solver it
// starts with the forwarded environment, and its faults. The test speaks the
// hand-shake with plain sockets (the client side is the launcher's).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plant_test_util.h"
#include "standin_daemon.h"

using namespace planttest;

namespace {

int connectTo(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Up to `count` bytes within `ms`; what arrived.
std::string receive(int s, std::size_t count, int ms = 10000) {
    // The timeout applies to each wait, not to the whole call; it stops early on a timeout, a
    // closed socket or an error, and never reads past count.
    std::string got;
    while (got.size() < count) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char b[64];
        ssize_t n = recv(s, b, std::min(sizeof b, count - got.size()), 0);
        if (n <= 0) break;
        got.append(b, static_cast<std::size_t>(n));
    }
    return got;
}

// One hand-shake message and its acknowledgement byte.
std::string step(int s, const std::string& text, int ms = 10000) {
    // MSG_NOSIGNAL keeps a daemon that has already closed from raising SIGPIPE in the test.
    send(s, text.data(), text.size(), MSG_NOSIGNAL);
    return receive(s, 1, ms);
}

// A header-only request and its 17-byte reply, by hand.
std::string exchange(int s, int code, const std::string& payload) {
    // Builds a 16-byte header with the code in byte 8 and the payload length in byte 12 (one byte,
    // so at most 255), followed by the payload; the reply is 17 bytes.
    std::string f(16, '\0');
    f[8] = static_cast<char>(code);
    f[12] = static_cast<char>(payload.size());
    f += payload;
    send(s, f.data(), f.size(), MSG_NOSIGNAL);
    return receive(s, 17);
}

}  // namespace

// The daemon's own settings stay with it: the solver reports its port to the
// daemon alone, and the daemon's port file keeps the daemon's port.
TEST(StandinDaemon, HandShakeStartsTheSolverWithTheForwardedEnvironment) {
    // The port file setting is set only while the daemon is being created and removed once it has
    // started.
    Scene scene;
    testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "20");
    const std::string portFile = (scene.dir() / "daemon.port").string();
    testmaster::setEnv("KOVRA_STANDIN_PORT_FILE", portFile.c_str());
    Daemon d;
    testmaster::setEnv("KOVRA_STANDIN_PORT_FILE", nullptr);
    ASSERT_GT(d.port(), 0);
    int s = connectTo(d.port());
    ASSERT_GE(s, 0);
    // Each hand-shake step (the letter, an assignment and the directory) is acknowledged by a
    // single byte of value 1.
    EXPECT_EQ(step(s, "C"), std::string(1, '\1'));
    EXPECT_EQ(step(s, "QEL_KOVRA_REAL_TIME=RESULTSON"), std::string(1, '\1'));
    EXPECT_EQ(step(s, scene.dir().string()), std::string(1, '\1'));
    std::string cmd = "controls ru-us my_exe -p 1234383 exit > /dev/null";
    send(s, cmd.data(), cmd.size(), MSG_NOSIGNAL);
    // The command is answered with five digits, the port of the solver the daemon started.
    std::string digits = receive(s, 5);
    close(s);
    ASSERT_EQ(digits.size(), 5u);
    int solver = connectTo(std::stoi(digits));
    ASSERT_GE(solver, 0);
    // A request with code 0 and one zero byte; byte 16 of the reply must be 1.
    std::string reply = exchange(solver, 0, std::string(1, '\0'));
    ASSERT_EQ(reply.size(), 17u);
    EXPECT_EQ(reply[16], 1);
    // Once the solver answers, it has reported its port wherever it would.
    EXPECT_EQ(testmaster::readFile(portFile), std::to_string(d.port()) + "\n");
    // A request with code 9 is sent before closing; its reply is not checked.
    exchange(solver, 9, "");
    close(solver);

    std::vector<std::string> daemon = scene.journal("DAEMON");
    // Entries 1 to 4 follow the hand-shake in order, so the journal must hold at least that many.
    ASSERT_GE(daemon.size(), 7u);
    EXPECT_EQ(daemon[1], "DAEMON LETTER C");
    EXPECT_EQ(daemon[2], "DAEMON ASSIGN QEL_KOVRA_REAL_TIME=RESULTSON");
    EXPECT_EQ(daemon[3], "DAEMON DIR " + scene.dir().string());
    EXPECT_EQ(daemon[4], "DAEMON COMMAND " + cmd);
    std::vector<std::string> start = scene.journal("START argv=");
    ASSERT_EQ(start.size(), 1u);
    // The solver's arguments are joined by '|', with "-c" in front of the command.
    EXPECT_NE(start[0].find("argv=-c|controls|ru-us|my_exe|-p|1234383|exit "), std::string::npos);
    EXPECT_NE(start[0].find(" transport=tcp "), std::string::npos);
    EXPECT_NE(start[0].find(" exe=my_exe "), std::string::npos);
    // QEL_CONTROLS_SOLVER_SELECT=CXX appears even though the hand-shake never sent it.
    EXPECT_NE(start[0].find("env.QEL_CONTROLS_SOLVER_SELECT=CXX "), std::string::npos);
    EXPECT_NE(start[0].find("env.QEL_KOVRA_REAL_TIME=RESULTSON"), std::string::npos);
    EXPECT_NE(start[0].find("cwd=" + scene.dir().string() + " "), std::string::npos);
}

// The solvers' idle time does not end the daemon; its own does.
TEST(StandinDaemon, EndsAfterItsOwnIdleTimeNotTheSolvers) {
    Scene scene;
    // A 1-second solver idle time must not end the daemon within 2.5 s; the second daemon, with
    // its own idle time of 1, must end within 5 s.
    testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "1");
    {
        Daemon d;
        ASSERT_GT(d.port(), 0);
        EXPECT_FALSE(d.endsWithin(2500));
    }
    testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "60");
    testmaster::setEnv("KOVRA_STANDIN_DAEMON_IDLE_TIMEOUT", "1");
    Daemon d;
    testmaster::setEnv("KOVRA_STANDIN_DAEMON_IDLE_TIMEOUT", nullptr);
    ASSERT_GT(d.port(), 0);
    EXPECT_TRUE(d.endsWithin(5000));
}

struct DaemonFault {
    const char* knob;
    const char* reply;  // what the port step gives; "" nothing
    // Values 0 to 2, counting which of the two steps were acknowledged.
    int acks;           // acknowledgements before the port step
};
void PrintTo(const DaemonFault& f, std::ostream* os) { *os << f.knob; }

class StandinDaemonFaults : public ::testing::TestWithParam<DaemonFault> {};

TEST_P(StandinDaemonFaults, FaultShowsAtItsStep) {
    Scene scene;
    Daemon d(GetParam().knob);
    int s = connectTo(d.port());
    ASSERT_GE(s, 0);
    int acks = 0;
    // Only a letter and a directory are sent, each given 1 s for its acknowledgement.
    for (const char* text : {"F", "/nowhere"})
        if (step(s, text, 1000).size() == 1) ++acks;
    EXPECT_EQ(acks, GetParam().acks);
    std::string cmd = "controls ru-ss -p 1 exit";
    send(s, cmd.data(), cmd.size(), MSG_NOSIGNAL);
    std::string got = receive(s, 5, 2000);
    close(s);
    // "dead" means five digits came back but nothing listens on that port.
    if (std::string(GetParam().reply) == "dead") {
        ASSERT_EQ(got.size(), 5u);
        EXPECT_LT(connectTo(std::stoi(got)), 0);
    } else {
        EXPECT_EQ(got, GetParam().reply);
    }
}

// close-after-letter acknowledges only the letter, silent acknowledges nothing, and the port
// faults acknowledge both steps.
INSTANTIATE_TEST_SUITE_P(Knobs, StandinDaemonFaults,
                         ::testing::Values(DaemonFault{"close-after-letter", "", 1},
                                           DaemonFault{"close-before-port", "", 2},
                                           DaemonFault{"port=abcde", "abcde", 2},
                                           DaemonFault{"port=00000", "00000", 2},
                                           DaemonFault{"dead-port", "dead", 2},
                                           DaemonFault{"silent", "", 0}),
                         [](const ::testing::TestParamInfo<DaemonFault>& i) {
                             std::string n;
                             for (const char* p = i.param.knob; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });
