// Several solver hosts loading one instance in one working folder at once,
// as a parameter sweep does: each host runs the FMU its own configuration
// names, never a mix of two unpacks. Two copies of the plug-in (each reads
// the configuration file of its own name) load two different FMUs under the
// same instance name: a load of one while a host runs the other is refused
// with its reason, every other load succeeds. Hosts that all load one FMU
// wait for the load that unpacks it, whatever becomes of that one, and then
// run the FMU or give their own reason; for one that does not end, no
// longer than a bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <random>
#include <vector>

#include <zlib.h>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::lines_of;
using importtest::test_fmu;

namespace {

struct Host {
    fs::path plugin;
    std::string counts;  // the Counts line of its FMU
};

// The hosts and the loads each makes; KOVRA_IMPORT_RACE_HOSTS and
// KOVRA_IMPORT_RACE_LOADS raise them for a run by hand.
int knob(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

TEST(HostConcurrentLoads, HostsLoadingOneInstanceInOneFolderWaitForEachOtherAndNeverMix) {
    const int hosts = knob("KOVRA_IMPORT_RACE_HOSTS", 6), loads = knob("KOVRA_IMPORT_RACE_LOADS", 4);
    testmaster::TempDir work;
    const fs::path other = importtest::two_fmus_under_one_name(work.path());
    const Host kinds[] = {
        {importtest::plugin_path(), "Counts nx=0 nu=3 ny=6 np=1 ndisc=1 nsample=0 nzc=0"},
        {other, "Counts nx=0 nu=1 ny=4 np=10 ndisc=1 nsample=0 nzc=0"},
    };

    std::string script;
    for (int i = 0; i < loads; ++i)
        // After a refused load PART1 loads once more itself: its inputs fit either FMU.
        script += "Initialize\nCounts\nPART1 0.5 0 0\nPART2 0\nGetDiscY 0 u 0.5\nTerminate\n";
    testmaster::writeFile(work.path() / "script.txt", script);

    std::map<std::string, std::string> env = {importtest::tolv_library_path()};
    env["TFMU_LOG"] = testmaster::nativePath(work.path() / "calls.txt");
    env["KOVRA_FMI_LOG"] = "1";  // a refused unpack tells its reason there
    std::vector<importtest::ProcessResult> results(static_cast<std::size_t>(hosts));
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h) {
        threads.emplace_back([&, h] {
            results[std::size_t(h)] = importtest::run_process(
                testmaster::nativePath(KOVRA_SOLVER_HOST_PATH),
                {testmaster::nativePath(kinds[h % 2].plugin), "script.txt"}, work.path(), env);
        });
    }
    for (std::thread& t : threads) t.join();

    std::string refusals;
    int other_errors = 0;
    for (const std::string& l : lines_of(testmaster::readFile(work.path() / "fmilog.txt"))) {
        if (l.find("ERROR") == std::string::npos) continue;
        refusals += l + "\n";
        if (l.find("another solver runs the instance \"inst\"") == std::string::npos) ++other_errors;
    }
    for (int h = 0; h < hosts; ++h) {
        const importtest::ProcessResult& r = results[std::size_t(h)];
        SCOPED_TRACE("host " + std::to_string(h) + "\n" + r.out + r.err + refusals);
        ASSERT_EQ(0, r.exit_code);
        int initialized = 0;
        bool loaded = false;
        for (const std::string& l : lines_of(r.out)) {
            if (l.rfind("Initialize ", 0) == 0) {
                ++initialized;
                loaded = l == "Initialize err=0";
            }
            // The calls after a refused load fail alike; a loaded FMU's never.
            if (loaded && l.find(" err=") != std::string::npos) {
                EXPECT_NE(std::string::npos, l.find(" err=0")) << l;
            }
            if (loaded && l.rfind("Counts ", 0) == 0) {
                EXPECT_EQ(kinds[h % 2].counts, l);
            }
        }
        EXPECT_EQ(loads, initialized);
    }
    EXPECT_EQ(0, other_errors) << "a load failed for another reason\n" << refusals;
    // Nothing of the unpacks stays beside the instance folder but its lock and record.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(work.path() / "fmu")) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ((std::vector<std::string>{".inst.entries", ".inst.lock", "inst"}), beside);
}

const char* const kEchoCounts = "Counts nx=0 nu=3 ny=6 np=1 ndisc=1 nsample=0 nzc=0";
const std::string kCrcReason = ": corrupt entry \"resources/data.bin\": its data fail their CRC-32 check";

std::string noise(std::size_t bytes) {
    std::mt19937 gen(7);
    std::string s(bytes, '\0');
    for (char& c : s) c = char(gen());
    return s;
}

// The first line of a host's output that starts with the prefix, or "".
std::string first_line(const std::string& out, const std::string& prefix) {
    for (const std::string& l : lines_of(out))
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

enum class Unpacker { ends_whole, fails_its_crc, is_killed };
struct OneFmuCase {
    const char* name;
    Unpacker unpacker;
};
class HostsOnOneFmu : public ::testing::TestWithParam<OneFmuCase> {};

// Six hosts load one FMU into one folder. The load that unpacks ends whole,
// fails on an entry whose data fail their CRC-32, or is killed in the
// middle of its unpack while the others wait: each other load then runs the
// FMU, or gives the CRC reason; none says that another FMU runs there.
TEST_P(HostsOnOneFmu, EachLoadRunsTheFmuOrGivesItsOwnReason) {
    const OneFmuCase& c = GetParam();
    const int hosts = 6, loads = 3;
    testmaster::TempDir work;
    std::vector<importtest::ZipEntry> entries = importtest::echo_entries();
    // Large enough that the others come to wait while it is unpacked.
    importtest::ZipEntry data{"resources/data.bin", noise(4u << 20)};
    if (c.unpacker == Unpacker::fails_its_crc)
        data.declared_crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.content.data()),
                                           uInt(data.content.size()))) ^ 1u;
    entries.push_back(data);
    const fs::path fmu = work.path() / "model.fmu";
    importtest::write_zip(fmu, entries);
    importtest::MasterConfigFile config;
    config.path = testmaster::nativePath(fmu);
    config.write(work.path() / importtest::config_file_name(importtest::plugin_file()));
    const bool fails = c.unpacker == Unpacker::fails_its_crc;
    std::string script;
    for (int i = 0; i < loads; ++i)
        script += fails ? "Initialize\nException\nTerminate\n"
                        : "Initialize\nCounts\nPART1 0.5 0 0\nPART2 0\nGetDiscY 0 u 0.5\nTerminate\n";
    testmaster::writeFile(work.path() / "script.txt", script);
    testmaster::writeFile(work.path() / "one.txt", "Initialize\n");

    std::map<std::string, std::string> env = {importtest::tolv_library_path()};
    env["TFMU_LOG"] = testmaster::nativePath(work.path() / "calls.txt");
    env["KOVRA_FMI_LOG"] = "1";
    const fs::path log = work.path() / "fmilog.txt";
    std::vector<importtest::HostRun> runs(static_cast<std::size_t>(hosts));
    int first = 0;
    if (c.unpacker == Unpacker::is_killed) {
        std::map<std::string, std::string> stopping = env;
        stopping["KOVRA_IMPORT_TEST_PAUSE"] = "writing";
        runs[0].start(importtest::plugin_path(), "one.txt", work.path(), stopping);
        const long unpacker = importtest::paused_at(work.path(), "writing");
        ASSERT_GT(unpacker, 0) << "the first load did not come to unpack";
        for (int h = 1; h < hosts; ++h) runs[std::size_t(h)].start(importtest::plugin_path(), "script.txt", work.path(), env);
        EXPECT_TRUE(importtest::logged(log, importtest::kWaitsForUnpack, hosts - 1))
            << "the others did not come to wait\n" << testmaster::readFile(log);
        importtest::kill_process(unpacker);
        first = 1;
    } else {
        for (int h = 0; h < hosts; ++h) runs[std::size_t(h)].start(importtest::plugin_path(), "script.txt", work.path(), env);
    }
    for (auto& r : runs) r.join();

    std::string errors;
    int crc_reasons = 0;
    for (const std::string& l : lines_of(testmaster::readFile(log))) {
        if (l.find("ERROR") == std::string::npos) continue;
        errors += l + "\n";
        if (l.find(kCrcReason) != std::string::npos)
            ++crc_reasons;
    }
    EXPECT_EQ(fails ? hosts * loads : 0, crc_reasons) << errors;
    EXPECT_EQ(std::string::npos, errors.find("another solver runs")) << errors;
    for (int h = first; h < hosts; ++h) {
        const importtest::ProcessResult& r = runs[std::size_t(h)].join();
        SCOPED_TRACE("host " + std::to_string(h) + "\n" + r.out + r.err + errors);
        ASSERT_EQ(0, r.exit_code);
        int initialized = 0;
        for (const std::string& l : lines_of(r.out)) {
            if (l.rfind("Initialize ", 0) == 0) ++initialized;
            if (fails && l.rfind("Initialize ", 0) == 0) {
                EXPECT_EQ("Initialize err=1", l);
            } else if (fails && l.rfind("EXC ", 0) == 0) {
                EXPECT_EQ(importtest::exc("Cannot unpack " + testmaster::nativePath(fmu) + kCrcReason + "\n"), l);
            } else if (!fails && l.find(" err=") != std::string::npos) {
                EXPECT_NE(std::string::npos, l.find(" err=0")) << l;
            } else if (!fails && l.rfind("Counts ", 0) == 0) {
                EXPECT_EQ(kEchoCounts, l);
            }
        }
        EXPECT_EQ(loads, initialized);
    }
    // Nothing of an unpack stays beside the folder: not the killed one's
    // staged folder, not a failed one's (nor the empty folder made for it).
    const std::vector<std::string> unpacked = {".inst.entries", ".inst.lock", "inst"}, none = {".inst.lock"};
    EXPECT_EQ(fails ? none : unpacked, importtest::beside_instances(work.path()));
}

