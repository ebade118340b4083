// The plug-in loaded by the solver host, end to end: each test FMU and the
// built sample FMUs through loading, initialisation and termination.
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

// True when some line equals `l` exactly. The sample tests use it for lines whose place among the
// other output lines they do not pin down.
bool has(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// The lines of the call log from the first one that starts with `from`.
std::vector<std::string> from(const std::vector<std::string>& calls, const std::string& first) {
    // `rfind(first, 0) == 0` is a prefix test. If no call starts with `first`, `it` is the end and
    // the result is empty, so comparing it with a non-empty expectation fails instead of reading
    // past the log.
    auto it = std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(first, 0) == 0; });
    return std::vector<std::string>(it, calls.end());
}

// Script of a whole run. "Mapped" is asked twice, while loaded and after Terminate, so the output
// shows the binary mapped (1) and then unmapped (0). "Exception" comes last and reads the
// exception state of a run that succeeded.
const std::vector<std::string> kFullRun = {"Initialize", "Counts", "ModelName", "PART1 0.75", "PART2 0",
                                           "Mapped " + HostScenario::binary("tfmu_linear"), "Terminate",
                                           "Mapped " + HostScenario::binary("tfmu_linear"), "Exception"};

TEST(HostModelExchange, LoadsInitialisesAndTerminatesTheLinearModel) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    auto r = s.run(kFullRun);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // The first four lines come from the load itself and precede Initialize's own result line. The
    // last line is what "Exception" reports when nothing failed.
    const std::vector<std::string> expected = {
        "There are 21 variables in total ",
        "There are 1 inputs and 4 outputs in total ",
        "Version returned from FMU:   2.0",
        "Platform type returned:      default",
        "GUID returned:   {6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c01}",
        "Initialize err=0",
        "Counts nx=2 nu=1 ny=4 np=10 ndisc=3 nsample=0 nzc=0",
        "ModelName err=0 \"inst\"",
        "PART1 err=0",
        "PART2 err=0",
        "Mapped " + HostScenario::binary("tfmu_linear") + " 1",
        "Terminate err=0",
        "Mapped " + HostScenario::binary("tfmu_linear") + " 0",
        "EXC sev=2 \"\"",
    };
    EXPECT_EQ(expected, s.lines()) << r.err;
    auto calls = s.calls();
    ASSERT_FALSE(calls.empty());
    // A position of 0 from `rfind(..., 0)` means the first call starts with this prefix. The
    // resource URI depends on the scenario's working directory, so only its start and (next check)
    // its end are compared.
    EXPECT_EQ(0u, calls[0].rfind("fmi2Instantiate(inst, 0, {6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c01}, file://", 0))
        << calls[0];
    EXPECT_NE(std::string::npos, calls[0].find("/fmu/inst/resources, 0, 0)")) << calls[0];
    // FMI 2.0 argument order: tolerance defined, tolerance 1e-6, start 0, stop time not defined,
    // stop 10. The input 0.75 from "PART1 0.75" goes to value reference 4 after the start values
    // and before Enter Initialization Mode.
    const std::vector<std::string> rest = {
        "fmi2SetupExperiment(1, 9.9999999999999995e-07, 0, 0, 10)",
        // start values: the two states (exact) and the input (approx)
        "fmi2SetReal(0 = 1)", "fmi2SetReal(1 = 0)", "fmi2SetReal(4 = 0.25)",
        // the initial input
        "fmi2SetReal(4 = 0.75)", "fmi2EnterInitializationMode()", "fmi2ExitInitializationMode()",
        "fmi2NewDiscreteStates()", "fmi2EnterContinuousTimeMode()", "fmi2SetTime(0)", "fmi2GetEventIndicators(1)",
        "fmi2GetReal(5)", "fmi2GetInteger(6)", "fmi2GetBoolean(7)", "fmi2GetInteger(8)", "fmi2Terminate()",
        "fmi2FreeInstance()"};
    // Skips the instantiation line checked above. The rest is compared whole, so any extra,
    // missing or reordered call fails.
    EXPECT_EQ(rest, std::vector<std::string>(calls.begin() + 1, calls.end()));
}

