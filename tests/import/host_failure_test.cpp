// Failures of loading and initialisation through the solver host: each
// broken package and each failed FMI call gives its text, frees the
// instance before the binary is unloaded and leaves nothing loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::HostScenario;
using importtest::test_fmu;
using importtest::exc;
using importtest::with_hint;

namespace {

const char* const kVersion = "The current environment only supports version 2.0.\n";

// A text with <fmu> standing for the configured archive's path.
std::string naming(std::string text, const fs::path& fmu) {
    const std::string mark = "<fmu>";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), testmaster::nativePath(fmu));
    return text;
}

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
    const std::string got = s.line("EXC"), want = exc(naming(c.text, fmu));
    if (c.prefix) EXPECT_EQ(0u, got.rfind(want.substr(0, want.size() - 1), 0)) << got;
    else EXPECT_EQ(want, got);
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
        PackageCase{"not_a_zip", "not_a_zip",
                    "Cannot unpack <fmu>: not a zip archive, or one cut short (its central directory is missing)\n",
                    false, "tfmu_echo"},
        PackageCase{"missing_file", "missing", "Cannot unpack <fmu>: cannot open the archive: No such file or directory\n",
                    false, "tfmu_echo"},
        PackageCase{"malformed_xml", "malformed", "Error parsing XML. \n", false, "tfmu_echo"},
        PackageCase{"no_kind", "no_kind", "Unknown FMU kind encountered. Exiting...\n", false, "tfmu_echo"},
        PackageCase{"no_binary", "no_binary",
                    "Could not create the DLL loading mechanism(C-API) (error: the FMU has no binaries/" KOVRA_FMU_PLATFORM
                    "/tfmu_echo" KOVRA_LIB_SUFFIX ").\n",
                    false, "tfmu_absent"},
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

