// The channel between two processes, one table of cases run against each
// transport: FIFOs (Linux) or named pipes (Windows), and TCP on 127.0.0.1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "channel_fixture.h"

namespace {

using namespace channeltest;
using testmaster::CaptureFd;

// The role this test process takes; the peer process is started in the other one.
enum class Role { Client, Server };

struct Message {
    const char* name;
    std::size_t bytes;
};
// Sizes cover the empty message, a single byte and two large ones; 1u << 20 is 1048576 bytes.
const Message kMessages[] = {
    {"Empty", 0}, {"OneByte", 1}, {"Bytes100000", 100000}, {"OneMiB", 1u << 20}};

struct Delivery {
    const char* name;
    std::size_t pieces;
};
// "InPieces" makes seven Kpc_Put calls: 100000 bytes split into six pieces of 14285 and a last one
// of 14290; putPieces lowers the count to the byte count, so OneByte still goes in one call.
const Delivery kDeliveries[] = {{"Whole", 1}, {"InPieces", 7}};

// These overloads let gtest print parameter values readably in failure messages.
void PrintTo(Role r, std::ostream* os) { *os << (r == Role::Client ? "client" : "server"); }
void PrintTo(const Message& m, std::ostream* os) { *os << m.bytes << " bytes"; }
void PrintTo(const Delivery& d, std::ostream* os) { *os << d.pieces << " piece(s)"; }

using RoundTrip = std::tuple<Transport, Role, Message, Delivery>;

// Combined below over 2 transports, 2 roles, 4 sizes and 2 deliveries, giving 32 cases.
class ChannelRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The test process takes one role, the peer the other; the message goes out
// and comes back, then one byte more shows that the streams stayed in step.
TEST_P(ChannelRoundTrip, MessageArrivesWholeBothWays) {
    const auto [transport, role, message, delivery] = GetParam();
    InTempDir dir;
    // Set before the peer starts and before this end opens.
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    const std::string tag = freshTag(transport);
    // For 100000 bytes in pieces the script is "echo:100000:7:5,echo:1:1:0": the peer echoes the
    // message in seven pieces 5 ms apart, then echoes one more byte.
    const std::string script = "echo:" + std::to_string(message.bytes) + ":" +
                               std::to_string(delivery.pieces) + ":5,echo:1:1:0";
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(),
                           {transportName(transport), role == Role::Client ? "server" : "client",
                            tag, script},
                           dir.path()));

    // Kpc_Init returns 1 on success; the peer's output files are attached to any failure.
    const int opened = role == Role::Client ? openClient(transport, tag) : openServer(transport, tag);
    ASSERT_EQ(opened, 1) << dir.peerTexts();
    EXPECT_EQ(Kpc_IsPipeOpen(), 1);

    const std::vector<char> sent = pattern(message.bytes);
    ASSERT_TRUE(putPieces(sent, delivery.pieces)) << dir.peerTexts();
    // The spare byte keeps data() pointing at real storage even when the message is empty; it is
    // cut off again before comparing.
    std::vector<char> back(message.bytes + 1, 'x');
    ASSERT_EQ(Kpc_Get(back.data(), static_cast<int>(message.bytes)), 1) << dir.peerTexts();
    back.resize(message.bytes);
    EXPECT_TRUE(back == sent);

    // The extra byte only comes back unchanged if neither side left any of the message behind in
    // the stream.
    std::vector<char> one = pattern(1), oneBack(1);
    ASSERT_EQ(Kpc_Put(one.data(), 1), 1);
    ASSERT_EQ(Kpc_Get(oneBack.data(), 1), 1);
    EXPECT_EQ(oneBack, one);

    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(Kpc_IsPipeOpen(), 0);
    // The peer exits with 0 only if every script step worked and the bytes matched the pattern.
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

// Gives names such as "TcpClientOneMiBInPieces" or "PipeServerEmptyWhole".
std::string roundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
    const auto& [transport, role, message, delivery] = info.param;
    return std::string(transport == Transport::Tcp ? "Tcp" : "Pipe") +
           (role == Role::Client ? "Client" : "Server") + message.name + delivery.name;
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelRoundTrip,
                         ::testing::Combine(::testing::Values(Transport::Pipe, Transport::Tcp),
                                            ::testing::Values(Role::Client, Role::Server),
                                            ::testing::ValuesIn(kMessages),
                                            ::testing::ValuesIn(kDeliveries)),
                         roundTripName);

