// What only the FIFO transport of the Linux build has: the names in the
// working directory, squatted names, a server gone between its two ends,
// SIGPIPE and the caller's signal mask, and TCP without /etc/protocols.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "channel_fixture.h"
#include "kp_pipe_posix.h"

namespace {

using namespace channeltest;
using testmaster::CaptureFd;

bool isFifo(const fs::path& p, mode_t* mode = nullptr) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    if (mode) *mode = st.st_mode & 0777;
    return true;
}

// One byte there and back with a peer server (pipes).
void roundTripOneByte() {
    std::vector<char> one = pattern(1), back(1);
    ASSERT_EQ(Kpc_Put(one.data(), 1), 1);
    ASSERT_EQ(Kpc_Get(back.data(), 1), 1);
    EXPECT_EQ(back, one);
}

TEST(ChannelFifo, ClientMakesBothFifosOwnerOnlyAndTermRemovesThem) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    PeerProcess peer;
    // The peer comes late, so the client makes the FIFOs.
    ASSERT_TRUE(peer.start(peerProgram(), {"pipe", "server", "1234567", "echo:1:1:0", "300"},
                           dir.path()));
    ASSERT_EQ(openClient(Transport::Pipe, "1234567"), 1) << dir.peerTexts();
    EXPECT_STREQ(in_pipe_name, "KPCInput_1234567");
    EXPECT_STREQ(out_pipe_name, "KPCOutput_1234567");
    mode_t in = 0, out = 0;
    EXPECT_TRUE(isFifo(dir.path() / "KPCInput_1234567", &in));
    EXPECT_TRUE(isFifo(dir.path() / "KPCOutput_1234567", &out));
    EXPECT_EQ(in, 0600u);
    EXPECT_EQ(out, 0600u);
    roundTripOneByte();
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
    EXPECT_FALSE(fs::exists(dir.path() / "KPCInput_1234567"));
    EXPECT_FALSE(fs::exists(dir.path() / "KPCOutput_1234567"));

    // Term on the closed channel still removes both names.
    ASSERT_EQ(mkfifo("KPCInput_1234567", 0600), 0);
    ASSERT_EQ(mkfifo("KPCOutput_1234567", 0600), 0);
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "KPCInput_1234567"));
    EXPECT_FALSE(fs::exists(dir.path() / "KPCOutput_1234567"));
}

TEST(ChannelFifo, ExistingFifosAreReused) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    ASSERT_EQ(mkfifo("KPCInput_reuse", 0600), 0);
    ASSERT_EQ(mkfifo("KPCOutput_reuse", 0600), 0);
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(), {"pipe", "server", "reuse", "echo:1:1:0"}, dir.path()));
    ASSERT_EQ(openClient(Transport::Pipe, "reuse"), 1) << dir.peerTexts();
    roundTripOneByte();
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

// A client on FIFOs the server made, whose server ends after one round
// trip without closing or removing anything; the client then returns from
// its main without Kpc_Term. Exit codes above 0: the run went wrong.
[[noreturn]] void ClientExitingAfterTheServerEnded(const fs::path& dir) {
    PeerProcess peer;
    if (!peer.start(peerProgram(), {"pipe", "server", "first", "echo:1:1:0,exit"}, dir)) std::_Exit(3);
    if (openClient(Transport::Pipe, "first") != 1) std::_Exit(4);
    std::vector<char> one = pattern(1), back(1);
    if (Kpc_Put(one.data(), 1) != 1 || Kpc_Get(back.data(), 1) != 1 || back != one) std::_Exit(5);
    if (peer.wait() != 0) std::_Exit(6);
    std::exit(0);
}

// The solver makes the same names and may come first. A client that then
// ends with exit() after the solver crashed still takes them with it.
TEST(ChannelFifo, ExitWithoutTermRemovesTheFifosTheServerMade) {
    GTEST_FLAG_SET(death_test_style, "fast");
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    ASSERT_EQ(mkfifo("KPCInput_first", 0600), 0);
    ASSERT_EQ(mkfifo("KPCOutput_first", 0600), 0);
    EXPECT_EXIT(ClientExitingAfterTheServerEnded(dir.path()), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(dir.path() / "KPCInput_first"));
    EXPECT_FALSE(fs::exists(dir.path() / "KPCOutput_first"));
}

