// Faults of the files the slave writes and of the batch products it runs, end
// to end: the packed demo FMU under the test master on the stand-in
// installation, one process per row. Whatever fails, the master's logger
// hears of it, fmi2Terminate and fmi2FreeInstance end the run with no process,
// FIFO or temporary file left, and the shipped files stay byte for byte as
// unpacked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_fixture.h"
#include "scratch_disk.h"

namespace fs = std::filesystem;

namespace {

const char kScript[] = "demo_car_fmu_param.cmd";
const char kLog[] = "demo_car_fmu_param.cmd.log";
const char kNotWritten[] = "Failed to write file for setting FMU parameters.";
const char kNotSet[] = "Error in setting FMU parameters. Model will continue to run with default values.";
const char kNoLog[] = "Failed to read log file after analysis.";
const char kLogError[] =
    "Error occurred when trying to set parameters. Check demo_car_fmu_param.cmd.log for more information.";
const char kCrashed[] = "The Kovra product ended abnormally while setting FMU parameters.";
const char kNoDataset[] = "The Kovra product left no demo_car.kvd after setting FMU parameters.";
const char kMergeFailed[] = "Setting RT animation parameters failed. Default values would be used.";

const char kSettings[] = "rtanimation/kovrart_xsv_animation.cfg";
const char kSettingsBackup[] = "rtanimation/kovrart_xsv_animation_bak.cfg";

constexpr fmi2ValueReference kMass = 3, kAnimation = 1;

// Where the resource folder stands.
enum class Disk {
    Plain,       // on the temp folder's own filesystem
    NoRoom,      // a small tmpfs whose data room is used up
    Small,       // a small tmpfs with room for the script only
    NoNames,     // a small tmpfs whose table of files is used up
    Unwritable,  // mode 0555, run as an unprivileged user
};

struct Row {
    const char* name;
    const char* product;  // the stand-in products' scenario ("": a clean run)
    Disk disk;
    bool animationFolder;  // the model ships animation settings, with a backup of an earlier run
    bool changeMass;       // a model parameter changed before exit-initialization
    bool changeAnimation;  // the animation setting ("RTA:") changed
    fmi2Status exitInit;
    std::vector<std::string> warnings;  // logged in this order
    const char* error;                  // a text the failed exit-initialization logs ("": none)
    std::set<std::string> left;         // names the run may add to the resource folder
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

// The lock file that processes sharing the folder take turns on: it stays.
const char kModelFilesLock[] = "kovra_model_files.lock";

const std::set<std::string> kScriptAndLog = {kScript, kLog};
const std::set<std::string> kScriptOnly = {kScript};
const std::set<std::string> kNothing = {};

const Row kRows[] = {
    {"ProductWritesNoLog", "nolog", Disk::Plain, false, true, false, fmi2OK, {kNoLog, kNotSet}, "",
     kScriptOnly},
    {"ProductReportsAnErrorAfterWritingGarbage", "garbage_then_error", Disk::Plain, false, true, false,
     fmi2OK, {kLogError, kNotSet}, "", kScriptAndLog},
    {"ProductCrashesAfterItsRun", "crash", Disk::Plain, false, true, false, fmi2OK, {kCrashed, kNotSet},
     "", kScriptAndLog},
    {"ProductCrashesWhileItRewritesTheDataset", "crash_mid_write", Disk::Plain, false, true, false,
     fmi2OK, {kCrashed, kNotSet}, "", kScriptAndLog},
    {"ScriptOnAFullDisk", "", Disk::NoRoom, false, true, false, fmi2OK, {kNotWritten, kNotSet}, "",
     kNothing},
    {"ModelFilesAndLogOnADiskThatFillsDuringTheRun", "fill_disk", Disk::Small, false, true, false, fmi2OK,
     {kNoDataset, kNotSet}, "", kScriptAndLog},
    {"AnimationSettingsOnAFullDisk", "", Disk::NoRoom, true, false, true, fmi2OK,
     {kNotWritten, kNotSet, kMergeFailed}, "", kNothing},
    {"FifoFolderWithoutRoomForNames", "", Disk::NoNames, false, true, false, fmi2Fatal,
     {kNotWritten, kNotSet}, "KEI_Initialize", kNothing},
    {"UnwritableResourceFolder", "", Disk::Unwritable, true, true, true, fmi2Fatal,
     {kNotWritten, kNotSet, kMergeFailed}, "KEI_Initialize", kNothing},
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// Every regular file below the folder, by relative name, with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        files[fs::relative(e.path(), dir).generic_string()] = testmaster::readFile(e.path());
    }
    return files;
}

// Every name below the folder (folders too, FIFOs too).
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(e.path(), dir).generic_string());
    return names;
}

