// KOVRA_CONTROLS_RTIME: a channel whose peer is alive but silent. The peer
// process opens the channel and then sends nothing (or a part of a message);
// the test process reads, in either role, over each transport. The read
// fails with the time-out text instead of waiting for ever; every later read
// of the run fails at once. Without the setting, reads wait as before (the
// other channel tests).
#include <string>
#include <tuple>

#include "channel_fixture.h"

namespace {

using namespace channeltest;
using testmaster::CaptureFd;

enum class Role { Client, Server };
void PrintTo(Role r, std::ostream* os) { *os << (r == Role::Client ? "client" : "server"); }

// What the silent peer does after opening: nothing, or part of the message.
struct Silence {
    const char* name;
    const char* script;
    int partBytes;  // bytes that come before the silence
};
const Silence kSilences[] = {{"Nothing", "sleep:80000", 0},
                             {"PartOfTheMessage", "send:5:1:0,sleep:80000", 5}};
void PrintTo(const Silence& s, std::ostream* os) { *os << s.name; }

using Silent = std::tuple<Transport, Role, Silence>;
class ChannelSilentPeer : public ::testing::TestWithParam<Silent> {};

TEST_P(ChannelSilentPeer, ReadFailsWithTheTimeOutTextAndLaterReadsFailAtOnce) {
    const auto [transport, role, silence] = GetParam();
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    testmaster::setEnv("KOVRA_CONTROLS_RTIME", "1");
    const std::string tag = freshTag(transport);
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(),
                           {transportName(transport), role == Role::Client ? "server" : "client",
                            tag, silence.script},
                           dir.path()));
    const int opened = role == Role::Client ? openClient(transport, tag) : openServer(transport, tag);
    ASSERT_EQ(opened, 1) << dir.peerTexts();
    EXPECT_EQ(Kpc_TimeoutText(), nullptr);

    CaptureFd out(1), err(2);
    std::vector<char> reply(64, 'x');
    const int first = Kpc_Get(reply.data(), static_cast<int>(reply.size()));
    const int second = Kpc_Get(reply.data(), 1);
    const std::string o = out.finish(), e = err.finish();

    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    // The part that came was read: the wait went on for the rest.
    EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + silence.partBytes,
                           pattern(static_cast<std::size_t>(silence.partBytes)).begin()));
    const std::string text = "Timed out: no data from the peer within KOVRA_CONTROLS_RTIME = 1 seconds";
    ASSERT_NE(Kpc_TimeoutText(), nullptr);
    EXPECT_EQ(std::string(Kpc_TimeoutText()), text);
    // The channel's own failure text, where each transport writes it.
    const std::string side = role == Role::Client ? "client" : "server";
    if (transport == Transport::Tcp) {
        EXPECT_TRUE(contains(o, "KOVRA Plant, " + side + " error: " + text + "\n")) << o;
    } else {
        EXPECT_TRUE(contains(e, "KOVRA Plant communication error in " + side + ": " + text + "\n"))
            << e;
    }

    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(Kpc_IsPipeOpen(), 0);
    if (!kWindows) {
        EXPECT_FALSE(fs::exists(dir.path() / ("KPCInput_" + tag)));
        EXPECT_FALSE(fs::exists(dir.path() / ("KPCOutput_" + tag)));
    }
}

std::string silentName(const ::testing::TestParamInfo<Silent>& info) {
    const auto& [transport, role, silence] = info.param;
    return std::string(transport == Transport::Tcp ? "Tcp" : "Pipe") +
           (role == Role::Client ? "Client" : "Server") + silence.name;
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelSilentPeer,
                         ::testing::Combine(::testing::Values(Transport::Pipe, Transport::Tcp),
                                            ::testing::Values(Role::Client, Role::Server),
                                            ::testing::ValuesIn(kSilences)),
                         silentName);

// With the limit set, a message that comes in pieces within it is read whole,
// and the next run of the channel starts without the last run's time-out.
class ChannelReplyLimit : public ::testing::TestWithParam<Transport> {};

TEST_P(ChannelReplyLimit, MessageInPiecesWithinTheLimitIsReadWhole) {
    const Transport transport = GetParam();
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    testmaster::setEnv("KOVRA_CONTROLS_RTIME", "30");
    const std::string tag = freshTag(transport);
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(), {transportName(transport), "server", tag, "echo:1000:5:20"},
                           dir.path()));
    ASSERT_EQ(openClient(transport, tag), 1) << dir.peerTexts();
    const std::vector<char> sent = pattern(1000);
    ASSERT_TRUE(putPieces(sent, 1));
    std::vector<char> back(1000);
    ASSERT_EQ(Kpc_Get(back.data(), 1000), 1) << dir.peerTexts();
    EXPECT_TRUE(back == sent);
    EXPECT_EQ(Kpc_TimeoutText(), nullptr);
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

std::string transportTitle(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "Pipe";
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelReplyLimit,
                         ::testing::Values(Transport::Pipe, Transport::Tcp), transportTitle);

}  // namespace