INSTANTIATE_TEST_SUITE_P(Table, HostsOnOneFmu,
                         ::testing::Values(OneFmuCase{"unpacker_ends_whole", Unpacker::ends_whole},
                                           OneFmuCase{"unpacker_fails_its_crc", Unpacker::fails_its_crc},
                                           OneFmuCase{"unpacker_is_killed", Unpacker::is_killed}),
                         [](const ::testing::TestParamInfo<OneFmuCase>& i) { return std::string(i.param.name); });

// A load that is stopped in its unpack (alive, not ending) keeps its turn;
// another load of the FMU waits for it to the bound (shortened here), then
// fails saying so and lets go of everything. The stopped load goes on and
// runs the FMU, and a later load runs it too.
TEST(HostWaitForTurn, ALoadWaitsForAStoppedUnpackToTheBoundAndThenGivesThatReason) {
    testmaster::TempDir work;
    std::vector<importtest::ZipEntry> entries = importtest::echo_entries();
    entries.push_back({"resources/data.bin", noise(1u << 20)});
    const fs::path fmu = work.path() / "model.fmu";
    importtest::write_zip(fmu, entries);
    importtest::MasterConfigFile config;
    config.path = testmaster::nativePath(fmu);
    config.write(work.path() / importtest::config_file_name(importtest::plugin_file()));
    const std::string runs = "Initialize\nCounts\nPART1 0.5 0 0\nPART2 0\nGetDiscY 0 u 0.5\nTerminate\n";
    testmaster::writeFile(work.path() / "runs.txt", runs);
    testmaster::writeFile(work.path() / "fails.txt", "Initialize\nException\nTerminate\n");
    std::map<std::string, std::string> env = {importtest::tolv_library_path()};
    env["KOVRA_FMI_LOG"] = "1";
    const auto expect_runs = [](const importtest::ProcessResult& r) {
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
        int initialized = 0;
        for (const std::string& l : lines_of(r.out)) {
            initialized += l.rfind("Initialize ", 0) == 0;
            if (l.find(" err=") != std::string::npos) {
                EXPECT_NE(std::string::npos, l.find(" err=0")) << l << "\n" << r.out;
            }
            if (l.rfind("Counts ", 0) == 0) {
                EXPECT_EQ(kEchoCounts, l);
            }
        }
        EXPECT_EQ(1, initialized) << r.out;
    };

    std::map<std::string, std::string> stopping = env;
    stopping["KOVRA_IMPORT_TEST_PAUSE"] = "writing";
    importtest::HostRun stopped;
    stopped.start(importtest::plugin_path(), "runs.txt", work.path(), stopping);
    ASSERT_GT(importtest::paused_at(work.path(), "writing"), 0) << "the first load did not come to unpack";

    const int bound = 2;
    std::map<std::string, std::string> short_wait = env;
    short_wait["KOVRA_IMPORT_TEST_TURN_WAIT"] = std::to_string(bound);
    const auto began = std::chrono::steady_clock::now();
    const importtest::ProcessResult waiter = importtest::run_process(
        testmaster::nativePath(KOVRA_SOLVER_HOST_PATH),
        {testmaster::nativePath(importtest::plugin_path()), "fails.txt"}, work.path(), short_wait);
    const auto waited = std::chrono::steady_clock::now() - began;
    const std::string log = testmaster::readFile(work.path() / "fmilog.txt");
    // Until now the first load stayed in its unpack; now it goes on.
    testmaster::writeFile(work.path() / "writing.go", "");

    ASSERT_EQ(0, waiter.exit_code) << waiter.out << waiter.err;
    std::string dir;
    for (const std::string& l : lines_of(log)) {
        const std::size_t at = l.find(importtest::kWaitsForUnpack);
        if (at != std::string::npos) dir = l.substr(at + std::strlen(importtest::kWaitsForUnpack));
    }
    ASSERT_FALSE(dir.empty()) << "the load did not wait\n" << log;
    EXPECT_EQ("Initialize err=1", first_line(waiter.out, "Initialize ")) << waiter.out;
    EXPECT_EQ(importtest::exc("Cannot unpack " + testmaster::nativePath(fmu) + ": another load has been unpacking into " +
                              dir + " for " + std::to_string(bound) + " s; it did not end\n"),
              first_line(waiter.out, "EXC "))
        << waiter.out;
    EXPECT_GE(waited, std::chrono::seconds(bound));

    expect_runs(stopped.join());
    expect_runs(importtest::run_process(testmaster::nativePath(KOVRA_SOLVER_HOST_PATH),
                                        {testmaster::nativePath(importtest::plugin_path()), "runs.txt"}, work.path(),
                                        env));
    std::error_code ec;
    for (const char* file : {"writing.paused", "writing.go"}) fs::remove(work.path() / file, ec);
    EXPECT_EQ((std::vector<std::string>{".inst.entries", ".inst.lock", "inst"}),
              importtest::beside_instances(work.path()));
}

}  // namespace
