// GSI_CheckFMU through the solver host with the checker and tolv stand-ins:
// exit codes and signals, the question and its answers, a checker that
// cannot start, the skip variable, arguments that must arrive unchanged,
// and texts appended to what the buffer holds.
#include <gtest/gtest.h>

#include <fstream>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::HostScenario;
using importtest::exc;
using importtest::test_fmu;

namespace {

const std::string kFailed =
    "Error during CheckFMU. Set env.var. KOVRA_FMI_LOG to 1 to see the FMI log file. To skip CheckFMU, set env.var. "
    "QEL_KOVRA_SKIP_FMUCHECK to 1.\n";
const std::string kNoLoad = "FMU Checker could not load the FMU\n";
const std::string kAlert =
    "vc_alert\nWarning\nFMU Checker detected an error in the FMU. Importing such an FMU may cause issues in Kovra. "
    "Continue?\nOK\nCancel\n(null)\n1\n";

// A scenario with the checker stand-in installed below a top directory.
struct Check {
    HostScenario s;
    fs::path top;
    fs::path checker_log() const { return s.cwd() / "checker.txt"; }
    fs::path alert_log() const { return s.cwd() / "alert.txt"; }

    // The top directory's name in UTF-8.
    explicit Check(const std::string& top_name = "top") {
        top = s.cwd() / fs::u8path(top_name);
        const fs::path dir = top / "controls" / KOVRA_FMU_PLATFORM;
        fs::create_directories(dir);
        fs::copy_file(importtest::fmu_check_standin(), dir / ("fmu_check" KOVRA_EXE_SUFFIX));
        s.configure_fmu(test_fmu("me_linear"));
    }
    std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
        more.emplace("WINTOPDIR", fs::path(top).make_preferred().u8string());
        more.emplace("FMU_CHECK_STANDIN_LOG", testmaster::nativePath(checker_log()));
        more.emplace("TOLV_STANDIN_LOG", testmaster::nativePath(alert_log()));
        return more;
    }
    std::string checker() const { return fs::exists(checker_log()) ? testmaster::readFile(checker_log()) : ""; }
    std::string alert() const { return fs::exists(alert_log()) ? testmaster::readFile(alert_log()) : ""; }
};

TEST(CheckFmu, ValidFmuPassesWithItsTwoArguments) {
    Check c;
    c.s.run({"CheckFMU", "Exception"}, c.env());
    EXPECT_EQ("CheckFMU result=0", c.s.line("CheckFMU"));
    EXPECT_EQ("EXC sev=2 \"\"", c.s.line("EXC"));
    EXPECT_EQ("2\n" + testmaster::nativePath(test_fmu("me_linear")) + "\ninst\n", c.checker());
    EXPECT_EQ("", c.alert());
}

struct Ending {
    const char* name;
    std::map<std::string, std::string> env;
    int result;
    std::string text;
    bool asked;
};
class CheckerEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(CheckerEndings, GiveTheirResultTextAndQuestion) {
    Check c;
    c.s.run({"CheckFMU", "Exception"}, c.env(GetParam().env));
    EXPECT_EQ("CheckFMU result=" + std::to_string(GetParam().result), c.s.line("CheckFMU"));
    EXPECT_EQ(exc(GetParam().text), c.s.line("EXC"));
    EXPECT_EQ(GetParam().asked ? kAlert : "", c.alert());
}

