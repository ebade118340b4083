// The unpack folder of an instance across loads of solver hosts: what a
// load killed in the middle of its unpack or of a reload leaves is gone
// after the next load, never seen by the FMU; and an FMU the plug-in cannot
// run does not replace the last good unpack.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::HostScenario;
using importtest::test_fmu;

namespace {

const std::vector<std::string> kUnpacked = {".inst.entries", ".inst.lock", "inst"};

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string noise(std::size_t bytes, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(bytes, '\0');
    for (char& c : s) c = char(gen());
    return s;
}

// A host scenario configured for the echo FMU with a resource file of a
// megabyte (a test may configure another).
class HostUnpackFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<importtest::ZipEntry> entries = importtest::echo_entries();
        entries.push_back({"resources/data.bin", data});
        importtest::write_zip(s.cwd() / "data.fmu", entries);
        s.configure_fmu(s.cwd() / "data.fmu");
    }
    HostScenario s;
    const std::string data = noise(1u << 20, 1);
    const fs::path inst = s.cwd() / "fmu" / "inst";
};

// Names below the folder that an unpack writes for a while.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const std::string& p : importtest::tree(dir))
        if (p.find(".unpacking") != std::string::npos) out.push_back(p);
    return out;
}

// A host whose load stops while it writes a file of the unpack, and is
// killed there.
void kill_while_writing(HostScenario& s) {
    std::map<std::string, std::string> env = {importtest::tolv_library_path()};
    env["KOVRA_IMPORT_TEST_PAUSE"] = "writing";
    testmaster::writeFile(s.cwd() / "load.script", "Initialize\nTerminate\n");
    std::error_code ec;
    fs::remove(s.cwd() / "writing.paused", ec);
    importtest::HostRun run;
    run.start(importtest::plugin_path(), "load.script", s.cwd(), env);
    const long pid = importtest::paused_at(s.cwd(), "writing");
    ASSERT_GT(pid, 0) << "the load did not come to write";
    importtest::kill_process(pid);
    run.join();
}

void expect_loads(HostScenario& s) {
    auto r = s.run({"Initialize", "PART1 0.5 0 0", "PART2 0", "GetDiscY 0 u 0.5", "Terminate"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    for (const std::string& l : s.lines()) {
        if (l.find(" err=") != std::string::npos) {
            EXPECT_NE(std::string::npos, l.find(" err=0")) << l << "\n" << r.out << r.err;
        }
    }
}

// A first load killed in the middle of its unpack leaves its staged folder;
// the next load sweeps it away and unpacks whole.
TEST_F(HostUnpackFolder, AStagedFolderOfAKilledLoadIsGoneAfterTheNextLoad) {
    kill_while_writing(s);
    if (HasFatalFailure()) return;
    const std::vector<std::string> left = importtest::beside_instances(s.cwd());
    ASSERT_TRUE(std::any_of(left.begin(), left.end(),
                            [](const std::string& n) { return n.rfind(".inst.unpacking-", 0) == 0; }))
        << "the killed load left no staged folder";

    expect_loads(s);
    EXPECT_EQ(kUnpacked, importtest::beside_instances(s.cwd()));
    EXPECT_TRUE(data == testmaster::readFile(inst / "resources" / "data.bin"));
}

// A reload that rewrites a changed file, killed while it writes, again and
// again: the FMU's folder never holds a half-written file or a temporary,
// and the next load brings the file back.
TEST_F(HostUnpackFolder, AReloadKilledWhileItRewritesAFileLeavesNothingInTheFmusFolder) {
    expect_loads(s);
    for (int kill = 0; kill < 2; ++kill) {
        testmaster::writeFile(inst / "resources" / "data.bin", "changed by hand\n");
        kill_while_writing(s);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(temporaries(inst).empty()) << "kill " << kill << ": " << temporaries(inst).front();
        EXPECT_EQ("changed by hand\n", testmaster::readFile(inst / "resources" / "data.bin"));
    }
    expect_loads(s);
    EXPECT_TRUE(data == testmaster::readFile(inst / "resources" / "data.bin"));
    EXPECT_TRUE(temporaries(inst).empty());
    EXPECT_EQ(kUnpacked, importtest::beside_instances(s.cwd()));
}

// An FMU of another or no FMI version, loaded over a good unpack, fails
// with the version's text and leaves that unpack, which then loads again.
TEST_F(HostUnpackFolder, AnFmuOfAnotherFmiVersionLeavesTheLastGoodUnpack) {
    s.configure_fmu(test_fmu("cs_echo"));
    expect_loads(s);
    const std::string description = testmaster::readFile(inst / "modelDescription.xml");
    for (const char* other : {"version_1", "no_version"}) {
        SCOPED_TRACE(other);
        s.configure_fmu(test_fmu(other));
        auto r = s.run({"Initialize", "Exception", "Terminate"});
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
        EXPECT_TRUE(has(s.lines(), "Initialize err=1")) << r.out;
        EXPECT_EQ(importtest::exc("The current environment only supports version 2.0.\n"), s.line("EXC"));
        EXPECT_TRUE(description == testmaster::readFile(inst / "modelDescription.xml"));
        EXPECT_TRUE(fs::exists(s.cwd() / HostScenario::binary("tfmu_echo")));
    }
    s.configure_fmu(test_fmu("cs_echo"));
    expect_loads(s);
    EXPECT_EQ(kUnpacked, importtest::beside_instances(s.cwd()));
}

}  // namespace
