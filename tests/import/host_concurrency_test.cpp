// Several solver hosts loading one instance in one working folder at once,
// as a parameter sweep does: each host runs the FMU its own configuration
// names, never a mix of two unpacks. Two copies of the plug-in (each reads
// the configuration file of its own name) load two different FMUs under the
// same instance name: a load of one while a host runs the other is refused
// with its reason, every other load succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