TEST(ChannelFifo, ServerWithHostUsesFifosWithoutRemoteSetting) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(), {"pipe", "client", "hosted", "echo:1:1:0"}, dir.path()));
    testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", nullptr);
    ASSERT_EQ(Kpc_Init(0, "127.0.0.1", "hosted"), 1) << dir.peerTexts();
    EXPECT_TRUE(isFifo(dir.path() / "KPCInput_hosted"));
    roundTripOneByte();
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

// A server that writes before the client has finished opening loses no byte.
TEST(ChannelFifo, ServerSpeakingFirstLosesNothing) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(), {"pipe", "server", "eager", "send:5:1:0"}, dir.path()));
    ASSERT_EQ(openClient(Transport::Pipe, "eager"), 1) << dir.peerTexts();
    std::vector<char> got(5);
    ASSERT_EQ(Kpc_Get(got.data(), 5), 1);
    EXPECT_EQ(got, pattern(5));
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

// A server that opens its first end and is gone before its second.
TEST(ChannelFifo, ServerGoneBeforeSecondEndTimesOut) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "1");
    ASSERT_EQ(mkfifo("KPCInput_half", 0600), 0);
    ASSERT_EQ(mkfifo("KPCOutput_half", 0600), 0);
    pid_t half = fork();
    ASSERT_GE(half, 0);
    if (half == 0) {
        int fd = open("KPCInput_half", O_RDONLY);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        _exit(fd >= 0 ? 0 : 1);
    }
    CaptureFd out(1), err(2);
    const auto start = std::chrono::steady_clock::now();
    const int opened = openClient(Transport::Pipe, "half");
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string o = out.finish(), e = err.finish();
    kill(half, SIGKILL);
    waitpid(half, nullptr, 0);
    EXPECT_EQ(opened, 0);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(o, "ERROR:  Could not open input pipe; process timed-out (KOVRA_CONTROLS_WTIME = 1). "
                 "Pipe name = KPCOutput_half\n");
    EXPECT_EQ(e, "");
    EXPECT_FALSE(fs::exists(dir.path() / "KPCInput_half"));
    EXPECT_FALSE(fs::exists(dir.path() / "KPCOutput_half"));
}

// Names that exist but are no FIFO of this user.
struct Squat {
    const char* name;
    const char* squatted;  // KPCInput or KPCOutput
    void (*make)(const fs::path& dir, const std::string& path);
    bool needsRoot;
};