std::vector<Ending> endings() {
    std::vector<Ending> e = {
        Ending{"cannot_load", {{"FMU_CHECK_STANDIN_EXIT", "139"}}, 139, kNoLoad, false},
        Ending{"access_violation", {{"FMU_CHECK_STANDIN_CRASH", "1"}}, 139, kNoLoad, false},
        Ending{"error_ok", {{"FMU_CHECK_STANDIN_EXIT", "2"}, {"TOLV_STANDIN_ANSWER", "1"}}, 0, "", true},
        Ending{"error_cancel", {{"FMU_CHECK_STANDIN_EXIT", "2"}, {"TOLV_STANDIN_ANSWER", "2"}}, 2, kFailed, true},
        Ending{"one_cancel", {{"FMU_CHECK_STANDIN_EXIT", "1"}, {"TOLV_STANDIN_ANSWER", "2"}}, 1, kFailed, true},
        Ending{"default_answer", {{"FMU_CHECK_STANDIN_EXIT", "7"}}, 0, "", true}};
#if !defined(_WIN32)
    e.push_back(
        Ending{"other_signal", {{"FMU_CHECK_STANDIN_SIGNAL", "15"}, {"TOLV_STANDIN_ANSWER", "2"}}, 143, kFailed, true});
#endif
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckerEndings, ::testing::ValuesIn(endings()),
    [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// A checker that does not run has found nothing about the FMU: it is
// reported as not started, with the system's reason, and nobody is asked.
TEST(CheckFmu, CheckerThatCannotStartIsReportedAsSuch) {
    for (const bool top_set : {true, false}) {
        SCOPED_TRACE(top_set);
        Check c;
        fs::remove_all(c.top / "controls");
        auto env = c.env({{"TOLV_STANDIN_ANSWER", "1"}});
        if (!top_set) env.erase("WINTOPDIR");
        c.s.run({"CheckFMU", "Exception"}, env);
        EXPECT_EQ("CheckFMU result=1", c.s.line("CheckFMU"));
        if (top_set) {
            const std::string head = exc("FMU Checker could not be started: error ");
            EXPECT_EQ(c.s.line("EXC").rfind(head.substr(0, head.size() - 1), 0), 0u) << c.s.line("EXC");
            // The system's text ends its sentence where the program's name follows.
            EXPECT_EQ(c.s.line("EXC").find(".: "), std::string::npos) << c.s.line("EXC");
        } else {
            EXPECT_EQ(exc("FMU Checker could not be started: the environment variable WINTOPDIR is not set.\n"),
                      c.s.line("EXC"));
        }
        EXPECT_EQ("", c.alert());
    }
}

// WINTOPDIR is read with the wide functions: a top directory the ANSI code
// page cannot spell starts the checker.
TEST(CheckFmu, TopDirectoryOutsideTheCodePageStartsTheChecker) {
    Check c("top_\xD0\x96\xE6\xBC\xA2");
    c.s.run({"CheckFMU", "Exception"}, c.env());
    EXPECT_EQ("CheckFMU result=0", c.s.line("CheckFMU"));
    EXPECT_EQ("EXC sev=2 \"\"", c.s.line("EXC"));
    EXPECT_EQ("", c.alert());
}

TEST(CheckFmu, SkipVariableEvenEmptySkipsTheCheck) {
    Check c;
    c.s.run({"CheckFMU", "Exception"}, c.env({{"QEL_KOVRA_SKIP_FMUCHECK", ""}, {"FMU_CHECK_STANDIN_EXIT", "2"}}));
    EXPECT_EQ("CheckFMU result=-1", c.s.line("CheckFMU"));
    EXPECT_EQ("EXC sev=2 \"\"", c.s.line("EXC"));
    EXPECT_EQ("", c.checker());
    EXPECT_EQ("", c.alert());
}

TEST(CheckFmu, ConfigurationIsReadBeforeTheSkipVariable) {
    Check c;
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("me_linear"));
    f.visibility = 2;
    c.s.configure(f);
    c.s.run({"CheckFMU", "Exception", "DeltaT"}, c.env({{"QEL_KOVRA_SKIP_FMUCHECK", "1"}}));
    EXPECT_EQ("CheckFMU result=1", c.s.line("CheckFMU"));
    EXPECT_EQ(exc("Invalid visibility specified in FMI master config file.\n"
                  "Error reading FMI master config file during CheckFMU.\n"),
              c.s.line("EXC"));
    EXPECT_EQ("", c.checker());
}

TEST(CheckFmu, StepAndOrderOfTheFileAreNotTaken) {
    Check c;
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("me_linear"));
    f.step = 0.5;
    c.s.configure(f);
    c.s.run({"CheckFMU", "DeltaT"}, c.env());
    EXPECT_EQ("DeltaT err=0 dt=0.01", c.s.line("DeltaT"));
}

TEST(CheckFmu, ArgumentsArriveUnchanged) {
    // Blanks, quotes and a trailing backslash in the path and the name, and
    // a top directory with a blank.
    Check c("k top");
    importtest::MasterConfigFile f;
#if defined(_WIN32)
    f.path = "C:\\data\\a b\\\"q\".fmu\\";
#else
    f.path = "/data/a b/\"q\".fmu\\";
#endif
    f.name = "my \"inst\" \\";
    c.s.configure(f);
    c.s.run({"CheckFMU"}, c.env({{"FMU_CHECK_STANDIN_EXIT", "0"}}));
    EXPECT_EQ("CheckFMU result=0", c.s.line("CheckFMU"));
    EXPECT_EQ("2\n" + f.path + "\n" + f.name + "\n", c.checker());
}

// A command line that cannot be run is a checker that does not run: said
// so, with its length, and nobody is asked about the FMU.
TEST(CheckFmu, CommandLineOver1023CharactersIsNotStartedAndSaysWhy) {
    Check c;
    importtest::MasterConfigFile f;
    // A path the configuration file can hold (at most 1023 bytes) whose
    // command line cannot.
#if defined(_WIN32)
    f.path = "C:\\" + std::string(990, 'p');
#else
    f.path = "/" + std::string(990, 'p');
#endif
    c.s.configure(f);
    c.s.run({"CheckFMU", "Exception"}, c.env({{"FMU_CHECK_STANDIN_EXIT", "0"}, {"TOLV_STANDIN_ANSWER", "2"}}));
    EXPECT_EQ("CheckFMU result=1", c.s.line("CheckFMU"));
    const std::string sep = fs::path("/").make_preferred().u8string();
    const std::string program = fs::path(c.top).make_preferred().u8string() + sep + "controls" + sep +
                                KOVRA_FMU_PLATFORM + sep + "fmu_check" KOVRA_EXE_SUFFIX;
    // Each of the three quoted (none holds a quote), blank-separated.
    const std::string length = std::to_string(program.size() + f.path.size() + f.name.size() + 3 * 2 + 2);
    const std::string text = "FMU Checker could not be started: its command line would be " + length +
                             " characters long, more than the 1023 it may have: \"" + program + "\"\n";
    EXPECT_EQ(exc(text.size() > 255 ? text.substr(0, 255) : text), c.s.line("EXC"));
    EXPECT_EQ("", c.checker());
    EXPECT_EQ("", c.alert());
}

TEST(CheckFmu, TextsFollowWhatTheBufferHolds) {
    Check c;
    c.s.run({"GetX", "CheckFMU", "Exception"}, c.env({{"FMU_CHECK_STANDIN_EXIT", "139"}}));
    EXPECT_EQ(exc("No FMU is loaded.\n" + kNoLoad), c.s.line("EXC"));
}

}  // namespace
