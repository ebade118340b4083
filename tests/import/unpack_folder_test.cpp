// The unpack folder of an instance across loads: a reload of the FMU the
// folder holds writes only what differs from the archive, a load that ended
// between the two renames of a replacement is undone before the next one,
// and the instance lock serves every user of the working folder and no
// child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "archive.h"
#include "file_lock.h"
#include "fmuimport.h"
#include "import_test_support.h"
#include "scratch_disk.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

std::string noise(std::size_t bytes, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(bytes, '\0');
    for (char& c : s) c = char(gen());
    return s;
}

struct Archive {
    fs::path file;
    std::vector<importtest::ZipEntry> entries;
};

// An archive of a large entry that stays, a small one the test changes and
// one it removes.
Archive three_entries(const fs::path& file, std::size_t large) {
    Archive a{file, {{"resources/large.bin", noise(large, 1)},
                     {"resources/small.bin", noise(64 << 10, 2)},
                     {"resources/sub/gone.txt", "an entry the test removes\n"}}};
    importtest::write_zip(a.file, a.entries);
    return a;
}

void expect_entries(const fs::path& dir, const Archive& a) {
    for (const auto& e : a.entries) EXPECT_TRUE(testmaster::readFile(dir / e.name) == e.content) << e.name;
}

[[maybe_unused]] fs::path lock_file_of(const fs::path& dir) { return dir.parent_path() / ("." + dir.filename().string() + ".lock"); }

// A folder holding an unpack of the three entries.
class Unpacked : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.parent_path());
        std::string reason;
        ASSERT_TRUE(fmuimport::unpack_archive(a.file.string(), dir.string(), reason)) << reason;
    }
    testmaster::TempDir tmp;
    const Archive a = three_entries(tmp.path() / "three.fmu", 256 << 10);
    const fs::path dir = tmp.path() / "fmu" / "inst";
};

// A reload of the FMU that the folder holds: the changed and the removed
// entries come back, the file the FMU wrote stays, the unchanged entry is
// not written again.
TEST_F(Unpacked, AReloadRewritesOnlyTheEntriesThatDifferAndKeepsWhatTheFmuWrote) {
    const auto large_time = fs::last_write_time(dir / "resources/large.bin");
    testmaster::writeFile(dir / "resources/small.bin", noise(64 << 10, 3));
    fs::remove(dir / "resources/sub/gone.txt");
    testmaster::writeFile(dir / "resources/fmu.log", "written by the FMU\n");
    std::string reason;
    ASSERT_TRUE(fmuimport::unpack_archive(a.file.string(), dir.string(), reason)) << reason;
    expect_entries(dir, a);
    EXPECT_EQ("written by the FMU\n", testmaster::readFile(dir / "resources/fmu.log"));
    EXPECT_TRUE(large_time == fs::last_write_time(dir / "resources/large.bin")) << "the unchanged entry was written";
    for (const std::string& p : importtest::tree(dir.parent_path()))
        EXPECT_EQ(std::string::npos, p.find(".unpacking")) << p;
}

// 8 MiB, of which a 3 MiB unpack and a filler leave about 2 MiB: no room
// for a second copy (3 MiB and the margin), room for the small entry.
TEST(UnpackFolder, AReloadNeedsNoRoomForASecondCopy) {
    testmaster::TempDir tmp;
    const fs::path disk = tmp.path() / "disk";
    fs::create_directories(disk);
    std::string why;
    if (!faults::mountScratchDisk(disk, "size=8m", why)) GTEST_SKIP() << why;
    struct Unmount {
        fs::path at;
        ~Unmount() { faults::unmountScratchDisk(at); }
    } unmount{disk};
    const Archive a = three_entries(tmp.path() / "three.fmu", 3u << 20);
    const fs::path dir = disk / "fmu" / "inst";
    fs::create_directories(dir.parent_path());
    std::string reason;
    ASSERT_TRUE(fmuimport::unpack_archive(a.file.string(), dir.string(), reason)) << reason;
    testmaster::writeFile(disk / "filler", std::string(fs::space(disk).available - (2u << 20), '\0'));
    ASSERT_LT(fs::space(disk).available, (3u << 20) + (1u << 20));
    testmaster::writeFile(dir / "resources/small.bin", noise(64 << 10, 3));
    ASSERT_TRUE(fmuimport::unpack_archive(a.file.string(), dir.string(), reason)) << reason;
    expect_entries(dir, a);
}