// In a working folder of 160 characters and more: the missing binary is
// named within the FMU, so its text fits the solver's 256 bytes; a text that
// does not fit (the system's reason for a binary that does not load names
// the whole path) reaches the solver cut, and standard error whole.
TEST(BrokenPackages, ReasonsInALongWorkingFolderAreNotLost) {
    HostScenario s;
    // Short enough for Windows' 260 characters of a path.
    const fs::path work = s.cwd() / std::string(100, 'w') / std::string(60, 'v');
    fs::create_directories(work);
    const fs::path stage = test_fmu("cs_echo").parent_path().parent_path() / "stage" / "cs_echo";
    const fs::path garbage = s.cwd() / "garbage.fmu";
    importtest::write_zip(garbage, {{"modelDescription.xml", testmaster::readFile(stage / "modelDescription.xml")},
                                    {"binaries/" KOVRA_FMU_PLATFORM "/tfmu_echo" KOVRA_LIB_SUFFIX, "not a library"}});
    struct Case {
        const char* name;
        fs::path fmu;
        std::string whole;  // the start of the whole text, when it does not fit
        std::string given;  // what the solver gets, when it fits
    } cases[] = {
        {"no_binary", test_fmu("no_binary"), "",
         "Could not create the DLL loading mechanism(C-API) (error: the FMU has no binaries/" KOVRA_FMU_PLATFORM
         "/tfmu_echo" KOVRA_LIB_SUFFIX ").\n"},
        {"garbage_binary", garbage,
         "Could not create the DLL loading mechanism(C-API) (error: Cannot load " +
             (work / "fmu" / "inst" / "binaries" / KOVRA_FMU_PLATFORM / "tfmu_echo" KOVRA_LIB_SUFFIX).string() + ": ",
         ""},
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        // Windows' reason for a binary that does not load names no path: it fits.
        if (!c.whole.empty()) continue;
#endif
        importtest::MasterConfigFile config;
        config.path = testmaster::nativePath(c.fmu);
        config.write(work / importtest::config_file_name(importtest::plugin_file()));
        auto r = s.run_in(work, {}, {"Initialize", "Exception"});
        ASSERT_EQ(0, r.exit_code) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ("Initialize err=1", s.line("Initialize")) << c.name;
        const std::string got = s.line("EXC");
        if (!c.given.empty()) {
            EXPECT_EQ(exc(c.given), got) << c.name;
            continue;
        }
        // 255 bytes of it, and the whole on standard error.
        const std::size_t at = r.err.find(c.whole);
        ASSERT_NE(std::string::npos, at) << c.name << ": " << r.err;
        const std::string whole = r.err.substr(at, r.err.find(").\n", at) + 3 - at);
        ASSERT_GT(whole.size(), 255u) << c.name;
        EXPECT_EQ(exc(whole.substr(0, 255)), got) << c.name;
    }
}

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
    const char* why;
};
class HostileArchives : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchives, WriteNothing) {
    HostScenario s;
    const fs::path zip = s.cwd() / "hostile.fmu";
    importtest::write_zip(zip, {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"/>"},
                                {GetParam().entry, "x"}});
    s.configure_fmu(zip);
    s.run({"Initialize", "Exception"});
    EXPECT_EQ(exc(naming("Cannot unpack <fmu>: entry \"" + std::string(GetParam().entry) + "\" " + GetParam().why + "\n",
                         zip)),
              s.line("EXC"));
    // Not even the empty unzip folder stays.
    std::vector<std::string> expected = {importtest::config_file_name(importtest::plugin_file()), "fmu",
                                         "fmu/.inst.lock", "hostile.fmu", "script.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, importtest::tree(s.cwd()));
    EXPECT_FALSE(fs::exists("/tmp/kovra-host-evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileArchives,
    ::testing::Values(HostileCase{"parent", "../evil.txt", "leaves the folder"},
                      HostileCase{"two_up", "../../evil.txt", "leaves the folder"},
                      HostileCase{"inner_parent", "binaries/../../../evil.txt", "leaves the folder"},
                      HostileCase{"absolute", "/tmp/kovra-host-evil.txt", "is an absolute path"},
                      HostileCase{"drive", "C:\\evil.txt", "names a drive"}),
    [](const ::testing::TestParamInfo<HostileCase>& i) { return importtest::readable(i.param.label, i.index); });

struct InstanceNameCase {
    const char* name;
    const char* why;
};
void PrintTo(const InstanceNameCase& c, std::ostream* os) { *os << importtest::readable(c.name, 0); }

class InstanceNames : public ::testing::TestWithParam<InstanceNameCase> {};

// The refusal names the name and why it cannot be the FMU's folder.
TEST_P(InstanceNames, ThatLeaveTheUnzipFolderAreRefused) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"), 0, GetParam().name);
    s.run({"Initialize", "Exception", "ModelName"});
    EXPECT_EQ("Initialize err=1", s.line("Initialize"));
    EXPECT_EQ(exc(std::string("Invalid instance name in FMI master config file. The instance name, a folder below "
                              "fmu, ") +
                  GetParam().why + ": \"" + GetParam().name + "\"\n"),
              s.line("EXC"));
    EXPECT_EQ("ModelName err=0 \"\"", s.line("ModelName"));
    EXPECT_FALSE(fs::exists(s.cwd() / "fmu"));
}

INSTANTIATE_TEST_SUITE_P(Table, InstanceNames,
                         ::testing::Values(InstanceNameCase{"", "is empty"},
                                           InstanceNameCase{".", "names no folder of its own"},
                                           InstanceNameCase{"..", "names no folder of its own"},
                                           InstanceNameCase{"a/b", "holds a path separator"},
                                           InstanceNameCase{"a\\b", "holds a path separator"},
                                           InstanceNameCase{"../up", "holds a path separator"},
                                           InstanceNameCase{"/abs", "holds a path separator"}),
                         [](const ::testing::TestParamInfo<InstanceNameCase>& i) {
                             return importtest::readable(i.param.name, i.index);
                         });

TEST(ConfigurationThroughTheHost, TextsLongerThanTheirBufferAreTooLong) {
    struct Case {
        const char* name;
        void (*edit)(importtest::MasterConfigFile&);
        const char* text;
    } cases[] = {
        {"name", [](importtest::MasterConfigFile& f) { f.n = 0xFFFFFFFFu; },
         "Instance name in FMI master config file too long: 4294967295 bytes, at most 1023.\n"},
        {"path", [](importtest::MasterConfigFile& f) { f.path = "/" + std::string(1100, 'p') + ".fmu"; },
         "FMU path in FMI master config file too long: 1105 bytes, at most 1023.\n"},
    };
    for (const Case& c : cases) {
        HostScenario s;
        importtest::MasterConfigFile f;
        f.path = testmaster::nativePath(test_fmu("cs_echo"));
        c.edit(f);
        s.configure(f);
        s.run({"Initialize", "Exception"});
        EXPECT_EQ("Initialize err=1", s.line("Initialize")) << c.name;
        EXPECT_EQ(exc(std::string(c.text) + "Error reading FMI master config file.\n"), s.line("EXC")) << c.name;
    }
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
        CallCase{"start_value_refused", fail("fmi2SetReal:1:1,fmi2SetReal:3:2"), "me_linear", "PART1", nullptr, false},
        // After an fmi2Error the FMU is called no more: the input is not set.
        CallCase{"start_value_error", fail("fmi2SetReal:1:3"), "me_linear", "PART1",
                 "Set inputs failed during FMU initialization", false},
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
        CallCase{"event_indicators", fail("fmi2GetEventIndicators:1:3"), "me_linear", "PART2",
                 "Get event indicators failed during FMU initialization", true},
        CallCase{"integer_output", fail("fmi2GetInteger:1:3"), "me_linear", "PART2",
                 "Get outputs failed during FMU initialization", true},
        CallCase{"boolean_output", fail("fmi2GetBoolean:1:1"), "cs_echo", "PART2",
                 "Get outputs failed during FMU initialization", true}),
    [](const ::testing::TestParamInfo<CallCase>& i) { return importtest::readable(i.param.label, i.index); });

