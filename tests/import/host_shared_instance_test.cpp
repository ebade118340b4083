// Solvers sharing one working folder and one instance name, each a solver
// host of its own: a load never replaces the folder of an FMU another
// solver runs. The same FMU runs on that folder as it is; another (by any
// byte of any entry) is refused at once and goes in place once the runs
// have ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::appears;
using importtest::lines_of;
using importtest::test_fmu;

namespace {

// The Counts line the host prints for cs_linear. Seeing it after the runs end shows the other FMU
// took the folder.
const char* const kLinearCounts = "Counts nx=0 nu=1 ny=4 np=10 ndisc=1 nsample=0 nzc=0";

// Whole-line match only.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// result is written by the thread and is read only after thread is joined.
struct Solver {
    std::string name;
    fs::path plugin;
    std::string script;
    std::map<std::string, std::string> env;
    importtest::ProcessResult result;
    std::thread thread;
};

TEST(HostSharedInstance, ALoadNeverReplacesTheFolderOfARunningFmu) {
    testmaster::TempDir work;
    const fs::path inst = work.path() / "fmu" / "inst";
    const fs::path other = importtest::two_fmus_under_one_name(work.path());

    // KOVRA_FMI_LOG=1 makes the FMI log file fmilog.txt appear in the work folder, where the
    // refusal text is looked for.
    std::map<std::string, std::string> env = {importtest::tolv_library_path()};
    env["KOVRA_FMI_LOG"] = "1";
    // Each running solver initialises, takes one step, touches <name>.up to show it runs, waits
    // for the go file, takes a second step and terminates. The asserts expect TFMU_WRITE_RESOURCE
    // to leave <name>.txt in the instance's resources.
    auto running = [&](const std::string& name) {
        Solver s{name, importtest::plugin_path(),
                 "Initialize\nPART1 0.5\nPART2 0\nGetDiscY 0 u 0.5\nTouch " + name + ".up\nWaitFor go\n"
                 "GetDiscY 0.01 u 0.5\nTerminate\n",
                 env, {}, {}};
        s.env["TFMU_WRITE_RESOURCE"] = name + ".txt";
        return s;
    };
    auto start = [&](Solver& s) {
        testmaster::writeFile(work.path() / (s.name + ".script"), s.script);
        // s is captured by reference, so a and b must outlive their threads; Release joins them
        // first.
        s.thread = std::thread([&s, &work] {
            s.result = importtest::run_process(testmaster::nativePath(KOVRA_SOLVER_HOST_PATH),
                                               {testmaster::nativePath(s.plugin), s.name + ".script"},
                                               work.path(), s.env);
        });
    };
    auto run = [&](Solver& s) {
        start(s);
        s.thread.join();
        return lines_of(s.result.out);
    };
    Solver a = running("a"), b = running("b");
    // If an ASSERT returns early, Release writes go so the waiting hosts end, and joins them.
    // Declared after a and b, it is destroyed before them. joinable() skips threads already
    // joined.
    struct Release {
        const fs::path go;
        std::vector<Solver*> solvers;
        ~Release() {
            testmaster::writeFile(go, "");
            for (Solver* s : solvers)
                if (s->thread.joinable()) s->thread.join();
        }
    } release{work.path() / "go", {&a, &b}};

    // A is awaited before B starts, so A's unpack is in place when B loads.
    start(a);
    ASSERT_TRUE(appears(work.path() / "a.up")) << "A did not come to run";
    ASSERT_TRUE(fs::exists(inst / "resources" / "a.txt"));
    start(b);
    ASSERT_TRUE(appears(work.path() / "b.up")) << "B did not come to run";
    EXPECT_TRUE(fs::exists(inst / "resources" / "a.txt")) << "B's load took A's files";
    EXPECT_TRUE(fs::exists(inst / "resources" / "b.txt"));

    // C's plug-in copy is configured with cs_linear under the same name "inst", and must be
    // refused while A and B run.
    Solver c{"c", other, "Initialize\nTerminate\n", env, {}, {}};
    const std::vector<std::string> refused = run(c);
    EXPECT_TRUE(has(refused, "Initialize err=1")) << c.result.out << c.result.err;
    const std::string log = testmaster::readFile(work.path() / "fmilog.txt");
    EXPECT_NE(std::string::npos, log.find("another solver runs the instance \"inst\"")) << log;
    EXPECT_TRUE(fs::exists(inst / "resources" / "a.txt")) << "C's load took A's files";

    // Release writes go again at scope end; writing it twice only overwrites the empty file.
    testmaster::writeFile(release.go, "");
    a.thread.join();
    b.thread.join();
    for (Solver* s : {&a, &b}) {
        SCOPED_TRACE(s->name + "\n" + s->result.out + s->result.err);
        EXPECT_EQ(0, s->result.exit_code);
        int steps = 0;
        for (const std::string& l : lines_of(s->result.out)) {
            if (l.find(" err=") != std::string::npos) {
                EXPECT_NE(std::string::npos, l.find(" err=0")) << l;
            }
            if (l.rfind("GetDiscY", 0) == 0) ++steps;
        }
        // Each script has two GetDiscY lines.
        EXPECT_EQ(2, steps);
    }

    // With A and B ended, the other FMU replaces the folder; a.txt being gone shows the new
    // unpack.
    Solver c2{"c2", other, "Initialize\nCounts\nTerminate\n", env, {}, {}};
    const std::vector<std::string> placed = run(c2);
    for (const char* want : {"Initialize err=0", kLinearCounts, "Terminate err=0"})
        EXPECT_TRUE(has(placed, want)) << want << "\n" << c2.result.out << c2.result.err;
    EXPECT_FALSE(fs::exists(inst / "resources" / "a.txt")) << "the folder is not the other FMU's unpack";
}

const char* const kEchoCounts = "Counts nx=0 nu=3 ny=6 np=1 ndisc=1 nsample=0 nzc=0";

// TFMU_LOG is set here because HostRun does not fill it in as HostScenario::host does.
std::map<std::string, std::string> logging_env(const fs::path& work) {
    std::map<std::string, std::string> env = {importtest::tolv_library_path()};
    env["KOVRA_FMI_LOG"] = "1";
    env["TFMU_LOG"] = testmaster::nativePath(work / "calls.txt");
    return env;
}

// The default instance name is kept, so both plug-ins load into fmu/inst. The file is named after
// the plug-in so each copy reads its own.
void configure(const fs::path& work, const fs::path& plugin, const fs::path& fmu) {
    importtest::MasterConfigFile config;
    config.path = testmaster::nativePath(fmu);
    config.write(work / importtest::config_file_name(plugin.filename().string()));
}

// An archive of the same entry names as the one a solver runs, other bytes
// in one of them: another FMU, refused while that solver runs it.
TEST(HostSharedInstance, AnArchiveOfTheSameNamesAndOtherBytesIsAnotherFmu) {
    testmaster::TempDir work;
    const fs::path inst = work.path() / "fmu" / "inst";
    // Both archives have the same entry names and differ only in the bytes of resources/data.txt.
    std::vector<importtest::ZipEntry> entries = importtest::echo_entries();
    entries.push_back({"resources/data.txt", "the first FMU's data\n"});
    importtest::write_zip(work.path() / "first.fmu", entries);
    entries.back().content = "the other FMU's data\n";
    importtest::write_zip(work.path() / "other.fmu", entries);
    const fs::path other_plugin = work.path() / ("other_" + importtest::plugin_file());
    fs::copy_file(importtest::plugin_path(), other_plugin);
    configure(work.path(), importtest::plugin_path(), work.path() / "first.fmu");
    configure(work.path(), other_plugin, work.path() / "other.fmu");
    const auto env = logging_env(work.path());

    testmaster::writeFile(work.path() / "a.script", "Initialize\nTouch a.up\nWaitFor go\nTerminate\n");
    importtest::HostRun a;
    a.start(importtest::plugin_path(), "a.script", work.path(), env);
    // Go writes the go file at scope end so A ends even after a failed ASSERT. It is destroyed
    // after b and before a, whose destructor joins.
    struct Go {
        fs::path go;
        ~Go() { testmaster::writeFile(go, ""); }
    } go{work.path() / "go"};
    ASSERT_TRUE(appears(work.path() / "a.up")) << "A did not come to run";

    testmaster::writeFile(work.path() / "b.script", "Initialize\nTerminate\n");
    importtest::HostRun b;
    b.start(other_plugin, "b.script", work.path(), env);
    // join returns the same result every time it is called, so the repeated calls in the message
    // are cheap.
    b.join();
    EXPECT_TRUE(has(b.lines(), "Initialize err=1")) << b.join().out << b.join().err;
    const std::string log = testmaster::readFile(work.path() / "fmilog.txt");
    EXPECT_NE(std::string::npos, log.find("another solver runs the instance \"inst\" with another FMU")) << log;
    // The refused load left the first FMU's resource file untouched.
    EXPECT_EQ("the first FMU's data\n", testmaster::readFile(inst / "resources" / "data.txt"));

    testmaster::writeFile(go.go, "");
    const importtest::ProcessResult& ra = a.join();
    EXPECT_EQ(0, ra.exit_code) << ra.out << ra.err;
    EXPECT_TRUE(has(a.lines(), "Initialize err=0")) << ra.out << ra.err;
    // start joins the finished run first, then replaces its result.
    b.start(other_plugin, "b.script", work.path(), env);
    b.join();
    EXPECT_TRUE(has(b.lines(), "Initialize err=0")) << b.join().out << b.join().err;
    EXPECT_EQ("the other FMU's data\n", testmaster::readFile(inst / "resources" / "data.txt"));
}

// A load stopped where its lock goes from exclusive to shared, its unpack in
// place: another FMU's load that comes meanwhile finds it running, not a
// folder free to replace, and the first runs the FMU it unpacked.
TEST(HostSharedInstance, ALoadStoppedAtTheChangeToSharedRunsItsOwnFmu) {
    testmaster::TempDir work;
    const fs::path other = importtest::two_fmus_under_one_name(work.path());
    // A copy of this environment for A only adds the pause; B runs without it.
    auto env = logging_env(work.path());
    // A runs on until B's load has ended.
    testmaster::writeFile(work.path() / "a.script",
                          "Initialize\nCounts\nPART1 0.5 0 0\nPART2 0\nGetDiscY 0 u 0.5\nWaitFor b.done\nTerminate\n");
    testmaster::writeFile(work.path() / "b.script", "Initialize\nTerminate\n");
    // Writing both files lets a stopped or waiting A continue and end.
    struct Go {
        fs::path go, done;
        ~Go() {
            testmaster::writeFile(go, "");
            testmaster::writeFile(done, "");
        }
    } go{work.path() / "sharing.go", work.path() / "b.done"};
    importtest::HostRun a, b;
    auto stopping = env;
    // A's load stops where its lock changes from exclusive to shared, and writes sharing.paused
    // with its process id.
    stopping["KOVRA_IMPORT_TEST_PAUSE"] = "sharing";
    a.start(importtest::plugin_path(), "a.script", work.path(), stopping);
    // A positive value means the process id was read, so A is really stopped.
    ASSERT_GT(importtest::paused_at(work.path(), "sharing"), 0) << "A did not come to share its unpack";
    b.start(other, "b.script", work.path(), env);
    // B must be waiting for A's unpack before A is released, so that B comes while A's load is
    // stopped.
    EXPECT_TRUE(importtest::logged(work.path() / "fmilog.txt", importtest::kWaitsForUnpack, 1))
        << "B did not come to wait\n" << testmaster::readFile(work.path() / "fmilog.txt");
    // Writing sharing.go releases A from its pause.
    testmaster::writeFile(go.go, "");
    const importtest::ProcessResult& rb = b.join();
    EXPECT_TRUE(has(b.lines(), "Initialize err=1")) << rb.out << rb.err;
    // The echo binary is present and the linear one absent, so B did not unpack over A's folder.
    EXPECT_TRUE(fs::exists(work.path() / importtest::HostScenario::binary("tfmu_echo")));
    EXPECT_FALSE(fs::exists(work.path() / importtest::HostScenario::binary("tfmu_linear")));
    // b.done lets A's script reach Terminate.
    testmaster::writeFile(go.done, "");

    const importtest::ProcessResult& ra = a.join();
    SCOPED_TRACE(ra.out + ra.err + testmaster::readFile(work.path() / "fmilog.txt"));
    EXPECT_EQ(0, ra.exit_code);
    for (const std::string& l : a.lines()) {
        if (l.find(" err=") != std::string::npos) {
            EXPECT_NE(std::string::npos, l.find(" err=0")) << l;
        }
    }
    // A's Counts line is cs_echo's, so A ran the FMU it unpacked itself.
    EXPECT_TRUE(has(a.lines(), kEchoCounts));
}

}  // namespace