// What each transport reports when the peer is gone.
struct PeerFailure {
    // Each text below is matched as a part of the captured stream, so an empty text accepts any
    // output.
    Transport transport;
    const char* writeOut;   // expected in standard output after a failed write
    const char* writeErr;   // ... in standard error
    const char* readOut;    // after a failed read
    const char* readErr;
};
// The TCP write text names 16384 bytes and the read text names 10 bytes, matching the sizes that
// writeToExitedPeer and readFromPeerThatExitsMidMessage use.
const PeerFailure kPeerFailures[] = {
    {Transport::Pipe, "", "KOVRA Plant communication error in client: Unable to write data\n",
     "",
     // Windows writes the pipe's error number in its place.
     kWindows ? "KOVRA Plant communication error in client: "
              : "KOVRA Plant communication error in client: Unable to read data\n"},
    {Transport::Tcp, "KOVRA Plant, client error: Unable to write data\n",
     kWindows ? "Socket error sending data.\n"
              : " when trying to send 16384 bytes (Client connection).\n",
     "KOVRA Plant, client error: Unable to read data\n",
     "EOF found when trying to read 10 bytes (Client connection).\n"},
};

void PrintTo(const PeerFailure& f, std::ostream* os) { *os << transportName(f.transport); }

// Instantiated once for each row of kPeerFailures.
class ChannelDeadPeer : public ::testing::TestWithParam<PeerFailure> {};