// An event iteration that never settles ends at its bound of 10000 rounds
// with the solver's text of the failing step; the FMI log tells why, with
// the bound and the time.
struct BoundCase {
    const char* label;
    const char* fmu;
    std::map<std::string, std::string> knobs;
    std::vector<std::string> script;  // its last line fails
    const char* text;                 // + the log hint
    const char* time;                 // as the log writes it
    int rounds;                       // of fmi2NewDiscreteStates in all
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }
class EventIterationBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(EventIterationBound, IsWrittenToTheFmiLog) {
    const BoundCase& c = GetParam();
    HostScenario s;
    s.configure_fmu(test_fmu(c.fmu));
    std::vector<std::string> script = c.script;
    script.insert(script.end(), {"Exception", "Terminate"});
    auto knobs = c.knobs;
    knobs["KOVRA_FMI_LOG"] = "1";
    auto r = s.run(script, knobs);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    const std::string failing = c.script.back().substr(0, c.script.back().find(' '));
    EXPECT_NE(std::string::npos, s.line(failing).find(" err=1")) << s.line(failing);
    EXPECT_EQ(exc(with_hint(c.text)), s.line("EXC"));
    int rounds = 0;
    for (auto& call : s.calls()) rounds += call == "fmi2NewDiscreteStates()";
    EXPECT_EQ(c.rounds, rounds);
    const std::string want = std::string("module = OLVANE, log level = ERROR: The event iteration at t = ") + c.time +
                             " ended at its bound of 10000 calls of fmi2NewDiscreteStates: the FMU still asked for "
                             "new discrete states";
    const auto log = importtest::lines_of(testmaster::readFile(s.cwd() / "fmilog.txt"));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), want)) << want;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventIterationBound,
    ::testing::Values(
        BoundCase{"initialization", "me_linear", {{"TFMU_DISCRETE_FOREVER", "1"}},
                  {"Initialize", "PART1 0", "PART2 0.5"}, "Import new discrete states failed during FMU initialization",
                  "0.5", 10000},
        BoundCase{"get_y", "me_linear", {{"TFMU_DISCRETE_FOREVER_AFTER", "1"}},
                  {"Initialize", "PART1 0.25", "PART2 0", "GetY 0.3 u 0.25 x 1 0"}, "Event Update failed during GetY",
                  "0.29999999999999999", 1 + 10000},
        BoundCase{"discrete_update", "me_clock", {{"TFMU_DISCRETE_FOREVER_AFTER", "1"}},
                  {"Initialize", "PART1 0.25", "PART2 0", "GetDiscY 0.3 u 0.25"},
                  "Event Update failed during the simulation", "0.29999999999999999", 1 + 10000}),
    [](const ::testing::TestParamInfo<BoundCase>& i) { return importtest::readable(i.param.label, i.index); });

// ---- after the FMU returned fmi2Error or fmi2Fatal