// Fills the filesystem of the folder: data, or names when `names` is set.
void Fill(const fs::path& dir, bool names) {
    if (names) {
        for (int k = 0; k < 100000; ++k) {
            std::FILE* f = std::fopen((dir / ("filler_" + std::to_string(k))).string().c_str(), "w");
            if (!f) return;
            std::fclose(f);
        }
        ADD_FAILURE() << "the table of files never filled up";
        return;
    }
    std::FILE* f = std::fopen((dir / "filler").string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string page(512, 'f');
    for (int k = 0; k < 100000; ++k)
        if (std::fwrite(page.data(), 1, page.size(), f) != page.size()) break;
    std::fclose(f);
}

bool IsFiller(const std::string& name) { return name.rfind("filler", 0) == 0; }

class FileFault : public demo::DemoFixture, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override {
        demo::DemoFixture::TearDown();
        std::error_code ec;
        if (locked_) fs::permissions(resources(), fs::perms::owner_all, fs::perm_options::add, ec);
        if (mounted_) faults::unmountScratchDisk(resources());
    }

    // Moves the resource folder onto a small tmpfs of its own; false (the
    // test skipped) where none may be mounted.
    bool OnScratchDisk(const std::string& options, std::string& why) {
        const fs::path shipped = dir_.path() / "shipped";
        fs::copy(resources(), shipped, fs::copy_options::recursive);
        if (!faults::mountScratchDisk(resources(), options, why)) return false;
        mounted_ = true;
        fs::copy(shipped, resources(), fs::copy_options::recursive);
        return true;
    }

    // The journal's processes must all end after the run; one still there
    // is ended by its id (and counts as a failure).
    void ExpectNoStandinAlive(bool launchedBeforeTheFailure) {
        if (launchedBeforeTheFailure) {
            // Started in the background: it names itself in the journal soon.
            for (int i = 0; i < 100 && journal().find(" START") == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::set<long> pids;
        for (const demo::JournalLine& l : demo::journalLines(journal())) pids.insert(l.pid);
        for (long pid : pids) {
            for (int i = 0; i < 200 && testmaster::processAlive(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!testmaster::processAlive(pid)) continue;
            ADD_FAILURE() << "stand-in process " << pid << " still runs";
            testmaster::endProcess(pid);
        }
    }

    void Run(const Row& row);

    // Lays the run out where user nobody reaches all of it: the test's
    // folder under the system temp folder, and a copy of the stand-in
    // installation there (the build tree may sit in a folder of its own
    // user's only). False with the reason where that cannot be had.
    bool OpenToNobody(std::string& why) {
        if (!faults::enterableByOthers(dir_.path(), why)) return false;
        const fs::path copy = dir_.path() / "installation";
        std::error_code ec;
        fs::copy(demo::standinInstallation(), copy, fs::copy_options::recursive, ec);
        if (ec) {
            why = "cannot copy the stand-in installation: " + ec.message();
            return false;
        }
        testmaster::setEnv("KOVRA_PATH_FOR_FMU", copy.string().c_str());
        // Its folders are that user's, as if that user had unpacked the FMU.
        return faults::giveToNobody(dir_.path(), why);
    }

    bool mounted_ = false;
    bool locked_ = false;
};

void FileFault::Run(const Row& row) {
    std::string why;
#ifdef _WIN32
    // abort() ends a Windows process with the ordinary exit code 3.
    if (std::string(row.product).rfind("crash", 0) == 0) GTEST_SKIP() << "a crash is an ordinary exit code on Windows";
#endif
    if (row.disk == Disk::NoRoom && !OnScratchDisk("size=64k,mode=0755", why)) GTEST_SKIP() << why;
    if (row.disk == Disk::Small && !OnScratchDisk("size=64k,mode=0755", why)) GTEST_SKIP() << why;
    if (row.disk == Disk::NoNames && !OnScratchDisk("size=256k,nr_inodes=32,mode=0755", why))
        GTEST_SKIP() << why;
    if (row.animationFolder) {
        fs::create_directories(resources() / "rtanimation");
        // Longer than the earlier backup, so a backup rewritten in place
        // cannot make do with the room the old one held.
        std::string settings = "[SETTINGS]\nANIMATION = 'ON'\nFRAME_RATE = 30\n";
        for (int k = 0; k < 100; ++k) settings += "! camera note " + std::to_string(k) + std::string(60, '.') + "\n";
        testmaster::writeFile(resources() / kSettings, settings);
        testmaster::writeFile(resources() / kSettingsBackup, "[SETTINGS]\nANIMATION = 'ON'\nFRAME_RATE = 25\n");
    }
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", *row.product ? row.product : nullptr);
    if (row.disk == Disk::NoRoom || row.disk == Disk::NoNames) Fill(resources(), row.disk == Disk::NoNames);
    const std::map<std::string, std::string> shipped = Contents(resources());
    if (row.disk == Disk::Unwritable) {
        for (const fs::path& p : {resources() / "rtanimation", resources()}) {
            std::error_code ec;
            fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove, ec);
        }
        locked_ = true;
    }

    // A start-up that fails at its FIFOs has launched the solver already, and
    // nothing of the run can reach it: the failed start-up ends it.
    const bool strayLaunch = row.exitInit != fmi2OK;

    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    if (row.changeMass) {
        const fmi2Real mass = 0.2;
        ASSERT_EQ(fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass), fmi2OK) << m_.allLogs();
    }
    if (row.changeAnimation) {
        const fmi2Boolean off = fmi2False;
        ASSERT_EQ(fn<fmi2SetBooleanTYPE>("fmi2SetBoolean")(c_, &kAnimation, 1, &off), fmi2OK)
            << m_.allLogs();
    }
    m_.clearLogs();
    testmaster::CaptureFd out(1), err(2);
    const fmi2Status status = ExitInit();
    const std::string outText = out.finish(), errText = err.finish();
    EXPECT_EQ(status, row.exitInit) << m_.allLogs() << "\nstdout:\n" << outText << "\nstderr:\n" << errText;

    std::vector<std::string> warnings;
    bool errorLogged = false;
    for (const testmaster::LogRecord& r : m_.logs()) {
        if (r.status == fmi2Warning) warnings.push_back(r.text);
        if (r.status >= fmi2Error && *row.error && r.text.find(row.error) != std::string::npos)
            errorLogged = true;
    }
    EXPECT_EQ(warnings, row.warnings) << m_.allLogs();
    if (*row.error) {
        EXPECT_TRUE(errorLogged) << "no error naming " << row.error << ":\n" << m_.allLogs();
    }

    if (status == fmi2OK) {
        // The model runs on with the files as shipped.
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(Step(0.01 * k, 0.01), fmi2OK) << m_.allLogs();
            EXPECT_DOUBLE_EQ(Speed(), demo::closedForm(0.01 * k, 0.5, 0.25));
        }
    }
    End();
    ExpectNothingLeft();
    ExpectNoStandinAlive(strayLaunch);

    const std::map<std::string, std::string> now = Contents(resources());
    for (const auto& [name, bytes] : shipped) {
        auto it = now.find(name);
        if (it == now.end()) {
            ADD_FAILURE() << "lost: " << name;
            continue;
        }
        EXPECT_EQ(it->second, bytes) << "changed: " << name;
    }
    for (const std::string& name : Names(resources())) {
        if (shipped.count(name) || row.left.count(name) || IsFiller(name) || name == "rtanimation" ||
            name == kModelFilesLock)
            continue;
        ADD_FAILURE() << "left behind: " << name;
    }
}

TEST_P(FileFault, FailsWithATextAndLosesNothing) {
    const Row& row = GetParam();
    if (row.disk == Disk::Unwritable && !faults::modeBitsBind()) {
        // Root writes whatever the mode bits say: the row runs as nobody, in a
        // child, on what that user can reach.
        std::string why;
        if (!OpenToNobody(why)) GTEST_SKIP() << "an unwritable folder needs a user that mode bits bind: " << why;
        const int r = faults::runAsNobody(
            [&] {
                Run(row);
                return !::testing::Test::HasFailure();
            },
            why);
        if (r == -1) GTEST_SKIP() << "an unwritable folder needs a user that mode bits bind: " << why;
        EXPECT_EQ(r, 0) << "the row failed as an unprivileged user (its output is above)";
        return;
    }
    Run(row);
}

INSTANTIATE_TEST_SUITE_P(Rows, FileFault, ::testing::ValuesIn(kRows), RowName);

}  // namespace