// The state a load leaves when it ends after moving the folder away and
// before moving the fresh one in: the earlier folder beside, a part of the
// fresh one, and the folder the plug-in makes empty before each load.
TEST_F(Unpacked, AReplacementCutBetweenItsRenamesIsUndoneBeforeTheNextLoad) {
    std::string reason;
    testmaster::writeFile(dir / "resources/fmu.log", "written by the FMU\n");
    fs::rename(dir, tmp.path() / "fmu" / ".inst.earlier-99999-0");
    fs::create_directories(tmp.path() / "fmu" / ".inst.unpacking-99999-1" / "resources");
    testmaster::writeFile(tmp.path() / "fmu" / ".inst.unpacking-99999-1" / "resources/half", "half");
    fs::create_directories(dir);

    // The next load brings another FMU, which the check refuses (the earlier
    // passes it): the earlier folder is back, with what its FMU wrote.
    const fs::path other = tmp.path() / "other.fmu";
    importtest::write_zip(other, {{"modelDescription.xml", "<broken"}});
    fmuimport::remove_unpack_leftovers(dir);
    const fmuimport::FolderCheck check = [](const fs::path& folder, std::string& why) {
        return fs::exists(folder / "resources/large.bin") || (why = "refused", false);
    };
    EXPECT_FALSE(fmuimport::unpack_archive(other.string(), dir.string(), reason, check));
    expect_entries(dir, a);
    EXPECT_EQ("written by the FMU\n", testmaster::readFile(dir / "resources/fmu.log"));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(tmp.path() / "fmu")) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ((std::vector<std::string>{".inst.entries", "inst"}), beside);
}

// Entries that would land on one file are refused before anything is
// written: the last would win, a broken description over a whole one.
TEST_F(Unpacked, TwoEntriesOfOneNameAreRefusedAndTheEarlierUnpackStays) {
    std::string reason;
    const fs::path twice = tmp.path() / "twice.fmu";
    for (const char* second : {"resources/small.bin", "resources//small.bin", "./resources/small.bin"}) {
        importtest::write_zip(twice, {{"resources/small.bin", "first"}, {second, "second"}});
        EXPECT_FALSE(fmuimport::unpack_archive(twice.string(), dir.string(), reason)) << second;
        EXPECT_NE(std::string::npos, reason.find("name one file")) << reason;
        expect_entries(dir, a);
    }
    importtest::write_zip(twice, {{"resources/Small.bin", "first"}, {"resources/small.bin", "second"}});
    const bool unpacked = fmuimport::unpack_archive(twice.string(), dir.string(), reason);
#if defined(_WIN32)
    EXPECT_FALSE(unpacked) << "names equal but for case name one file here";
    expect_entries(dir, a);
#else
    EXPECT_TRUE(unpacked) << reason;
#endif
}

struct LayerLoad {
    jm_callbacks cb{};
    fmi_import_context_t* ctx = nullptr;
    LayerLoad() {
        cb.malloc = std::malloc;
        cb.calloc = std::calloc;
        cb.realloc = std::realloc;
        cb.free = std::free;
        cb.log_level = jm_log_level_nothing;
        ctx = fmi_import_allocate_context(&cb);
    }
    ~LayerLoad() { fmi_import_free_context(ctx); }
    bool load(const fs::path& fmu, const fs::path& dir) {
        return fmi_import_get_fmi_version(ctx, fmu.string().c_str(), dir.string().c_str()) == fmi_version_2_0_enu;
    }
};

// A child started while a load holds the instance lock (a solver, a tool
// the FMU starts) keeps no descriptor of it: once the load ends, another
// may replace the folder though the child still runs.
TEST(InstanceLock, AChildStartedUnderTheLockDoesNotHoldIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "no fork here; the Windows lock handle is made not inheritable";
#else
    testmaster::TempDir tmp;
    const fs::path dir = tmp.path() / "fmu" / "inst";
    fs::create_directories(dir);
    long child = -1;
    {
        LayerLoad a;
        ASSERT_TRUE(a.load(importtest::test_fmu("cs_echo"), dir)) << fmi_import_get_last_error(a.ctx);
        child = testmaster::startSleeper(30);
        ASSERT_GT(child, 0);
        EXPECT_FALSE(testmaster::processHoldsFile(child, lock_file_of(dir))) << "the child holds the lock file";
    }
    kovra::FileLock probe;
    std::string error;
    ASSERT_TRUE(probe.open(lock_file_of(dir), error)) << error;
    EXPECT_TRUE(probe.lock(kovra::FileLock::Mode::exclusive, false, error)) << "the child holds the lock " << error;
    testmaster::endProcess(child);
#endif
}

