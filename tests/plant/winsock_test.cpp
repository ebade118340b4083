// The Winsock guard of the Windows build: one start-up on first use, a failed
// start-up tried again, its texts, and the IPv4 formatter.
#include <winsock.h>

#include "channel_fixture.h"
#include "tcp_ip_wrap.h"
#include "winsock_guard.h"

namespace {

using namespace channeltest;
using testmaster::CaptureFd;

// Counts every call of countingStartup, so a test can see how often the guard asked for a
// start-up.
int calls = 0;
int failFirst = 0;

// Returns 10092 while failFirst is still positive and otherwise calls WSAStartup itself; with
// failFirst = 1 the first call sees 1, fails and leaves 0, and the second sees 0 and starts
// Winsock for real.
int countingStartup(unsigned short version) {
    ++calls;
    if (failFirst-- > 0) return 10092;
    WSADATA data;
    return WSAStartup(version, &data);
}

TEST(WinsockGuard, TwoConnectionsStartSocketsOnce) {
    InTempDir dir;
    winsock::set_startup_call(countingStartup);
    const unsigned short port = freeLoopbackPort();
    CaptureFd quiet(2);
    // Both clients come back nullptr, yet only the first one runs the start-up: calls stays 1,
    // started is 1 and the stored result is 0.
    EXPECT_EQ(TCP_new_client("127.0.0.1", port, 0), nullptr);
    EXPECT_EQ(TCP_new_client("127.0.0.1", port, 0), nullptr);
    quiet.finish();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(winsock::guard.started, 1);
    EXPECT_EQ(winsock::startup_result, 0);
}

TEST(WinsockGuard, FailedStartupIsTriedAgainAndReportsItsOwnCode) {
    InTempDir dir;
    winsock::set_startup_call(countingStartup);
    failFirst = 1;
    const unsigned short port = freeLoopbackPort();
    CaptureFd err(2);
    // The failed start-up leads standard error with its own code, 10092, and then shows as a
    // TCPException caught in TCP_new_client.
    EXPECT_EQ(TCP_new_client("127.0.0.1", port, 0), nullptr);
    const std::string e = err.finish();
    EXPECT_EQ(e.rfind("Standard UNIX error code found: 10092", 0), 0u) << e;
    EXPECT_TRUE(contains(e, "TCPException:\nFailed Windows Socket API initialization.\n\ncaught in "
                            "TCP_new_client.\n"))
        << e;
    // started stays 0 after the failure, so the next client tries the start-up again and succeeds,
    // which makes calls 2.
    EXPECT_EQ(winsock::guard.started, 0);
    EXPECT_STREQ(winsock::get_startup_error(), "Winsock version not supported.");
    CaptureFd quiet(2);
    EXPECT_EQ(TCP_new_client("127.0.0.1", port, 0), nullptr);
    quiet.finish();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(winsock::guard.started, 1);
}

TEST(WinsockGuard, LookupWithFailedStartupWritesStartupText) {
    winsock::set_startup_call(countingStartup);
    failFirst = 1;
    char name[64] = "127.0.0.1";
    CaptureFd err(2);
    // With the start-up failed, the lookup returns 0 and writes exactly the startup text; the next
    // call starts Winsock, returns 1 and leaves the dotted name as it was.
    EXPECT_EQ(From_Name_To_IP(name), 0);
    EXPECT_EQ(err.finish(), "Winsock version not supported.");
    EXPECT_EQ(From_Name_To_IP(name), 1);
    EXPECT_STREQ(name, "127.0.0.1");
}

struct StartupText {
    int result;
    const char* text;
};
const StartupText kStartupTexts[] = {
    {0, "No errors found."},
    {10014, "Invalid WSADATA parameter."},
    {10036, "Blocking operation in progress."},
    {10067, "Reached limit of number of tasks."},
    {10091, "Underlying network system is not ready"},
    {10092, "Winsock version not supported."},
    {10093, "Unknown error code."},
};

// Lets gtest print a parameter by its result code alone.
void PrintTo(const StartupText& t, std::ostream* os) { *os << t.result; }

class WinsockStartupText : public ::testing::TestWithParam<StartupText> {};

TEST_P(WinsockStartupText, NamesTheResult) {
    // Sets the stored result directly, so each text is checked without any start-up call.
    winsock::startup_result = GetParam().result;
    EXPECT_STREQ(winsock::get_startup_error(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Results, WinsockStartupText, ::testing::ValuesIn(kStartupTexts));

TEST(WinsockAddress, DottedTextOfFourBytes) {
    char out[16];
    const unsigned char a[4] = {1, 2, 3, 4};
    const unsigned char b[4] = {255, 0, 0, 10};
    // Family 2 writes the four bytes in order as decimal numbers and returns out; 255 and 0 print
    // in full.
    EXPECT_EQ(From_Addr_To_IP(2, a, out), out);
    EXPECT_STREQ(out, "1.2.3.4");
    EXPECT_EQ(From_Addr_To_IP(2, b, out), out);
    EXPECT_STREQ(out, "255.0.0.10");
}

TEST(WinsockAddress, OtherFamilyIsReportedAndLogged) {
    InTempDir dir;
    char out[16] = "";
    const unsigned char a[4] = {1, 2, 3, 4};
    CaptureFd err(2);
    // Family 23 returns nullptr and writes the same line to standard error and to the error log in
    // the temporary directory.
    EXPECT_EQ(From_Addr_To_IP(23, a, out), nullptr);
    EXPECT_EQ(err.finish(), "Unsupported TCP/IP version in installed architecture.\n");
    EXPECT_EQ(errorLog(dir.path()),
              "Unsupported TCP/IP version in installed architecture.\n");
}

}  // namespace