void regularFile(const fs::path& dir, const std::string& path) {
    testmaster::writeFile(dir / path, "keep me\n");
}
void linkToFifo(const fs::path& dir, const std::string& path) {
    fs::create_directory(dir / "elsewhere");
    ASSERT_EQ(mkfifo((dir / "elsewhere" / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "elsewhere" / "fifo", path);
}
void linkToFile(const fs::path& dir, const std::string& path) {
    testmaster::writeFile(dir / "target.txt", "keep me\n");
    fs::create_symlink(dir / "target.txt", path);
}
void othersFifo(const fs::path&, const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
}

const Squat kSquats[] = {
    {"RegularFileAsInput", "KPCInput", regularFile, false},
    {"RegularFileAsOutput", "KPCOutput", regularFile, false},
    {"LinkToFifoAsOutput", "KPCOutput", linkToFifo, false},
    {"LinkToFileAsInput", "KPCInput", linkToFile, false},
    {"OtherUsersFifoAsInput", "KPCInput", othersFifo, true},
};

void PrintTo(const Squat& s, std::ostream* os) { *os << s.name; }

class ChannelFifoSquat : public ::testing::TestWithParam<Squat> {};

TEST_P(ChannelFifoSquat, NameIsRefusedAndLeftAlone) {
    const Squat& s = GetParam();
    if (s.needsRoot && geteuid() != 0) GTEST_SKIP() << "giving a FIFO away needs root";
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    const std::string squatted = std::string(s.squatted) + "_sq";
    s.make(dir.path(), squatted);
    struct stat before;
    ASSERT_EQ(lstat(squatted.c_str(), &before), 0);

    CaptureFd out(1), err(2);
    const int opened = openClient(Transport::Pipe, "sq");
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(o, "");
    EXPECT_EQ(e, "KOVRA Plant communication error in client: Unable to use named pipe, " +
                     squatted + ": it exists and is not a FIFO of this user\n\n");
    struct stat after;
    ASSERT_EQ(lstat(squatted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(testmaster::readFile(dir.path() / squatted), "keep me\n");
    }
    // What this side made for the other name is gone again.
    EXPECT_FALSE(fs::exists(dir.path() / "KPCInput_sq") && squatted != "KPCInput_sq");
    EXPECT_FALSE(fs::exists(dir.path() / "KPCOutput_sq") && squatted != "KPCOutput_sq");
    // Closing does not remove what is not a FIFO.
    Kpc_Term();
    EXPECT_EQ(lstat(squatted.c_str(), &after), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, ChannelFifoSquat, ::testing::ValuesIn(kSquats),
                         [](const ::testing::TestParamInfo<Squat>& i) { return i.param.name; });

// Creation failures: the whole name in the text however long; nothing left.
struct Creation {
    const char* name;
    std::string tag;
    std::string text;
    bool makeInputDir;
};

const Creation kCreations[] = {
    {"NoSuchFolder", "no/such",
     "Unable to create named pipe, KPCInput_no/such, errno= 2\n", false},
    {"InputNameTooLong", std::string(60, 'n'),
     "Unable to create named pipe, KPCInput_" + std::string(60, 'n') + ", errno= 36\n", false},
    {"OutputNameTooLong", std::string(54, 'o'),
     "Unable to create named pipe,  KPCOutput_" + std::string(54, 'o') + ", errno = 36\n", false},
    {"OutputFolderMissing", "d/p",
     "Unable to create named pipe,  KPCOutput_d/p, errno = 2\n", true},
};

void PrintTo(const Creation& c, std::ostream* os) { *os << c.name; }

class ChannelFifoCreation : public ::testing::TestWithParam<Creation> {};

TEST_P(ChannelFifoCreation, FailsWithFullTextAndLeavesNothing) {
    const Creation& c = GetParam();
    InTempDir dir;
    if (c.makeInputDir) fs::create_directory(dir.path() / "KPCInput_d");
    CaptureFd out(1), err(2);
    const int opened = openClient(Transport::Pipe, c.tag);
    const std::string o = out.finish(), e = err.finish();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(e, "KOVRA Plant communication error in client: " + c.text + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "KPCInput_d" / "p"));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_FALSE(entry.is_fifo()) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Names, ChannelFifoCreation, ::testing::ValuesIn(kCreations),
                         [](const ::testing::TestParamInfo<Creation>& i) { return i.param.name; });

// The write to a dead reader, with the caller's SIGPIPE unblocked or blocked,
// on both write paths (the no-signal flag, or SIGPIPE blocked around the
// write where the kernel has no such flag): the process lives, the mask is
// the caller's again and no SIGPIPE is left.
struct DeadReader {
    const char* name;
    bool callerBlocks;
    bool maskedWrites;
};

std::string deadReaderKeepsMask(const DeadReader& c) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    kpc::use_masked_writes(c.maskedWrites);
    sigset_t pipeOnly, before, after, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    signal(SIGPIPE, SIG_DFL);
    pthread_sigmask(c.callerBlocks ? SIG_BLOCK : SIG_UNBLOCK, &pipeOnly, nullptr);
    PeerProcess peer;
    if (!peer.start(peerProgram(), {"pipe", "server", "dead", "exit"}, dir.path()))
        return "peer did not start";
    if (openClient(Transport::Pipe, "dead") != 1) return "open failed\n" + dir.peerTexts();
    if (peer.wait() != 0) return "peer failed";
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::vector<char> data = pattern(100);
    CaptureFd err(2);
    const int put = Kpc_Put(data.data(), 100);
    const std::string e = err.finish();
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    sigpending(&pending);
    if (put != 0) return "write succeeded";
    if (e != "KOVRA Plant communication error in client: Unable to write data\n")
        return "text [" + e + "]";
    if (sigismember(&after, SIGPIPE) != sigismember(&before, SIGPIPE)) return "mask changed";
    if (sigismember(&pending, SIGPIPE)) return "SIGPIPE left pending";
    Kpc_Term();
    return "";
}

const DeadReader kDeadReaders[] = {
    {"Unblocked", false, false},
    {"BlockedByCaller", true, false},
    {"UnblockedMaskedWrites", false, true},
    {"BlockedByCallerMaskedWrites", true, true},
};

void PrintTo(const DeadReader& d, std::ostream* os) { *os << d.name; }

class ChannelFifoSignals : public ::testing::TestWithParam<DeadReader> {};

TEST_P(ChannelFifoSignals, DeadReaderFailsTheWriteAndKeepsTheMask) {
    const DeadReader c = GetParam();
    EXPECT_EXIT(
        {
            std::string f = deadReaderKeepsMask(c);
            std::fputs(f.c_str(), stderr);
            std::_Exit(f.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Callers, ChannelFifoSignals, ::testing::ValuesIn(kDeadReaders),
                         [](const ::testing::TestParamInfo<DeadReader>& i) { return i.param.name; });

// TCP where the protocol database has no "tcp": a private mount namespace
// with /etc/protocols replaced by an empty file, for the peer server only.
TEST(ChannelTcpProtocols, ServerWorksWithoutProtocolsDatabase) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m refused)";
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    const std::string port = std::to_string(freeLoopbackPort());
    PeerProcess peer;
    ASSERT_TRUE(peer.start(
        "unshare",
        {"-m", "sh", "-c",
         "mount --make-rprivate / && mount --bind /dev/null /etc/protocols && "
         "! getent protocols tcp >/dev/null && exec \"$0\" \"$@\"",
         peerProgram().string(), "tcp", "server", port, "echo:5:1:0"},
        dir.path()));
    ASSERT_EQ(openClient(Transport::Tcp, port), 1) << dir.peerTexts();
    std::vector<char> msg = pattern(5), back(5);
    ASSERT_EQ(Kpc_Put(msg.data(), 5), 1);
    ASSERT_EQ(Kpc_Get(back.data(), 5), 1);
    EXPECT_EQ(back, msg);
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
    EXPECT_TRUE(contains(testmaster::readFile(dir.path() / "peer.err"),
                         "TCPServer: Creating socket with protocol:6.\n"));
}

}  // namespace

namespace {

using namespace channeltest;

// Signals that interrupt the waits (a handler without SA_RESTART, every 5 ms)
// neither cut a read nor a write short, on either transport.
void onAlarm(int) {}

class ChannelInterrupted : public ::testing::TestWithParam<Transport> {};

TEST_P(ChannelInterrupted, SignalsDuringReadsAndWritesAreRetried) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    const Transport t = GetParam();
    const std::string tag = freshTag(t);
    PeerProcess peer;
    // The peer takes its time: it reads after 300 ms and answers in pieces.
    ASSERT_TRUE(peer.start(peerProgram(),
                           {transportName(t), "server", tag, "sleep:300,echo:300000:6:40"},
                           dir.path()));
    ASSERT_EQ(openClient(t, tag), 1) << dir.peerTexts();

    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous);
    itimerval every5ms{{0, 5000}, {0, 5000}}, off{{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &every5ms, nullptr);
    std::vector<char> sent = pattern(300000), back(300000);
    const int put = Kpc_Put(sent.data(), 300000);
    const int got = Kpc_Get(back.data(), 300000);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(put, 1);
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(back == sent);
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelInterrupted,
                         ::testing::Values(Transport::Pipe, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport>& i) {
                             return i.param == Transport::Tcp ? "Tcp" : "Pipe";
                         });

// With MANUAL_START the user starts the solver: the client waits past
// KOVRA_CONTROLS_WTIME for as long as it takes.
TEST(ChannelFifo, ManualStartWaitsPastTheLimit) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "1");
    testmaster::setEnv("MANUAL_START", "1");
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(), {"pipe", "server", "manual", "echo:1:1:0", "2500"},
                           dir.path()));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(openClient(Transport::Pipe, "manual"), 1) << dir.peerTexts();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    roundTripOneByte();
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

}  // namespace

namespace {

using namespace channeltest;

// The write path of kernels without the no-signal flag carries frames above
// the FIFO's 64 KiB whole, too.
TEST(ChannelFifo, MaskedWritesCarryAWholeMiB) {
    InTempDir dir;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "20");
    kpc::use_masked_writes(true);
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerProgram(), {"pipe", "server", "masked", "echo:1048576:3:5"},
                           dir.path()));
    ASSERT_EQ(openClient(Transport::Pipe, "masked"), 1) << dir.peerTexts();
    std::vector<char> sent = pattern(1u << 20), back(1u << 20);
    ASSERT_EQ(Kpc_Put(sent.data(), static_cast<int>(sent.size())), 1);
    ASSERT_EQ(Kpc_Get(back.data(), static_cast<int>(back.size())), 1);
    EXPECT_TRUE(back == sent);
    EXPECT_EQ(Kpc_Term(), 1);
    EXPECT_EQ(peer.wait(), 0) << dir.peerTexts();
}

}  // namespace