// FMI allows no call after fmi2Fatal and only fmi2FreeInstance after
// fmi2Error: the simulation calls then fail at once with the text of the
// failed call, Terminate frees the instance only after an error and unloads
// the binary, which after fmi2Fatal stays loaded. Warning and Discard fail
// their call alone.
struct LatchCase {
    const char* name;
    const char* fmu;
    int kind;
    const char* fail;        // TFMU_FAIL
    const char* failing;     // the script line that fails, and the start of its result line
    std::string text;
    bool latched;
    // The FMU calls made after the failing call, up to the end, when latched.
    std::vector<std::string> calls_after;
};
class AfterFmuFailure : public ::testing::TestWithParam<LatchCase> {};

TEST_P(AfterFmuFailure, NoFurtherCallReachesTheFmu) {
    const LatchCase& c = GetParam();
    HostScenario s;
    s.configure_fmu(test_fmu(c.fmu), c.kind);
    const std::string binary = HostScenario::binary(std::string(c.fmu) == "cs_echo" ? "tfmu_echo" : "tfmu_linear");
    const std::vector<std::string> later = {"GetX", "GetDX 0.1 u 0.25 x 1 0", "GetY 0.1 u 0.25 x 1 0",
                                            "GetDiscY 0.01 u 0.25", "DeltaT", "Partials 0.1 D 1 u 0.25 x 1 0",
                                            "Params"};
    std::vector<std::string> script = {"Initialize", "PART1 0.25", "PART2 0", c.failing, "Exception", "Echo --"};
    for (const std::string& l : later) script.insert(script.end(), {l, "Exception"});
    script.insert(script.end(), {"SetParams 1 3", "Echo ==", "Terminate", "Exception", "Mapped " + binary});
    std::map<std::string, std::string> env = {{"TFMU_FAIL", c.fail}};
    // After fmi2Fatal the instance is never freed: its memory stays behind.
    if (c.latched && c.calls_after.empty()) env["ASAN_OPTIONS"] = "detect_leaks=0";
    auto r = s.run(script, env);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    const auto lines = s.lines();
    auto mark = std::find(lines.begin(), lines.end(), "--");
    ASSERT_NE(lines.end(), mark);
    EXPECT_NE(std::string::npos, (mark - 2)->find(" err=1")) << *(mark - 2);
    EXPECT_EQ(exc(c.text), *(mark - 1));
    if (c.latched) {
        // Each later call: err 1 and the same text, nothing asked of the FMU.
        for (std::size_t k = 0; k < later.size(); ++k) {
            const std::string& result = *(mark + 1 + 2 * k);
            EXPECT_NE(std::string::npos, result.find(" err=1")) << later[k] << ": " << result;
            EXPECT_EQ(exc(c.text), *(mark + 2 + 2 * k)) << later[k];
        }
    }
    // Set once initialised: ignored, err as the caller left it.
    EXPECT_EQ("SetParams err=-1", s.line("SetParams"));
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    const bool fatal = std::string(c.fail).substr(std::string(c.fail).rfind(':')) == ":4";
    const std::vector<std::string> want = {"Terminate err=0", "EXC sev=2 \"\"",
                                           "Mapped " + binary + (fatal ? " 1" : " 0")};
    EXPECT_EQ(want, tail);
    const auto calls = s.calls();
    std::string failed_call = c.fail;
    failed_call = failed_call.substr(0, failed_call.find(':'));
    // The calls after the last call of the failing function.
    auto last = std::find_if(calls.rbegin(), calls.rend(),
                             [&](const std::string& l) { return l.rfind(failed_call + "(", 0) == 0; });
    ASSERT_NE(calls.rend(), last);
    const std::vector<std::string> after(last.base(), calls.end());
    if (c.latched) {
        EXPECT_EQ(c.calls_after, after);
    } else {
        // Not latched: the later calls reach the FMU, Terminate terminates.
        EXPECT_GT(after.size(), 2u);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ("fmi2FreeInstance()", after.back());
        EXPECT_NE(after.end(), std::find(after.begin(), after.end(), "fmi2Terminate()"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AfterFmuFailure,
    ::testing::Values(
        LatchCase{"step_error", "cs_echo", 1, "fmi2DoStep:1:3", "GetDiscY 0 u 0.25",
                  with_hint("DoStep failed during the simulation"), true, {"fmi2FreeInstance()"}},
        LatchCase{"step_fatal", "cs_echo", 1, "fmi2DoStep:1:4", "GetDiscY 0 u 0.25",
                  with_hint("DoStep failed during the simulation"), true, {}},
        LatchCase{"time_fatal", "me_linear", 0, "fmi2SetTime:2:4", "GetY 0.1 u 0.25 x 1 0",
                  "set time failed during GetY, set the environment variable kovra_fmi_log to 1 to see the fmi log "
                  "file.\n",
                  true, {}},
        LatchCase{"derivatives_error", "me_linear", 0, "fmi2GetDerivatives:1:3", "GetDX 0.1 u 0.25 x 1 0",
                  with_hint("Failed to get FMU state derivatives during GetDX"), true, {"fmi2FreeInstance()"}},
        LatchCase{"step_discard", "cs_echo", 1, "fmi2DoStep:1:2", "GetDiscY 0 u 0.25",
                  with_hint("DoStep failed during the simulation"), false, {}}),
    [](const ::testing::TestParamInfo<LatchCase>& i) { return std::string(i.param.name); });

// An FMU whose thread still runs when it returns fmi2Fatal: its library
// stays loaded after GSI_Terminate, so the thread runs on in mapped code and
// the solver lives on, through a new load of the same FMU too.
TEST(AfterFmuFailure, AFatalFmusLibraryStaysLoadedWhileItsThreadRuns) {
    struct Case {
        const char* name;
        const char* fail;
        std::vector<std::string> failing;
    } cases[] = {
        {"step", "fmi2DoStep:1:4", {"GetDiscY 0 u 0.25"}},
        {"outputs", "fmi2GetReal:1:4", {"PART2 0"}},
    };
    for (const Case& c : cases) {
        HostScenario s;
        s.configure_fmu(test_fmu("cs_echo"));
        const std::string binary = HostScenario::binary("tfmu_echo");
        std::vector<std::string> script = {"Initialize", "PART1 0.25"};
        if (c.failing.front() != "PART2 0") script.push_back("PART2 0");
        script.insert(script.end(), c.failing.begin(), c.failing.end());
        script.insert(script.end(), {"Terminate", "Mapped " + binary, "Sleep 50", "Initialize", "Terminate",
                                     "Sleep 50", "Mapped " + binary, "Echo end"});
        auto r = s.run(script, {{"TFMU_FAIL", c.fail}, {"TFMU_THREAD", "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        ASSERT_EQ(0, r.exit_code) << c.name << "\n" << r.out << r.err;
        const auto lines = s.lines();
        EXPECT_EQ("end", lines.back()) << c.name;
        std::vector<std::string> mapped;
        for (const std::string& l : lines)
            if (l.rfind("Mapped ", 0) == 0) mapped.push_back(l);
        const std::vector<std::string> want(2, "Mapped " + binary + " 1");
        EXPECT_EQ(want, mapped) << c.name;
        EXPECT_EQ("Initialize err=0", lines[lines.size() - 5]) << c.name;
        // Nothing was asked of the fatal instance after its failure.
        const auto calls = s.calls();
        std::string failed_call = c.fail;
        failed_call = failed_call.substr(0, failed_call.find(':'));
        const auto failed = std::find_if(calls.begin(), calls.end(),
                                         [&](const std::string& l) { return l.rfind(failed_call + "(", 0) == 0; });
        ASSERT_NE(calls.end(), failed) << c.name;
        ASSERT_NE(calls.end(), failed + 1) << c.name;
        EXPECT_EQ(0u, (failed + 1)->rfind("fmi2Instantiate(", 0)) << c.name << ": " << *(failed + 1);
    }
}

// An FMU reloaded in the process after an fmi2Fatal of the same name: the
// loader hands back the library the fatal FMU left loaded from that path. The
// same bytes run as the reloaded FMU, from the same archive or from a changed
// archive that unpacks anew; a changed binary is refused, never run as the
// old one under the new description.
struct ReloadCase {
    const char* label;
    // The archive of the reload, from the echo FMU's entries; none: the packed FMU again.
    std::function<void(std::map<std::string, std::string>&)> edit;
    bool runs;
};
void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.label; }
class ReloadAfterFatal : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(ReloadAfterFatal, RunsTheBinaryItUnpackedOrIsRefused) {
    const ReloadCase& c = GetParam();
    HostScenario s;
    const fs::path stage = test_fmu("cs_echo").parent_path().parent_path() / "stage" / "cs_echo";
    const std::string binary_entry = "binaries/" KOVRA_FMU_PLATFORM "/tfmu_echo" KOVRA_LIB_SUFFIX;
    std::map<std::string, std::string> entries = {
        {"modelDescription.xml", testmaster::readFile(stage / "modelDescription.xml")},
        {binary_entry, testmaster::readFile(stage / binary_entry)}};
    fs::copy_file(test_fmu("cs_echo"), s.cwd() / "model.fmu");
    if (!c.edit) {
        fs::copy_file(test_fmu("cs_echo"), s.cwd() / "update.fmu");
    } else {
        c.edit(entries);
        importtest::write_zip(s.cwd() / "update.fmu", {{"modelDescription.xml", entries.at("modelDescription.xml")},
                                                       {binary_entry, entries.at(binary_entry)}});
    }
    s.configure_fmu(s.cwd() / "model.fmu");
    // The second step of an instance fails fatally; the reload makes one.
    auto r = s.run({"Initialize", "PART1 0.25", "PART2 0", "GetDiscY 0 u 0.25", "GetDiscY 0.01 u 0.25", "Terminate",
                    "Echo --", "Rename update.fmu model.fmu", "Initialize", "Exception", "PART1 0.5", "PART2 0",
                    "GetDiscY 0 u 0.5", "Terminate"},
                   {{"TFMU_FAIL", "fmi2DoStep:2:4"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    const auto lines = s.lines();
    const auto mark = std::find(lines.begin(), lines.end(), "--");
    ASSERT_NE(lines.end(), mark);
    ASSERT_NE(std::string::npos, (mark - 2)->find("GetDiscY t=0.01 err=1")) << *(mark - 2);
    const std::vector<std::string> reload(mark + 1, lines.end());
    auto line = [&](const std::string& prefix) {
        for (const std::string& l : reload)
            if (l.rfind(prefix, 0) == 0) return l;
        return std::string();
    };
    EXPECT_EQ("Rename 1", line("Rename"));
    // Beside the unzip folder only what a load keeps there.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(s.cwd() / "fmu")) {
        const std::string name = e.path().filename().string();
#if defined(_WIN32)
        // Windows removes no file a process has mapped: the folder a fresh
        // unpack replaced keeps the fatal FMU's library until the process ends.
        if (c.edit && name.rfind(".inst.earlier-", 0) == 0) continue;
#endif
        beside.push_back(name);
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(std::vector<std::string>({".inst.entries", ".inst.lock", "inst"}), beside);
    if (c.runs) {
        EXPECT_EQ("Initialize err=0", line("Initialize"));
        EXPECT_EQ("PART2 err=0", line("PART2"));
        // The echo of the input and the step's end.
        EXPECT_EQ(0u, line("GetDiscY").rfind("GetDiscY t=0 err=0 y=[0.5 0 0 0.01 ", 0)) << line("GetDiscY");
        return;
    }
    EXPECT_EQ("Initialize err=1", line("Initialize"));
    EXPECT_EQ(exc("Could not create the DLL loading mechanism(C-API) (error: an FMU of the name tfmu_echo failed "
                  "fatally in this process and is still loaded; its changed binary can run only in a new "
                  "process).\n"),
              line("EXC"));
    // Nothing of the refused FMU was called.
    const auto calls = s.calls();
    EXPECT_EQ(1, std::count_if(calls.begin(), calls.end(),
                               [](const std::string& l) { return l.rfind("fmi2Instantiate(", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReloadAfterFatal,
    ::testing::Values(
        // The same archive: the unpack stays as it is.
        ReloadCase{"same_archive", nullptr, true},
        // Another description, the same binary: a fresh unpack, the same bytes.
        ReloadCase{"unchanged_binary",
                   [](std::map<std::string, std::string>& e) {
                       std::string& md = e.at("modelDescription.xml");
                       const std::string name = "modelName=\"tfmu_echo\"";
                       md.replace(md.find(name), name.size(), "modelName=\"tfmu_echo, v2\"");
                   },
                   true},
        // A binary of other bytes under the same modelIdentifier.
        ReloadCase{"changed_binary",
                   [](std::map<std::string, std::string>& e) {
                       e.at("binaries/" KOVRA_FMU_PLATFORM "/tfmu_echo" KOVRA_LIB_SUFFIX) += std::string(64, '\x7f');
                   },
                   false}),
    [](const ::testing::TestParamInfo<ReloadCase>& i) { return std::string(i.param.label); });

// ---- what modelDescription.xml says, taken at its word only where it can be

// The linear test FMU with its description edited, packed anew.
fs::path edited_linear_fmu(const fs::path& dir, const std::function<void(std::string&)>& edit) {
    const fs::path stage = test_fmu("me_linear").parent_path().parent_path() / "stage" / "me_linear";
    std::string xml = testmaster::readFile(stage / "modelDescription.xml");
    edit(xml);
    const std::string binary = "binaries/" KOVRA_FMU_PLATFORM "/tfmu_linear" KOVRA_LIB_SUFFIX;
    const fs::path fmu = dir / "edited.fmu";
    importtest::write_zip(fmu, {{"modelDescription.xml", xml}, {binary, testmaster::readFile(stage / binary)}});
    return fmu;
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
}

// Counts that size the plug-in's tables are checked against the document
// first: an impossible one fails the load with a text, never with a table
// beyond memory or an empty text.
TEST(DescriptionCounts, ImpossibleCountsFailTheLoadWithItsText) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
    } cases[] = {
        {"indicators", [](std::string& x) {
             replace_once(x, "numberOfEventIndicators=\"1\"", "numberOfEventIndicators=\"4294967295\"");
         }},
        {"derivatives", [](std::string& x) {
             std::string many;
             for (int k = 0; k < 100000; ++k) many += "<Unknown index=\"3\"/>";
             replace_once(x, "<Derivatives>", "<Derivatives>" + many);
         }},
        {"derivative_beyond_the_variables",
         [](std::string& x) {
             replace_once(x, "<Unknown index=\"4\"/></Derivatives>", "<Unknown index=\"22\"/></Derivatives>");
         }},
    };
    for (const Case& c : cases) {
        HostScenario s;
        s.configure_fmu(edited_linear_fmu(s.cwd(), c.edit));
        auto r = s.run({"Initialize", "Exception", "Counts", "Terminate"});
        ASSERT_EQ(0, r.exit_code) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ("Initialize err=1", s.line("Initialize")) << c.name;
        EXPECT_EQ(exc("Error parsing XML. \n"), s.line("EXC")) << c.name;
        EXPECT_EQ("Counts nx=0 nu=0 ny=0 np=0 ndisc=1 nsample=0 nzc=0", s.line("Counts")) << c.name;
    }
}

// Numbers with XML white space around them read as the numbers.
TEST(DescriptionCounts, NumbersWithSurroundingWhiteSpaceLoad) {
    HostScenario s;
    s.configure_fmu(edited_linear_fmu(s.cwd(), [](std::string& x) {
        replace_once(x, "tolerance=\"1e-6\"", "tolerance=\" 1e-6\"");
        replace_once(x, "<Real start=\"0.25\"/>", "<Real start=\" 0.25&#9;\"/>");
        replace_once(x, "<Integer start=\"3\"/>", "<Integer start=\"&#10;3 \"/>");
        replace_once(x, "<Boolean start=\"true\"/>", "<Boolean start=\" true\"/>");
        replace_once(x, "numberOfEventIndicators=\"1\"", "numberOfEventIndicators=\" 1 \"");
    }));
    auto r = s.run({"Initialize", "Params", "PART1 0.75", "PART2 0", "Terminate"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Initialize err=0", s.line("Initialize"));
    EXPECT_EQ("PART2 err=0", s.line("PART2"));
    const auto calls = s.calls();
    EXPECT_NE(calls.end(),
              std::find(calls.begin(), calls.end(), "fmi2SetupExperiment(1, 9.9999999999999995e-07, 0, 0, 10)"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "fmi2SetReal(4 = 0.25)"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "fmi2GetEventIndicators(1)"));
    // level, event_time, d, gain, flag, choice, a.b[1], 2nd, Größe, the long name.
    EXPECT_EQ("Params err=0 v=[0.5 0.29999999999999999 0.5 3 1 2 1.5 2.5 -4 7]", s.line("Params"));
}

}  // namespace
