// Failures of loading and initialisation through the solver host: each
// broken package and each failed FMI call gives its text, frees the
// instance before the binary is unloaded and leaves nothing loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::HostScenario;
using importtest::test_fmu;
using importtest::exc;
using importtest::with_hint;

namespace {

const char* const kVersion = "The current environment only supports version 2.0.\n";

struct PackageCase {
    const char* label;
    const char* fmu;       // a packed test FMU, or a file the test writes
    const char* text;      // the whole text, or its start when prefix is set
    bool prefix;
    const char* binary;    // the binary that must not stay mapped
};
class BrokenPackages : public ::testing::TestWithParam<PackageCase> {};

TEST_P(BrokenPackages, FailToLoadWithTheirText) {
    const PackageCase& c = GetParam();
    HostScenario s;
    fs::path fmu = test_fmu(c.fmu);
    if (std::string(c.fmu) == "not_a_zip") {
        fmu = s.cwd() / "plain.fmu";
        testmaster::writeFile(fmu, "plain text, no archive");
    } else if (std::string(c.fmu) == "missing") {
        fmu = s.cwd() / "absent.fmu";
    }
    s.configure_fmu(fmu);
    const std::string binary = HostScenario::binary(c.binary);
    auto r = s.run({"Initialize", "Exception", "Counts", "Mapped " + binary, "PART2 0", "Terminate", "Exception"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Initialize err=1", s.line("Initialize"));
    const std::string got = s.line("EXC");
    if (c.prefix) EXPECT_EQ(0u, got.rfind(exc(c.text).substr(0, exc(c.text).size() - 1), 0)) << got;
    else EXPECT_EQ(exc(c.text), got);
    EXPECT_EQ("Counts nx=0 nu=0 ny=0 np=0 ndisc=1 nsample=0 nzc=0", s.line("Counts"));
    EXPECT_EQ("Mapped " + binary + " 0", s.line("Mapped"));
    EXPECT_EQ("EXC sev=2 \"\"", s.lines().back());
    for (auto& call : s.calls()) EXPECT_EQ(std::string::npos, call.find("fmi2Terminate")) << call;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPackages,
    ::testing::Values(
        PackageCase{"version_1", "version_1", kVersion, false, "tfmu_echo"},
        PackageCase{"no_version", "no_version", kVersion, false, "tfmu_echo"},
        PackageCase{"not_a_zip", "not_a_zip", kVersion, false, "tfmu_echo"},
        PackageCase{"missing_file", "missing", kVersion, false, "tfmu_echo"},
        PackageCase{"malformed_xml", "malformed", "Error parsing XML. \n", false, "tfmu_echo"},
        PackageCase{"no_kind", "no_kind", "Unknown FMU kind encountered. Exiting...\n", false, "tfmu_echo"},
        PackageCase{"no_binary", "no_binary",
                    "Could not create the DLL loading mechanism(C-API) (error: Cannot load ", true, "tfmu_absent"},
        PackageCase{"dotdot_identifier", "dotdot_identifier",
                    "Could not create the DLL loading mechanism(C-API) (error: the modelIdentifier \"../tfmu_echo\" "
                    "is not a plain file name).\n",
                    false, "tfmu_echo"},
        PackageCase{"missing_function", "no_dostep",
                    "Could not create the DLL loading mechanism(C-API) (error: Cannot find the function fmi2DoStep in ",
                    true, "tfmu_nodostep"},
        PackageCase{"string_input", "string_input",
                    "Model Inputs or Outputs do not match up with corresponding data type counts\n", false,
                    "tfmu_echo"}),
    [](const ::testing::TestParamInfo<PackageCase>& i) { return importtest::readable(i.param.label, i.index); });

TEST(BrokenPackages, RefusedInstantiationFreesNothingItDidNotGet) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"));
    s.run({"Initialize", "Exception", "Mapped " + HostScenario::binary("tfmu_echo")}, {{"TFMU_INSTANTIATE_NULL", "1"}});
    EXPECT_EQ("Initialize err=1", s.line("Initialize"));
    EXPECT_EQ(exc("fmi2_import_instantiate failed\n"), s.line("EXC"));
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_echo") + " 0", s.line("Mapped"));
}

struct HostileCase {
    const char* label;
    const char* entry;
};
class HostileArchives : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchives, WriteNothing) {
    HostScenario s;
    const fs::path zip = s.cwd() / "hostile.fmu";
    importtest::write_zip(zip, {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"/>"},
                                {GetParam().entry, "x"}});
    s.configure_fmu(zip);
    s.run({"Initialize", "Exception"});
    EXPECT_EQ(exc(kVersion), s.line("EXC"));
    std::vector<std::string> expected = {importtest::config_file_name(importtest::plugin_file()), "fmu",
                                         "fmu/.inst.lock", "fmu/inst", "hostile.fmu", "script.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, importtest::tree(s.cwd()));
    EXPECT_FALSE(fs::exists("/tmp/kovra-host-evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileArchives,
    ::testing::Values(HostileCase{"parent", "../evil.txt"}, HostileCase{"two_up", "../../evil.txt"},
                      HostileCase{"inner_parent", "binaries/../../../evil.txt"},
                      HostileCase{"absolute", "/tmp/kovra-host-evil.txt"}, HostileCase{"drive", "C:\\evil.txt"}),
    [](const ::testing::TestParamInfo<HostileCase>& i) { return importtest::readable(i.param.label, i.index); });

class InstanceNames : public ::testing::TestWithParam<const char*> {};

TEST_P(InstanceNames, ThatLeaveTheUnzipFolderAreRefused) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"), 0, GetParam());
    s.run({"Initialize", "Exception", "ModelName"});
    EXPECT_EQ("Initialize err=1", s.line("Initialize"));
    EXPECT_EQ(exc("Invalid instance name in FMI master config file.\n"), s.line("EXC"));
    EXPECT_EQ("ModelName err=0 \"\"", s.line("ModelName"));
    EXPECT_FALSE(fs::exists(s.cwd() / "fmu"));
}

INSTANTIATE_TEST_SUITE_P(Table, InstanceNames, ::testing::Values("", ".", "..", "a/b", "a\\b", "../up", "/abs"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return importtest::readable(i.param, i.index);
                         });

TEST(ConfigurationThroughTheHost, LengthAbove1023IsCorrupt) {
    HostScenario s;
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("cs_echo"));
    f.n = 0xFFFFFFFFu;
    s.configure(f);
    s.run({"Initialize", "Exception"});
    EXPECT_EQ(exc("Corrupt FMI master config file.\nError reading FMI master config file.\n"), s.line("EXC"));
}

// ---- FMI calls failed by the knobs

struct CallCase {
    const char* label;
    std::map<std::string, std::string> knobs;
    const char* fmu;
    const char* fails;  // "PART1" or "PART2"
    const char* text;   // nullptr: the call does not fail
    bool initialised;   // the failure comes after initialisation mode was left
};
class FailedCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(FailedCalls, GiveTheirTextAndLeaveNothingLoaded) {
    const CallCase& c = GetParam();
    HostScenario s;
    s.configure_fmu(test_fmu(c.fmu));
    const std::string id = std::string(c.fmu) == "cs_echo" ? "tfmu_echo" : "tfmu_linear";
    const std::string binary = HostScenario::binary(id);
    auto knobs = c.knobs;
    knobs["TFMU_THREAD"] = "1";  // an instance left alive under an unmapped binary would crash the host
    std::vector<std::string> script = {"Initialize", "PART1 0.5"};
    if (std::string(c.fails) == "PART2" || !c.text) script.push_back("PART2 0");
    script.insert(script.end(), {"Exception", "Mapped " + binary, "Echo --"});
    if (c.initialised) script.insert(script.end(), {"PART1 0", "PART2 0"});
    script.insert(script.end(), {"Terminate", "Exception"});
    auto r = s.run(script, knobs);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    const auto lines = s.lines();
    const auto mark = std::find(lines.begin(), lines.end(), "--");
    ASSERT_NE(lines.end(), mark);
    const auto calls = s.calls();
    if (!c.text) {
        EXPECT_EQ("PART1 err=0", s.line("PART1"));
        EXPECT_EQ("PART2 err=0", s.line("PART2"));
        EXPECT_EQ("Mapped " + binary + " 1", s.line("Mapped"));
        return;
    }
    EXPECT_EQ(std::string(c.fails) + " err=1", s.line(c.fails));
    EXPECT_EQ(exc(with_hint(c.text)), s.line("EXC"));
    EXPECT_EQ("Mapped " + binary + " 0", s.line("Mapped"));
    // The instance was freed, never terminated, and the binary then unloaded.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("fmi2FreeInstance()", calls.back());
    for (auto& call : calls) EXPECT_EQ(std::string::npos, call.find("fmi2Terminate")) << call;
    if (c.initialised) {
        // Initialised stays set until Terminate: both parts return at once.
        EXPECT_EQ("PART1 err=0", *(mark + 1));
        EXPECT_EQ("PART2 err=0", *(mark + 2));
    }
    EXPECT_EQ("Terminate err=0", lines[lines.size() - 2]);
    EXPECT_EQ("EXC sev=2 \"\"", lines.back());
}

std::map<std::string, std::string> fail(const std::string& spec) { return {{"TFMU_FAIL", spec}}; }

INSTANTIATE_TEST_SUITE_P(
    Table, FailedCalls,
    ::testing::Values(
        CallCase{"setup_warning", fail("fmi2SetupExperiment:1:1"), "me_linear", "PART1",
                 "Experiment Setup failed during FMU initialization", false},
        CallCase{"start_value_refused", fail("fmi2SetReal:1:3,fmi2SetReal:3:4"), "me_linear", "PART1", nullptr, false},
        CallCase{"input_discard", fail("fmi2SetReal:4:2"), "me_linear", "PART1",
                 "Set inputs failed during FMU initialization", false},
        CallCase{"integer_input", fail("fmi2SetInteger:2:3"), "cs_echo", "PART1",
                 "Set inputs failed during FMU initialization", false},
        CallCase{"enter_initialization", fail("fmi2EnterInitializationMode:1:3"), "me_linear", "PART1",
                 "Enter initialization mode failed during FMU initialization", false},
        CallCase{"exit_initialization", fail("fmi2ExitInitializationMode:1:3"), "me_linear", "PART2",
                 "Exit initialization mode failed during FMU initialization", false},
        CallCase{"new_discrete_states", fail("fmi2NewDiscreteStates:1:3"), "me_linear", "PART2",
                 "Import new discrete states failed during FMU initialization", true},
        CallCase{"discrete_states_forever", {{"TFMU_DISCRETE_FOREVER", "1"}}, "me_linear", "PART2",
                 "Import new discrete states failed during FMU initialization", true},
        CallCase{"terminate_simulation", {{"TFMU_TERMINATE", "1"}}, "me_linear", "PART2",
                 "Terminate Simulation event received from FMU during initialization", true},
        CallCase{"continuous_time_mode", fail("fmi2EnterContinuousTimeMode:1:1"), "me_linear", "PART2",
                 "Enter continuous mode failed during FMU initialization", true},
        CallCase{"set_time", fail("fmi2SetTime:1:3"), "me_linear", "PART2", "Set time failed during FMU initialization", true},
        CallCase{"event_indicators", fail("fmi2GetEventIndicators:1:4"), "me_linear", "PART2",
                 "Get event indicators failed during FMU initialization", true},
        CallCase{"integer_output", fail("fmi2GetInteger:1:3"), "me_linear", "PART2",
                 "Get outputs failed during FMU initialization", true},
        CallCase{"boolean_output", fail("fmi2GetBoolean:1:1"), "cs_echo", "PART2",
                 "Get outputs failed during FMU initialization", true}),
    [](const ::testing::TestParamInfo<CallCase>& i) { return importtest::readable(i.param.label, i.index); });

TEST(FailedCalls, DiscreteStatesStopAfterTenThousandRounds) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run({"Initialize", "PART1 0", "PART2 0", "Exception"}, {{"TFMU_DISCRETE_FOREVER", "1"}});
    int rounds = 0;
    for (auto& c : s.calls()) rounds += c == "fmi2NewDiscreteStates()";
    EXPECT_EQ(10000, rounds);
}

}  // namespace
