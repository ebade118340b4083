// The TCP classes through their flat functions, against a peer process on
// 127.0.0.1: exact-length reads, the refused counts, the texts and the error
// log, host-name look-up.
#include <chrono>
#include <cstring>
#include <thread>

#include "channel_fixture.h"
#include "tcp_ip.h"
#include "tcp_ip_wrap.h"

namespace {

using namespace channeltest;
using testmaster::CaptureFd;

// Connects to a peer server that may still be starting.
TCPClient* connectTo(unsigned short port, int verbose) {
    // 200 tries 50 ms apart give the peer about 10 seconds to start listening. Standard error is
    // captured afresh on each try, so the failed-connect messages stay out of the output.
    for (int i = 0; i < 200; ++i) {
        CaptureFd quiet(2);
        if (TCPClient* c = TCP_new_client("127.0.0.1", port, verbose)) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

class TcpPeer : public ::testing::Test {
protected:
    // The port is chosen before the peer binds it and passed to it together with the script; the
    // peer runs in the temporary folder that log() reads.
    void startPeer(const std::string& script) {
        port_ = freeLoopbackPort();
        ASSERT_TRUE(peer_.start(peerProgram(), {"tcp", "server", std::to_string(port_), script},
                                dir_.path()));
    }
    std::string log() const { return errorLog(dir_.path()); }
    InTempDir dir_;
    PeerProcess peer_;
    unsigned short port_ = 0;
};

// A single TCP_read_connection call for 10 bytes returns all 10 even though the peer sends them in
// pieces, so the read loops until the full count has arrived.
TEST_F(TcpPeer, PiecesOfThreeThreeAndFourMakeOneRead) {
    startPeer("send:10:3:30");
    TCPClient* c = connectTo(port_, 0);
    ASSERT_NE(c, nullptr);
    char buffer[10];
    EXPECT_EQ(TCP_read_connection(c, buffer, 10), 10);
    EXPECT_EQ(std::vector<char>(buffer, buffer + 10), pattern(10));
    TCP_delete_client(c);
    EXPECT_EQ(peer_.wait(), 0) << dir_.peerTexts();
}

// A count of zero is refused in both directions with -1. Each refusal writes one line to standard
// error and to the error log, and the exact comparison allows nothing else.
TEST_F(TcpPeer, ZeroCountsAreRefusedAndLogged) {
    startPeer("sleep:100");
    TCPClient* c = connectTo(port_, 0);
    ASSERT_NE(c, nullptr);
    char buffer[1];
    CaptureFd err(2);
    EXPECT_EQ(TCP_read_connection(c, buffer, 0), -1);
    EXPECT_EQ(TCP_write_connection(c, buffer, 0), -1);
    const std::string e = err.finish();
    const std::string both =
        "Trying to read 0 bytes is not allowed.\nTrying to send 0 bytes is not allowed.\n";
    EXPECT_EQ(e, both);
    EXPECT_TRUE(contains(log(), both)) << log();
    TCP_delete_client(c);
    peer_.wait();
}

// The peer sends 5 bytes and exits; the read reports -1 rather than 5, so a short stream counts as
// end of data, not as a partial read.
TEST_F(TcpPeer, PeerClosingAfterFiveOfTenIsEndOfData) {
    startPeer("send:5:1:0,exit");
    TCPClient* c = connectTo(port_, 0);
    ASSERT_NE(c, nullptr);
    char buffer[10];
    CaptureFd err(2);
    EXPECT_EQ(TCP_read_connection(c, buffer, 10), -1);
    const std::string e = err.finish();
    EXPECT_EQ(e, "EOF found when trying to read 10 bytes (Client connection).\n");
    EXPECT_TRUE(contains(log(), e));
    TCP_delete_client(c);
    peer_.wait();
}

TEST_F(TcpPeer, ClientProgressLinesOnStandardOutput) {
    startPeer("recv:2");
    TCPClient* c = nullptr;
    std::string o;
    // The connect loop is written out here instead of using connectTo so that standard output can
    // be kept; o holds only the last try, the one that connected.
    for (int i = 0; i < 200 && !c; ++i) {
        CaptureFd out(1), quiet(2);
        c = TCP_new_client("127.0.0.1", port_, 1);
        o = out.finish();
        if (!c) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(c, nullptr);
    const std::string creating = "TCPClient: Creating socket to host:127.0.0.1, port:" +
                                 std::to_string(port_) + ", protocol:6\n";
    EXPECT_EQ(o.rfind(creating, 0), 0u) << o;
    EXPECT_TRUE(contains(o, "TCPClient: Connection to server ")) << o;
    EXPECT_TRUE(contains(o, " accepted.\n")) << o;
    std::vector<char> two = pattern(2);
    EXPECT_EQ(TCP_write_connection(c, two.data(), 2), 2);
    // Capture starts only around the delete, so the disconnect line is the only text expected.
    CaptureFd out(1);
    TCP_delete_client(c);
    EXPECT_EQ(out.finish(), "TCPClient: Disconnecting from server.\n");
    EXPECT_EQ(peer_.wait(), 0) << dir_.peerTexts();
}

// The roles are reversed: the peer is the client and the test process serves. The captured text
// already ends with "accepted", so TCP_new_server returns only after a client has connected.
TEST(TcpServer, ProgressLinesOnStandardError) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    const unsigned short port = freeLoopbackPort();
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(), {"tcp", "client", std::to_string(port), "recv:4"},
                           dir.path()));
    CaptureFd err(2);
    TCPServer* s = TCP_new_server(port, 1);
    std::string e = err.finish();
    ASSERT_NE(s, nullptr) << e;
    const std::string p = std::to_string(port);
    const std::string head = "TCPServer: Creating socket with protocol:6.\n"
                             "TCPServer: Binding socket to port " + p + ".\n"
                             "TCPServer: Listen to connections.\n"
                             "TCPServer: Waiting to accept...\n"
                             "TCPServer: Connection to client ";
    EXPECT_EQ(e.rfind(head, 0), 0u) << e;
    const std::string tail = " accepted.\n";
    // The suffix test is written by hand; the size guard keeps compare from receiving a start
    // position past the end of e.
    EXPECT_TRUE(e.size() > tail.size() && e.compare(e.size() - tail.size(), tail.size(), tail) == 0)
        << e;
    std::vector<char> four = pattern(4);
    EXPECT_EQ(TCP_write_connection(s, four.data(), 4), 4);
    CaptureFd err2(2);
    TCP_delete_server(s);
    EXPECT_EQ(err2.finish(), "TCPServer: Disconnecting.\n");
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

// TCP_new_client takes only a dotted address and refuses "localhost"; name look-up is the separate
// job of From_Name_To_IP. Nothing goes to standard output.
TEST(TcpClient, HostNameInsteadOfAddressIsRefused) {
    InTempDir dir;
    CaptureFd out(1), err(2);
    TCPClient* c = TCP_new_client("localhost", 1, 0);
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(o, "");
    EXPECT_TRUE(contains(e, "TCPException:\nFailed to create TCPClient. Call to inet_pton/inet_aton "
                            "failed.\nMake sure IP is in format xxx.xxx.xxx.xxx\n\ncaught in "
                            "TCP_new_client.\n"))
        << e;
}

// The port is free, so nothing listens on it and connect fails. Standard error must be exactly the
// logged system text followed by the thrown text.
TEST(TcpClient, RefusedConnectionIsLoggedWithSystemText) {
    InTempDir dir;
    const unsigned short port = freeLoopbackPort();
    CaptureFd out(1), err(2);
    TCPClient* c = TCP_new_client("127.0.0.1", port, 0);
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(c, nullptr);
    const std::string thrown =
        "TCPException:\nFailed to create TCPClient. Call to connect() failed. Could not connect "
        "to server.\n\ncaught in TCP_new_client.\n";
    EXPECT_TRUE(contains(e, thrown)) << e;
    const std::string log = errorLog(dir.path());
    // The log holds the system's text; the thrown text goes to standard error only.
    EXPECT_EQ(log.rfind("Standard UNIX error code found: ", 0), 0u) << log;
    EXPECT_EQ(e, log + thrown);
}

// A null object makes read and write return -1, delete does nothing, and From_Name_To_IP returns
// 0.
TEST(TcpFlat, NullObjectsAreHarmless) {
    char b[4];
    TCP_delete_server(nullptr);
    TCP_delete_client(nullptr);
    EXPECT_EQ(TCP_read_connection(nullptr, b, 4), -1);
    EXPECT_EQ(TCP_write_connection(nullptr, b, 4), -1);
    EXPECT_EQ(From_Name_To_IP(nullptr), 0);
}

// From_Name_To_IP rewrites the buffer in place. It returns 1 and leaves a dotted address as it
// was, or 0 and leaves an unresolvable name unchanged.
TEST(TcpNames, DottedAddressStaysAsItIs) {
    char name[64] = "127.0.0.1";
    EXPECT_EQ(From_Name_To_IP(name), 1);
    EXPECT_STREQ(name, "127.0.0.1");
}

TEST(TcpNames, LocalhostResolvesToLoopback) {
    char name[64] = "localhost";
    EXPECT_EQ(From_Name_To_IP(name), 1);
    EXPECT_STREQ(name, "127.0.0.1");
}

// The .invalid top-level name is reserved and never resolves, so this failure does not depend on
// the test machine's network.
TEST(TcpNames, UnknownHostIsReportedAndLogged) {
    InTempDir dir;
    char name[64] = "no-such-host.invalid";
    CaptureFd err(2);
    EXPECT_EQ(From_Name_To_IP(name), 0);
    const std::string e = err.finish();
    EXPECT_STREQ(name, "no-such-host.invalid");
    const std::string text =
        "Call to gethostbyname() from From_Name_To_IP() failed to resolve host: "
        "no-such-host.invalid\n";
    EXPECT_TRUE(contains(e, text)) << e;
    EXPECT_TRUE(contains(errorLog(dir.path()), text));
}

// On Windows, 10057 has its own text, while 10061 falls back to the generic form. Elsewhere that
// form is the prefix and the number, followed directly by strerror's text, e.g. "...found: 111"
// plus strerror(111).
TEST(TcpErrors, SystemErrorText) {
    if (kWindows) {
        EXPECT_STREQ(TCPConnection::get_std_error(10057), "WSAENOTCONN. The socket is not connected.\n");
        EXPECT_EQ(std::string(TCPConnection::get_std_error(10061))
                      .rfind("Standard UNIX error code found: 10061", 0),
                  0u);
    } else {
        EXPECT_EQ(std::string(TCPConnection::get_std_error(111)),
                  std::string("Standard UNIX error code found: 111") + std::strerror(111) + "\n");
    }
}

// The exception copies its text, so changing the source buffer afterwards does not change what().
// A copy keeps the same text, and nullptr gives an empty text.
TEST(TcpException, OwnsItsText) {
    char text[] = "first\n";
    TCPException e(text);
    text[0] = 'X';
    TCPException copy(e);
    EXPECT_STREQ(e.what(), "first\n");
    EXPECT_STREQ(copy.what(), "first\n");
    EXPECT_STREQ(TCPException(nullptr).what(), "");
}

}  // namespace
