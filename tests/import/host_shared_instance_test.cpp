// Solvers sharing one working folder and one instance name, each a solver
// host of its own: a load never replaces the folder of an FMU another
// solver runs. The same FMU runs on that folder as it is; another is
// refused at once and goes in place once the runs have ended.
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
using importtest::lines_of;
using importtest::test_fmu;

namespace {

const char* const kLinearCounts = "Counts nx=0 nu=1 ny=4 np=10 ndisc=1 nsample=0 nzc=0";

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Waits, bounded, for a host to reach a point of its script.
bool appears(const fs::path& file) {
    for (int i = 0; i < 6000; ++i) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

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

    std::map<std::string, std::string> env = {importtest::tolv_library_path()};
    env["KOVRA_FMI_LOG"] = "1";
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
    struct Release {
        const fs::path go;
        std::vector<Solver*> solvers;
        ~Release() {
            testmaster::writeFile(go, "");
            for (Solver* s : solvers)
                if (s->thread.joinable()) s->thread.join();
        }
    } release{work.path() / "go", {&a, &b}};

    start(a);
    ASSERT_TRUE(appears(work.path() / "a.up")) << "A did not come to run";
    ASSERT_TRUE(fs::exists(inst / "resources" / "a.txt"));
    start(b);
    ASSERT_TRUE(appears(work.path() / "b.up")) << "B did not come to run";
    EXPECT_TRUE(fs::exists(inst / "resources" / "a.txt")) << "B's load took A's files";
    EXPECT_TRUE(fs::exists(inst / "resources" / "b.txt"));

    Solver c{"c", other, "Initialize\nTerminate\n", env, {}, {}};
    const std::vector<std::string> refused = run(c);
    EXPECT_TRUE(has(refused, "Initialize err=1")) << c.result.out << c.result.err;
    const std::string log = testmaster::readFile(work.path() / "fmilog.txt");
    EXPECT_NE(std::string::npos, log.find("another solver runs the instance \"inst\"")) << log;
    EXPECT_TRUE(fs::exists(inst / "resources" / "a.txt")) << "C's load took A's files";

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
        EXPECT_EQ(2, steps);
    }

    Solver c2{"c2", other, "Initialize\nCounts\nTerminate\n", env, {}, {}};
    const std::vector<std::string> placed = run(c2);
    for (const char* want : {"Initialize err=0", kLinearCounts, "Terminate err=0"})
        EXPECT_TRUE(has(placed, want)) << want << "\n" << c2.result.out << c2.result.err;
    EXPECT_FALSE(fs::exists(inst / "resources" / "a.txt")) << "the folder is not the other FMU's unpack";
}

}  // namespace