// Runs a scenario in a child process (gtest's exit test): a dead peer must
// not kill it; an empty result is a pass, anything else says what failed.
void expectChildPasses(std::string (*scenario)(const PeerFailure&), const PeerFailure& f) {
    // The scenario runs in a child process; std::_Exit flushes nothing and runs no destructors, so
    // the streams are flushed first and the exit code alone carries the result. The failure text
    // on standard error shows up in gtest's report when the code is not 0.
    EXPECT_EXIT(
        {
            std::string failure = scenario(f);
            std::fputs(failure.c_str(), stderr);
            std::fflush(nullptr);
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The peer reads one byte and then ends without closing its side of the channel.
std::string writeToExitedPeer(const PeerFailure& f) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    const std::string tag = freshTag(f.transport);
    PeerProcess peer;
    if (!peer.start(peerProgram(), {transportName(f.transport), "server", tag, "recv:1,exit"},
                    dir.path()))
        return "peer did not start";
    if (openClient(f.transport, tag) != 1) return "channel did not open\n" + dir.peerTexts();
    std::vector<char> one = pattern(1);
    // This byte completes the peer's "recv:1" step, so the peer can reach its exit.
    if (Kpc_Put(one.data(), 1) != 1) return "first write failed";
    // The writes that should fail start only after the peer has ended.
    if (peer.wait() != 0) return "peer failed\n" + dir.peerTexts();
    // The first message after the peer's end may still be taken by the
    // system; the peer's reset makes one of the next ones fail.
    std::vector<char> message = pattern(16384);
    CaptureFd out(1), err(2);
    int put = 1;
    // Up to 64 writes 20 ms apart, about 1.3 s in all, stopping at the first one that returns 0.
    for (int i = 0; i < 64 && put == 1; ++i) {
        put = Kpc_Put(message.data(), static_cast<int>(message.size()));
        if (put == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string o = out.finish(), e = err.finish();
    // put is still 1 only if all 64 writes went through.
    if (put != 0) return "writes to a dead peer succeeded";
    if (!contains(o, f.writeOut) || !contains(e, f.writeErr))
        return "texts: out [" + o + "] err [" + e + "]";
    // The channel is closed after the failure; the result is not checked.
    Kpc_Term();
    return "";
}

// The peer sends 5 pattern bytes in one piece and ends, while this side asks for 10.
std::string readFromPeerThatExitsMidMessage(const PeerFailure& f) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    const std::string tag = freshTag(f.transport);
    PeerProcess peer;
    if (!peer.start(peerProgram(), {transportName(f.transport), "server", tag, "send:5:1:0,exit"},
                    dir.path()))
        return "peer did not start";
    if (openClient(f.transport, tag) != 1) return "channel did not open\n" + dir.peerTexts();
    std::vector<char> buffer(10);
    CaptureFd out(1), err(2);
    const int got = Kpc_Get(buffer.data(), 10);
    const std::string o = out.finish(), e = err.finish();
    if (got != 0) return "read of 10 bytes from 5 succeeded";
    if (!contains(o, f.readOut) || !contains(e, f.readErr))
        return "texts: out [" + o + "] err [" + e + "]";
    Kpc_Term();
    // The peer's exit code is not checked here; only the read and its texts are.
    peer.wait();
    return "";
}

TEST_P(ChannelDeadPeer, WriteToExitedPeerFailsAndProcessLives) {
    expectChildPasses(writeToExitedPeer, GetParam());
}

TEST_P(ChannelDeadPeer, PeerExitingMidMessageFailsTheRead) {
    expectChildPasses(readFromPeerThatExitsMidMessage, GetParam());
}

std::string failureName(const ::testing::TestParamInfo<PeerFailure>& info) {
    return info.param.transport == Transport::Tcp ? "Tcp" : "Pipe";
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelDeadPeer, ::testing::ValuesIn(kPeerFailures),
                         failureName);

// A peer that never comes.
struct AbsentPeer {
    // One row for each transport and wait value; an open attempt with no peer at all.
    Transport transport;
    // The value given to KOVRA_CONTROLS_WTIME.
    const char* wait;
    // Builds the exact expected standard output from the tag, which for TCP is the port text.
    std::string (*out)(const std::string& tag);
    // Must appear as a part of standard error.
    const char* err;
};

// The expected pipe name is kInPipeBase, "_" and the tag.
std::string pipeTimedOut1(const std::string& tag) {
    return std::string("ERROR:  Could not open output pipe; process timed-out "
                       "(KOVRA_CONTROLS_WTIME = 1). Pipe name = ") +
           kInPipeBase + "_" + tag + "\n";
}
std::string pipeTimedOut0(const std::string& tag) {
    return std::string("ERROR:  Could not open output pipe; process timed-out "
                       "(KOVRA_CONTROLS_WTIME = 0). Pipe name = ") +
           kInPipeBase + "_" + tag + "\n";
}
// Expects exactly one connection attempt to be reported when the wait is 1.
std::string tcpOneTry(const std::string& port) {
    return "TCPClient: Creating socket to host:127.0.0.1, port:" + port +
           ", protocol:6\nWaiting for server to start. Try number 1\n";
}
// With TCP and a wait of 0, standard output stays empty.
std::string nothing(const std::string&) { return ""; }

const AbsentPeer kAbsentPeers[] = {
    {Transport::Pipe, "1", pipeTimedOut1, ""},
    {Transport::Pipe, "0", pipeTimedOut0, ""},
    {Transport::Tcp, "1", tcpOneTry,
     "TCPException:\nFailed to create TCPClient. Call to connect() failed. Could not connect to "
     "server.\n\ncaught in TCP_new_client.\n"},
    {Transport::Tcp, "0", nothing, ""},
};

void PrintTo(const AbsentPeer& a, std::ostream* os) {
    *os << transportName(a.transport) << ", KOVRA_CONTROLS_WTIME " << a.wait;
}

class ChannelAbsentPeer : public ::testing::TestWithParam<AbsentPeer> {};

// Instantiated once for each row of kAbsentPeers.
TEST_P(ChannelAbsentPeer, ClientGivesUpWithinTheWait) {
    const AbsentPeer& c = GetParam();
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", c.wait);
    const std::string tag = freshTag(c.transport);
    CaptureFd out(1), err(2);
    const auto start = std::chrono::steady_clock::now();
    const int opened = openClient(c.transport, tag);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Kpc_IsPipeOpen(), 0);
    // Well inside the ctest time-out: the wait is bounded, not endless.
    EXPECT_LT(took, std::chrono::seconds(20));
    // out(tag) builds the exact text from the tag this run used.
    EXPECT_EQ(o, c.out(tag));
    EXPECT_TRUE(contains(e, c.err)) << e;
    // contains with an empty text always holds, so for TCP with a wait of 0 standard error is
    // checked to be empty here.
    if (c.transport == Transport::Tcp && std::string(c.wait) == "0") {
        EXPECT_EQ(e, "");
    }
    // A failed open leaves nothing behind for the next try.
    if (!kWindows) {
        // Pipe files would sit in the working directory, which is the temporary one; on Windows
        // the named pipes are not files there.
        EXPECT_FALSE(fs::exists(dir.path() / ("KPCInput_" + tag)));
        EXPECT_FALSE(fs::exists(dir.path() / ("KPCOutput_" + tag)));
    }
}

// Gives names such as "PipeWait1" or "TcpWait0".
std::string absentName(const ::testing::TestParamInfo<AbsentPeer>& info) {
    return std::string(info.param.transport == Transport::Tcp ? "Tcp" : "Pipe") + "Wait" +
           info.param.wait;
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelAbsentPeer, ::testing::ValuesIn(kAbsentPeers),
                         absentName);

// TCP: a port that another socket holds.
TEST(ChannelTcp, ServerOnPortInUseFails) {
    InTempDir dir;
    // The port is free when chosen; PortHolder then listens on it so that the server's bind fails.
    const unsigned short port = freeLoopbackPort();
    PortHolder holder(port);
    ASSERT_TRUE(holder.listening());
    CaptureFd out(1), err(2);
    // openServer puts the port into QEL_REMOTE_KOVRA_SOLVER.
    const int opened = openServer(Transport::Tcp, std::to_string(port));
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Kpc_IsPipeOpen(), 0);
    EXPECT_TRUE(contains(e, "TCPException:\nFailed to create TCPServer. Call to bind() failed.\n\n"
                            "caught in TCP_new_server.\n"))
        << e;
    EXPECT_TRUE(contains(e, "TCPServer: Binding socket to port " + std::to_string(port) + ".\n"));
    // The system's text for the failure is logged too.
    EXPECT_TRUE(contains(errorLog(dir.path()),
                         "Standard UNIX error code found: "));
}

// "default" is port 30001; used only when nobody holds it.
TEST(ChannelTcp, ServerListensOnDefaultPort) {
    {
        // The probe is scoped to this block so it lets go of 30001 before the server binds it; if
        // it cannot listen, the port is taken and the test is skipped.
        PortHolder probe(30001);
        if (!probe.listening()) GTEST_SKIP() << "port 30001 is in use here";
    }
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    PeerProcess peer;
    // The peer, as client, starts before this process opens its server end.
    ASSERT_TRUE(peer.start(peerProgram(), {"tcp", "client", "30001", "echo:3:1:0"}, dir.path()));
    testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", "default");
    // The server takes its port from "default"; the host and tag arguments do not stop the open
    // from succeeding.
    ASSERT_EQ(Kpc_Init(0, "ignored.host", "ignored"), 1) << dir.peerTexts();
    std::vector<char> msg = pattern(3), back(3);
    ASSERT_EQ(Kpc_Put(msg.data(), 3), 1);
    ASSERT_EQ(Kpc_Get(back.data(), 3), 1);
    EXPECT_EQ(back, msg);
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

// Port texts outside 1-65535 or with anything but digits are refused before
// any try.
class ChannelBadPort : public ::testing::TestWithParam<const char*> {};

// Instantiated once for each port text listed below.
TEST_P(ChannelBadPort, ClientRefusesPortText) {
    InTempDir dir;
    // Each refused port text must give exactly one line on standard output and nothing on standard
    // error.
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "3");
    CaptureFd out(1), err(2);
    const int opened = openClient(Transport::Tcp, GetParam());
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(o, std::string("KOVRA Plant, client error: Invalid TCP port \"") + GetParam() +
                     "\": expected a number from 1 to 65535\n");
    EXPECT_EQ(e, "");
}

TEST_P(ChannelBadPort, ServerRefusesPortText) {
    InTempDir dir;
    CaptureFd out(1), err(2);
    testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", GetParam());
    // The server reads its port text from QEL_REMOTE_KOVRA_SOLVER.
    const int opened = Kpc_Init(0, nullptr, "x");
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(o, std::string("KOVRA Plant, server error: Invalid TCP port \"") + GetParam() +
                     "\": expected a number from 1 to 65535\n");
}

// "0" and "65536" are out of range, "99999999999" is far past it, and the others hold a sign, a
// blank, a letter or an exponent.
INSTANTIATE_TEST_SUITE_P(Texts, ChannelBadPort,
                         ::testing::Values("0", "65536", "80x", "-1", "+80", " 80", "99999999999",
                                           "1e3"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             // Index names are used because the values hold characters that gtest
                             // test names cannot.
                             return "Case" + std::to_string(i.index);
                         });

// Zero bytes move on a channel that is not even open; a negative count does not.
TEST(ChannelCounts, ZeroBytesAlwaysMoveNegativeCountsFail) {
    // No channel is open here; a count of 0 still returns 1 for both calls, while -1 returns 0.
    char b[1] = {0};
    EXPECT_EQ(Kpc_Put(b, 0), 1);
    EXPECT_EQ(Kpc_Get(b, 0), 1);
    CaptureFd err(2);
    EXPECT_EQ(Kpc_Put(b, -1), 0);
    EXPECT_EQ(Kpc_Get(b, -1), 0);
    const std::string e = err.finish();
    // Only the failed write's error text is required on standard error.
    EXPECT_TRUE(contains(e, "KOVRA Plant communication error in client: Unable to write data\n"))
        << e;
}

}  // namespace