TEST(HostModelExchange, RestartTriggerFiresOnceAfterInitialisation) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run({"SensorTrigger", "Initialize", "PART1 0", "PART2 0", "SensorTrigger", "UserAction", "SensorTrigger",
           "UserAction", "Terminate"});
    // Before Initialize the trigger reads -1. After initialisation it reads 1 once, and the
    // following UserAction reports action=1. The next trigger is back to -1, and the action after
    // it is 0.
    const std::vector<std::string> expected = {"SensorTrigger err=0 value=-1", "SensorTrigger err=0 value=1",
                                               "UserAction err=0 action=1", "SensorTrigger err=0 value=-1",
                                               "UserAction err=0 action=0"};
    std::vector<std::string> got;
    // Keeps only the trigger and action lines, dropping the load's header lines and the other
    // results.
    for (auto& l : s.lines())
        if (l.rfind("Sensor", 0) == 0 || l.rfind("User", 0) == 0) got.push_back(l);
    EXPECT_EQ(expected, got);
}

TEST(HostCoSimulation, EchoModelTakesConvertedInputs) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"));
    // PART1 gives the three inputs: a real, an integer and a boolean.
    auto r = s.run({"Initialize", "Counts", "PART1 1.5 2.5 0.99", "PART2 0.125", "Terminate",
                    "Mapped " + HostScenario::binary("tfmu_echo")});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Counts nx=0 nu=3 ny=6 np=1 ndisc=1 nsample=0 nzc=0", s.line("Counts"));
    EXPECT_EQ("PART2 err=0", s.line("PART2"));
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_echo") + " 0", s.line("Mapped"));
    // The start values (all 0) come first, then PART1's inputs converted: 1.5 stays real, 2.5
    // arrives as integer 3, and 0.99 as boolean 0. Co-simulation here uses tolerance 0.0001.
    const std::vector<std::string> expected = {
        "fmi2SetupExperiment(1, 0.0001, 0, 0, 10)",
        "fmi2SetReal(1 = 0)", "fmi2SetInteger(1 = 0)", "fmi2SetBoolean(1 = 0)",
        "fmi2SetReal(1 = 1.5)", "fmi2SetInteger(1 = 3)", "fmi2SetBoolean(1 = 0)",
        "fmi2EnterInitializationMode()", "fmi2ExitInitializationMode()",
        "fmi2GetReal(2)", "fmi2GetInteger(2)", "fmi2GetBoolean(2)", "fmi2GetReal(3)", "fmi2GetReal(4)",
        "fmi2GetInteger(3)", "fmi2Terminate()", "fmi2FreeInstance()"};
    // Starts at fmi2SetupExperiment because the instantiation line holds a path that depends on
    // the working directory.
    EXPECT_EQ(expected, from(s.calls(), "fmi2SetupExperiment"));
}

