// What counts as a candidate on the real file system: only a regular file (or
// a symlink to one). A FIFO named like a candidate would block dlopen for
// ever, a device or a directory would make the load fail where a later
// candidate is the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader_test_util.h"
#include "ozrDynamicLibrary.h"
#include "ozr_platform.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

using namespace loadertest;
using ozrsearch::FileKind;

namespace {

const char* kindName(FileKind k) {
    switch (k) {
        case FileKind::Missing: return "Missing";
        case FileKind::Regular: return "Regular";
        case FileKind::Directory: return "Directory";
        case FileKind::Other: return "Other";
    }
    return "?";
}

FileKind kindOf(const fs::path& p) { return ozrplat::file_kind(native(p).c_str()); }

#if !defined(_WIN32)
void makeFifo(const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p; }
#endif

}  // namespace

TEST(LoaderCandidate, KindOfRealPaths) {
    Scene s;
    const fs::path root = s.root();
    testmaster::writeFile(root / "file.so", "x");
    fs::create_directories(root / "dir.so");
    EXPECT_STREQ(kindName(kindOf(root / "file.so")), "Regular");
    EXPECT_STREQ(kindName(kindOf(root / "dir.so")), "Directory");
    EXPECT_STREQ(kindName(kindOf(root / "none.so")), "Missing");
#if !defined(_WIN32)
    makeFifo(root / "fifo.so");
    fs::create_symlink(root / "file.so", root / "to_file.so");
    fs::create_symlink(root / "dir.so", root / "to_dir.so");
    fs::create_symlink(root / "fifo.so", root / "to_fifo.so");
    fs::create_symlink("/dev/null", root / "to_null.so");
    fs::create_symlink(root / "none.so", root / "dangling.so");
    EXPECT_STREQ(kindName(kindOf(root / "fifo.so")), "Other");
    EXPECT_STREQ(kindName(kindOf("/dev/null")), "Other");
    EXPECT_STREQ(kindName(kindOf(root / "to_file.so")), "Regular");
    EXPECT_STREQ(kindName(kindOf(root / "to_dir.so")), "Directory");
    EXPECT_STREQ(kindName(kindOf(root / "to_fifo.so")), "Other");
    EXPECT_STREQ(kindName(kindOf(root / "to_null.so")), "Other");
    EXPECT_STREQ(kindName(kindOf(root / "dangling.so")), "Missing");
#endif
}

// ---- loading past what is no library ------------------------------------------

namespace {

// What stands at a path of the current directory before the load.
enum class Thing { Directory, Fifo, DeviceLink, LinkToLibrary };

struct LoadCase {
    const char* label;
    std::vector<std::pair<std::string, Thing>> things;  // file name in cwd, what it is
    const char* name;          // the name given to Load
    int loaded;                // expected result of Load
    std::string full;          // expected full name ("" when none)
    std::string error_prefix;  // expected start of the error text when not loaded
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }


void make(const fs::path& p, Thing t) {
    switch (t) {
        case Thing::Directory: fs::create_directories(p); break;
#if !defined(_WIN32)
        case Thing::Fifo: makeFifo(p); break;
        case Thing::DeviceLink: fs::create_symlink("/dev/null", p); break;
        case Thing::LinkToLibrary: fs::create_symlink(fixtureStem(), p); break;
#else
        default: FAIL() << "POSIX only";
#endif
    }
}

// The load of one case; the lines of the result, for the parent to compare.
std::string loadAndReport(const LoadCase& c) {
    ozrDynamicLibrary h;
    char* full = h.getFullLibraryName(c.name);
    std::string out = std::string("full=") + (full ? full : "") + "\n";
    delete[] full;
    const int loaded = h.Load(c.name);
    out += "loaded=" + std::to_string(loaded) + "\n";
    if (!loaded) out += std::string("error=") + (h.getError() ? h.getError() : "") + "\n";
    h.Unload();
    return out;
}

#if !defined(_WIN32)
// Runs the load in a child process with a watchdog: a load that blocks is
// killed and reported, never left hanging the test run.
std::string loadInChild(const LoadCase& c, const fs::path& result) {
    constexpr auto kLimit = std::chrono::seconds(20);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        testmaster::writeFile(result, loadAndReport(c));
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "the load did not return within 20 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return testmaster::readFile(result);
}
#endif

class LoaderCandidateLoad : public ::testing::TestWithParam<LoadCase> {};

}  // namespace

TEST_P(LoaderCandidateLoad, GoesOnToTheLibrary) {
    const LoadCase& c = GetParam();
    Scene s;
    place(fixtureStem(), s.root() / "cwd", shortFile("kfix"));
    for (const auto& t : c.things) make(s.root() / "cwd" / t.first, t.second);
#if defined(_WIN32)
    const std::string report = loadAndReport(c);
#else
    const std::string report = loadInChild(c, s.root() / "result.txt");
#endif
    std::string expected = "full=" + c.full + "\nloaded=" + std::to_string(c.loaded) + "\n";
    if (!c.loaded) {
        ASSERT_EQ(report.rfind(expected + "error=" + c.error_prefix, 0), 0u) << report;
    } else {
        EXPECT_EQ(report, expected);
        EXPECT_EQ(s.trace(), "SE");
    }
}

namespace {
const std::string kLib = (kWindows ? ".\\\\" : ".//") + shortFile("kfix");
// A name whose first candidates come before the library's file: on Windows
// "libkfix" tries libkfix.dll and libkfix before kfix.dll.
const char* const kName = kWindows ? "libkfix" : "kfix";
const std::string kFirst = kWindows ? "libkfix.dll" : "kfix.so";
const std::string kSecond = kWindows ? "libkfix" : "kfix";
}  // namespace

INSTANTIATE_TEST_SUITE_P(Table, LoaderCandidateLoad, ::testing::Values(
    LoadCase{"Directory", {{kFirst, Thing::Directory}, {kSecond, Thing::Directory}}, kName, 1,
             kLib, ""}),
    [](const auto& p) { return std::string(p.param.label); });

#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Posix, LoaderCandidateLoad, ::testing::Values(
    LoadCase{"Fifo", {{"kfix.so", Thing::Fifo}}, "kfix", 1, kLib, ""},
    LoadCase{"FifoAndDirectory", {{"kfix.so", Thing::Fifo}, {"kfix", Thing::Directory}},
             "kfix", 1, kLib, ""},
    LoadCase{"DeviceLink", {{"kfix.so", Thing::DeviceLink}, {"kfix", Thing::DeviceLink}},
             "kfix", 1, kLib, ""},
    LoadCase{"LinkToTheLibraryIsAHit", {{"kfix.so", Thing::LinkToLibrary}}, "kfix", 1,
             ".//kfix.so", ""},
    LoadCase{"FifoAsPathName", {{"kfix.so", Thing::Fifo}}, "./kfix.so", 0, "",
             "The user library \"./kfix.so\" could not be located. These name(s) were "
             "searched for: ./kfix.so."}),
    [](const auto& p) { return std::string(p.param.label); });
#endif