// The lock file that root's load made can be opened for writing by another
// user of the working folder, whose load of the same FMU then runs on it.
TEST(InstanceLock, ASecondUserOfTheWorkingFolderLoadsToo) {
#if defined(_WIN32)
    GTEST_SKIP() << "another user needs a forked child as user 65534";
#else
    testmaster::TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    std::string why;
    if (!faults::enterableByOthers(tmp.path(), why)) GTEST_SKIP() << why;
    const fs::path fmu = tmp.path() / "echo.fmu", dir = tmp.path() / "fmu" / "inst";
    fs::copy_file(importtest::test_fmu("cs_echo"), fmu);
    fs::create_directories(dir);
    fs::permissions(tmp.path() / "fmu", fs::perms::all);
    const mode_t old_mask = umask(022);
    LayerLoad root;
    const bool loaded = root.load(fmu, dir);
    umask(old_mask);
    ASSERT_TRUE(loaded) << fmi_import_get_last_error(root.ctx);
    const int r = faults::runAsNobody([&] {
        LayerLoad other;
        if (other.load(fmu, dir)) return true;
        std::fprintf(stderr, "%s\n", fmi_import_get_last_error(other.ctx));
        return false;
    }, why);
    if (r < 0) GTEST_SKIP() << why;
    EXPECT_EQ(0, r) << "user 65534 could not load beside root";
#endif
}

// The lock file of an instance carries two locks, the folder's and the
// turn's, on two bytes: each FileLock is an open of its own, so two in one
// process exclude each other as two processes do, and a lock on one byte
// never stands in the way of one on the other.
TEST(InstanceLock, EachByteOfTheLockFileIsALockOfItsOwn) {
    using Mode = kovra::FileLock::Mode;
    struct Case {
        unsigned held_byte;
        Mode held;
        unsigned byte;
        Mode wanted;
        bool granted;
    } cases[] = {
        {0, Mode::exclusive, 0, Mode::exclusive, false}, {0, Mode::exclusive, 0, Mode::shared, false},
        {0, Mode::shared, 0, Mode::exclusive, false},    {0, Mode::shared, 0, Mode::shared, true},
        {0, Mode::exclusive, 1, Mode::exclusive, true},  {1, Mode::exclusive, 0, Mode::exclusive, true},
        {1, Mode::exclusive, 1, Mode::shared, false},
    };
    testmaster::TempDir tmp;
    const fs::path file = tmp.path() / ".inst.lock";
    for (const Case& c : cases) {
        const std::string row = std::to_string(c.held_byte) + "/" + std::to_string(c.byte) + " " +
                                std::to_string(int(c.held)) + "/" + std::to_string(int(c.wanted));
        kovra::FileLock held(c.held_byte), other(c.byte);
        std::string error;
        ASSERT_TRUE(held.open(file, error) && held.lock(c.held, false, error)) << row << ": " << error;
        ASSERT_TRUE(other.open(file, error)) << error;
        EXPECT_EQ(c.granted, other.lock(c.wanted, false, error)) << row;
        EXPECT_EQ("", error) << row;
    }
}

// From exclusive to shared in one step: another open never gets the lock
// exclusive, and gets it shared once the change is made.
TEST(InstanceLock, TheChangeToSharedLetsReadersInAndNoWriter) {
    using Mode = kovra::FileLock::Mode;
    testmaster::TempDir tmp;
    const fs::path file = tmp.path() / ".inst.lock";
    kovra::FileLock writer, other;
    std::string error;
    ASSERT_TRUE(writer.open(file, error) && other.open(file, error)) << error;
    ASSERT_TRUE(writer.lock(Mode::exclusive, false, error)) << error;
    EXPECT_FALSE(other.lock(Mode::shared, false, error));
    ASSERT_TRUE(writer.lock(Mode::shared, false, error)) << error;
    EXPECT_EQ(Mode::shared, writer.mode());
    EXPECT_FALSE(other.lock(Mode::exclusive, false, error));
    EXPECT_TRUE(other.lock(Mode::shared, false, error)) << error;
}

}  // namespace