// One row: the test FMU, the kind asked for in the configuration, the fmi2Type expected at
// instantiation, and the expected Counts line.
struct KindCase {
    const char* fmu;
    // The kind requested. Per the table below, it only changes the outcome when the FMU offers
    // both kinds.
    int choice;
    int type;  // fmi2Type given to fmi2Instantiate
    const char* counts;
};
class HostKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(HostKinds, ChoiceCountsOnlyWhenBothKindsAreOffered) {
    HostScenario s;
    s.configure_fmu(test_fmu(GetParam().fmu), GetParam().choice);
    auto r = s.run({"Initialize", "Counts", "PART1 0", "PART2 0", "Terminate"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("PART2 err=0", s.line("PART2"));
    EXPECT_EQ(GetParam().counts, s.line("Counts"));
    ASSERT_FALSE(s.calls().empty());
    // The fmi2Type is the second argument of fmi2Instantiate, so the prefix up to it pins the kind
    // actually chosen.
    EXPECT_EQ(0u, s.calls()[0].rfind("fmi2Instantiate(inst, " + std::to_string(GetParam().type) + ", ", 0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostKinds,
    ::testing::Values(KindCase{"both_linear", 0, 0, "Counts nx=2 nu=1 ny=4 np=10 ndisc=3 nsample=0 nzc=0"},
                      KindCase{"both_linear", 1, 1, "Counts nx=0 nu=1 ny=4 np=10 ndisc=1 nsample=0 nzc=0"},
                      KindCase{"cs_linear", 0, 1, "Counts nx=0 nu=1 ny=4 np=10 ndisc=1 nsample=0 nzc=0"},
                      KindCase{"me_linear", 1, 0, "Counts nx=2 nu=1 ny=4 np=10 ndisc=3 nsample=0 nzc=0"}),
    [](const ::testing::TestParamInfo<KindCase>& i) {
        // Names such as "both_linear_choice1" are built from the FMU and the choice, and passed
        // with the index to `readable`.
        return importtest::readable(std::string(i.param.fmu) + "_choice" + std::to_string(i.param.choice), i.index);
    });

// A solver that sized its vectors from its model, asking no count.
TEST(HostLifecycle, PartOneLoadsTheFmuItself) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    // No Initialize precedes PART1Sized. Counts asked after PART2 still gives the model-exchange
    // counts, so the load happened inside PART1Sized.
    auto r = s.run({"PART1Sized 1 0", "PART2 0", "Counts", "Terminate"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("PART1Sized err=0", s.line("PART1Sized"));
    EXPECT_EQ("PART2 err=0", s.line("PART2"));
    EXPECT_EQ("Counts nx=2 nu=1 ny=4 np=10 ndisc=3 nsample=0 nzc=0", s.line("Counts"));
}

// The solver sizes u, y and x by the counts it read. A load that
// GSI_InitializeFMU_PART1 makes itself (GSI_Initialize failed before, the
// FMU appeared since) and whose counts differ from those touches no vector:
// refused with both counts, nothing stays loaded. Under AddressSanitizer the
// host's vectors have exactly the sizes read.
struct ToldCase {
    // Printed for the case (see PrintTo) and used for its test name.
    const char* label;
    const char* fmu;
    // The FMU's binary whose mapping the script checks after PART1.
    const char* binary;
    std::vector<std::string> before;  // up to the load of PART1
    const char* part1;                // its script line
    std::string text;                 // "": the load goes on
};
// Lets gtest print a failing case by its label rather than as raw bytes of the struct.
void PrintTo(const ToldCase& c, std::ostream* os) { *os << c.label; }
class CountsTheSolverRead : public ::testing::TestWithParam<ToldCase> {};

TEST_P(CountsTheSolverRead, BoundWhatPartOneLoads) {
    const ToldCase& c = GetParam();
    HostScenario s;
    // The configured FMU is not there until the script renames it into place.
    fs::copy_file(test_fmu(c.fmu), s.cwd() / "arriving.fmu");
    // Points the configuration at model.fmu, which exists only once a "Rename" line of the script
    // has run.
    s.configure_fmu(s.cwd() / "model.fmu");
    const std::string mapped = "Mapped " + HostScenario::binary(c.binary);
    std::vector<std::string> script = c.before;
    // "Exception" right after PART1 captures PART1's own refusal text. "Mapped" then shows whether
    // the binary stayed loaded. PART2 and the two Get calls show whether anything loaded remains
    // usable.
    script.insert(script.end(), {c.part1, "Exception", mapped, "PART2 0", "GetY 0 u 0.25", "GetDiscY 0 u 0.25",
                                 "Terminate"});
    auto r = s.run(script);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // The first word of the script line, e.g. "PART1Sized 1 0.25" gives "PART1Sized", because
    // result lines begin with the command name.
    const std::string part1 = std::string(c.part1).substr(0, std::string(c.part1).find(' '));
    // An empty text means the counts agree, or none were read, so the load must go on normally.
    if (c.text.empty()) {
        EXPECT_EQ(part1 + " err=0", s.line(part1));
        EXPECT_EQ(mapped + " 1", s.line("Mapped"));
        EXPECT_EQ("PART2 err=0", s.line("PART2"));
        EXPECT_NE(std::string::npos, s.line("GetY").find(" err=0 ")) << s.line("GetY");
        return;
    }
    // Refused: PART1 fails with the counts text, the binary is unmapped, and every later call
    // fails with err=1.
    EXPECT_EQ(part1 + " err=1", s.line(part1));
    EXPECT_EQ(exc(c.text), s.line("EXC"));
    EXPECT_EQ(mapped + " 0", s.line("Mapped"));
    // The instance was made and freed, and asked for nothing in between.
    const std::vector<std::string> calls = s.calls();
    // Exactly two calls, so no value was set or read between making and freeing the instance.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0u, calls[0].rfind("fmi2Instantiate(", 0)) << calls[0];
    EXPECT_EQ("fmi2FreeInstance()", calls[1]);
    EXPECT_EQ("PART2 err=1", s.line("PART2"));
    EXPECT_NE(std::string::npos, s.line("GetY").find(" err=1 ")) << s.line("GetY");
    EXPECT_NE(std::string::npos, s.line("GetDiscY").find(" err=1 ")) << s.line("GetDiscY");
}

// Initialize fails because model.fmu is not there yet. Counts then reads zeros, and the rename
// puts the FMU in place, so PART1 loads it itself and its counts differ from the zeros.
const std::vector<std::string> kFailedThenArrived = {"Initialize", "Counts", "Rename arriving.fmu model.fmu"};

INSTANTIATE_TEST_SUITE_P(
    Table, CountsTheSolverRead,
    ::testing::Values(
        ToldCase{"co_simulation_after_a_failed_initialize", "cs_echo", "tfmu_echo", kFailedThenArrived, "PART1",
                 "The FMU loaded by GSI_InitializeFMU_PART1 has 3 inputs (the solver was told 0), 6 outputs (the "
                 "solver was told 0), 1 parameter (the solver was told 0); the solver must initialize again.\n"},
        ToldCase{"model_exchange_after_a_failed_initialize", "me_linear", "tfmu_linear", kFailedThenArrived, "PART1",
                 "The FMU loaded by GSI_InitializeFMU_PART1 has 1 input (the solver was told 0), 4 outputs (the "
                 "solver was told 0), 2 states (the solver was told 0), 10 parameters (the solver was told 0); the "
                 "solver must initialize again.\n"},
        // The counts of an earlier load of the same FMU, vectors sized by them.
        ToldCase{"as_told_by_an_earlier_load", "me_linear", "tfmu_linear",
                 {"Rename arriving.fmu model.fmu", "Initialize", "Counts", "Terminate"}, "PART1Sized 1 0.25", ""},
        // Sized from the solver's model: nothing read, nothing to differ from.
        ToldCase{"no_count_read", "me_linear", "tfmu_linear", {"Rename arriving.fmu model.fmu"},
                 "PART1Sized 1 0.25", ""}),
    [](const ::testing::TestParamInfo<ToldCase>& i) { return importtest::readable(i.param.label, i.index); });

// version_1 fails inside PART1's own load. The exception holds only that failure's text, with no
// counts message added.
TEST(HostLifecycle, PartOnesOwnLoadFailureLeavesOnlyItsText) {
    HostScenario s;
    s.configure_fmu(test_fmu("version_1"));
    s.run({"PART1 0", "Exception", "Terminate"});
    EXPECT_EQ("PART1 err=1", s.line("PART1"));
    EXPECT_EQ(exc(with_hint("FMU initialization failed")), s.line("EXC"));
}

TEST(HostLifecycle, LoadingTwiceReusesTheUnzipFolder) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"));
    // Initialize, Terminate, then Initialize again over the same unpack folder: every step must
    // report err=0.
    auto r = s.run({"Initialize", "Terminate", "Initialize", "PART1 0 0 0", "PART2 0", "Terminate"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    std::vector<std::string> results;
    // Result lines are those containing " err=". The header lines of each load are dropped.
    for (auto& l : s.lines())
        if (l.find(" err=") != std::string::npos) results.push_back(l);
    const std::vector<std::string> expected = {"Initialize err=0", "Terminate err=0", "Initialize err=0",
                                               "PART1 err=0", "PART2 err=0", "Terminate err=0"};
    EXPECT_EQ(expected, results);
    EXPECT_TRUE(fs::is_regular_file(s.cwd() / "fmu" / "inst" / "modelDescription.xml"));
}

TEST(HostLifecycle, InitializeOverALoadedFmuReleasesItFirst) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    // The second Initialize comes without a Terminate in between.
    auto r = s.run({"Initialize", "PART1 0", "PART2 0", "Initialize", "PART1 0", "PART2 0", "Terminate",
                    "Mapped " + HostScenario::binary("tfmu_linear")});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 0", s.line("Mapped"));
    // Each comparison adds 1 or 0. Two of each means the first instance was terminated and freed
    // before the second was made.
    int instantiations = 0, frees = 0, terminates = 0;
    for (auto& c : s.calls()) {
        instantiations += c.rfind("fmi2Instantiate(", 0) == 0;
        frees += c == "fmi2FreeInstance()";
        terminates += c == "fmi2Terminate()";
    }
    EXPECT_EQ(2, instantiations);
    EXPECT_EQ(2, frees);
    EXPECT_EQ(2, terminates);
    // The second load ran its own initialisation (PART2 twice).
    int exits = 0;
    for (auto& c : s.calls()) exits += c == "fmi2ExitInitializationMode()";
    EXPECT_EQ(2, exits);
}

TEST(HostLifecycle, SmallExportsThroughTheHost) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"));
    s.run({"ModelName", "Initialize", "VersionNumber", "SourceCreator", "KovraModelName", "Index", "ErrorTol",
           "PutXdot", "DiscX", "SampleTimes", "SensorAction restart", "SensorAction Restart", "ModelNameNull",
           "ModelName", "Counts", "Terminate"});
    // ModelName reads "" both before loading and after the release. SensorAction matches "restart"
    // case-sensitively, so "Restart" gives 0. After ModelNameNull (err=1) released everything,
    // Counts reads zeros except ndisc=1.
    const std::vector<std::string> expected = {
        "ModelName err=0 \"\"", "VersionNumber err=0 \"07.00\"", "SourceCreator err=0 \"FMU\"",
        "KovraModelName err=1 \"\"", "Index 0 0", "ErrorTol err=1", "PutXdot err=1", "DiscX err=0 xd=0",
        "SampleTimes err=0 err=0", "SensorAction err=0 restart=1", "SensorAction err=0 restart=0",
        "ModelNameNull err=1", "ModelName err=0 \"\"", "Counts nx=0 nu=0 ny=0 np=0 ndisc=1 nsample=0 nzc=0"};
    std::vector<std::string> got;
    // Drops the load's header lines and the Initialize and Terminate results, leaving only the
    // exports under test.
    for (auto& l : s.lines())
        if (l.rfind("There are", 0) != 0 && l.rfind("Version returned", 0) != 0 &&
            l.rfind("Platform type", 0) != 0 && l.rfind("GUID returned", 0) != 0 && l.rfind("Initialize", 0) != 0 &&
            l.rfind("Terminate", 0) != 0)
            got.push_back(l);
    EXPECT_EQ(expected, got);
    // GetModelName(NULL) released everything: the instance is gone before the unload.
    EXPECT_EQ("fmi2FreeInstance()", s.calls().back());
}

TEST(HostLifecycle, CopyOfThePlugInReadsItsOwnConfigurationFile) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"));
    const fs::path copy = s.cwd() / ("other_" + importtest::plugin_file());
    fs::copy_file(importtest::plugin_path(), copy);
    // The third argument is the plug-in the host loads, here the renamed copy. No configuration
    // file named after that copy exists in the working directory.
    s.run({"Initialize", "Exception"}, {}, copy);
    EXPECT_EQ("Initialize err=1", s.line("Initialize"));
    EXPECT_EQ(exc("Error opening FMI master config file.\nError reading FMI master config file.\n"), s.line("EXC"));
}

TEST(HostLifecycle, LongWorkingDirectoryNeedsNoFixedBuffer) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows working directory cannot pass MAX_PATH";
#endif
    HostScenario s;
    fs::path deep = s.cwd();
    // Twelve components of 100 letters, "aaa…" through "lll…", add 12 × 101 = 1212 characters to
    // the working directory.
    for (int i = 0; i < 12; ++i) deep /= std::string(100, char('a' + i));
    fs::create_directories(deep);
    ASSERT_GT(deep.string().size(), 1100u);
    // The configuration and script go in the deep folder itself, because the host runs there and
    // looks for the file in its current directory.
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("cs_echo"));
    f.write(deep / importtest::config_file_name(importtest::plugin_file()));
    testmaster::writeFile(deep / "script.txt", "Initialize\nPART1 0 0 0\nPART2 0\nTerminate\n");
    // Runs the host directly, without HostScenario, so the working directory is the long path.
    // TFMU_LOG puts the call log there too.
    auto r = importtest::run_process(testmaster::nativePath(KOVRA_SOLVER_HOST_PATH),
                                {testmaster::nativePath(importtest::plugin_path()), "script.txt"}, deep,
                                {{"TFMU_LOG", testmaster::nativePath(deep / "calls.txt")},
                                 importtest::tolv_library_path()});
    EXPECT_NE(std::string::npos, r.out.find("PART2 err=0")) << r.out << r.err;
    const std::string calls = testmaster::readFile(deep / "calls.txt");
    // The last component is 100 'l' ('a' + 11). Finding it before "/fmu/inst/resources" shows the
    // whole path reached fmi2Instantiate.
    EXPECT_NE(std::string::npos, calls.find(std::string(100, 'l') + "/fmu/inst/resources")) << calls;
}

TEST(HostLogging, FmiLogCollectsBothLoggersAndTheRefusalReason) {
    HostScenario s;
    const fs::path zip = s.cwd() / "hostile.fmu";
    // An archive whose second entry names a path above the unpack folder.
    importtest::write_zip(zip, {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"/>"},
                                {"../evil.txt", "x"}});
    s.configure_fmu(zip);
    // With KOVRA_FMI_LOG set, messages are collected in fmilog.txt in the working directory. The
    // test expects both the zip module's refusal and its reason there.
    s.run({"Initialize"}, {{"KOVRA_FMI_LOG", "1"}});
    std::string log = testmaster::readFile(s.cwd() / "fmilog.txt");
    EXPECT_NE(std::string::npos,
              log.find("module = FMIZIP, log level = ERROR: Cannot unpack ")) << log;
    EXPECT_NE(std::string::npos, log.find("entry \"../evil.txt\" leaves the folder")) << log;

    // A good FMU in a fresh scenario: the FMU's own logger line and the loader's verbose line both
    // reach the same log.
    HostScenario t;
    t.configure_fmu(test_fmu("cs_echo"));
    t.run({"Initialize", "Terminate"}, {{"KOVRA_FMI_LOG", "1"}});
    log = testmaster::readFile(t.cwd() / "fmilog.txt");
    EXPECT_NE(std::string::npos, log.find("inst: OK (log) instantiated inst")) << log;
    EXPECT_NE(std::string::npos, log.find("module = FMICAPI, log level = VERBOSE: Loaded ")) << log;
    // Logging on reaches the FMU's instantiation.
    ASSERT_FALSE(t.calls().empty());
    // In FMI 2.0 the last two arguments of fmi2Instantiate are visible and loggingOn. The ending
    // ", 0, 1)" shows logging was switched on, where the plain run ends in ", 0, 0)".
    EXPECT_EQ(", 0, 1)", t.calls()[0].substr(t.calls()[0].size() - 7));
}

// ---- the built sample FMUs

class HostSamples : public ::testing::TestWithParam<const char*> {};

TEST_P(HostSamples, LoadInitialiseAndTerminate) {
    HostScenario s;
    // Each sample is configured under the instance name "sample".
    s.configure_fmu(importtest::sample_fmu(GetParam()), 0, "sample");
    const std::string binary = HostScenario::binary(GetParam(), "sample");
    auto r = s.run({"Initialize", "Counts", "ModelName", "PART1 0 0", "PART2 0", "Exception", "Mapped " + binary,
                    "Terminate", "Mapped " + binary});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Initialize err=0", s.line("Initialize"));
    EXPECT_EQ("PART1 err=0", s.line("PART1"));
    EXPECT_EQ("PART2 err=0", s.line("PART2")) << s.line("EXC");
    EXPECT_EQ("ModelName err=0 \"sample\"", s.line("ModelName"));
    const std::string counts = s.line("Counts");
    // The parameter count differs between samples, so only the prefix up to np= is fixed.
    EXPECT_EQ(0u, counts.rfind("Counts nx=0 nu=2 ny=1 np=", 0)) << counts;
    const auto lines = s.lines();
    EXPECT_TRUE(has(lines, "Mapped " + binary + " 1"));
    EXPECT_TRUE(has(lines, "Mapped " + binary + " 0"));
    EXPECT_TRUE(has(lines, "Version returned from FMU:   2.0"));
}

// Each test is named after its sample.
INSTANTIATE_TEST_SUITE_P(Built, HostSamples, ::testing::Values("Sorvel_ondesign", "Command_Sorvel", "Sorvel"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// The configuration file is looked for in the current directory only: one
// beside the plug-in, in another folder, is not found.
TEST(HostConfiguration, AFileBesideThePlugInButNotInTheCurrentDirectoryIsNotFound) {
    HostScenario s;
    const fs::path beside = s.cwd() / "plugins";
    fs::create_directories(beside);
    const fs::path plugin = beside / importtest::plugin_file();
    // A copy of the plug-in in a subfolder, with its configuration file written beside it (kind 1)
    // but not in the working directory.
    fs::copy_file(importtest::plugin_path(), plugin);
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("cs_echo"));
    f.kind = 1;
    f.write(beside / importtest::config_file_name(importtest::plugin_file()));
    auto r = s.run({"Initialize", "Exception", "Terminate"}, {}, plugin);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Initialize err=1", s.line("Initialize"));
    EXPECT_EQ(exc("Error opening FMI master config file.\nError reading FMI master config file.\n"), s.line("EXC"));
    // The same copy finds the file in the current directory.
    f.write(s.cwd() / importtest::config_file_name(importtest::plugin_file()));
    // The same copy and the same file contents, now in the working directory: Initialize succeeds.
    s.run({"Initialize", "Terminate"}, {}, plugin);
    EXPECT_EQ("Initialize err=0", s.line("Initialize"));
}

}  // namespace
