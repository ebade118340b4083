// The pure rules of a solver start: start commands, launch vectors, the
// Windows split, the host text, the result-output rule and the run tag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "case_table.h"
#include "start_command.h"

namespace {

using plantstart::Style;

// One row: the start style, an optional user executable, the channel mode, whether the window is
// shown, and the view and solver commands expected back.
struct CommandCase {
    const char* name;
    Style style;
    const char* exe;
    int mode;
    bool show;
    const char* view;
    const char* solver;
};

class StartCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(StartCommandTable, BuildsBothCommands) {
    const CommandCase& c = GetParam();
    // The installation folder holds a blank (and on POSIX a semicolon), so each row also shows how
    // the folder goes into the command: as it stands on POSIX, and in quotes on Windows.
    plantstart::StartCommands s =
        plantstart::BuildStartCommands(c.style, c.style == Style::Posix ? "/opt/k v;x" : "C:\\K v",
                                       c.exe, "1234383", c.mode, c.show);
    EXPECT_EQ(s.view, c.view);
    EXPECT_EQ(s.solver, c.solver);
}

// A user executable turns ru-sv and ru-ss into "ru-uv -n exe" and "ru-us exe". A shown window
// drops the trailing exit and redirection. Mode 2 leaves out the launcher path, and mode 3 builds
// the same commands as mode 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartCommandTable,
    ::testing::Values(
        CommandCase{"PipeStandard", Style::Posix, nullptr, 1, false,
                    "/opt/k v;x/ozr -c controls ru-sv -p 1234383 exit > /dev/null",
                    "/opt/k v;x/ozr -c controls ru-ss -p 1234383 exit > /dev/null"},
        CommandCase{"PipeUser", Style::Posix, "my_solver", 1, false,
                    "/opt/k v;x/ozr -c controls ru-uv -n my_solver -p 1234383 exit > /dev/null",
                    "/opt/k v;x/ozr -c controls ru-us my_solver -p 1234383 exit > /dev/null"},
        CommandCase{"PipeShowWindow", Style::Posix, nullptr, 1, true,
                    "/opt/k v;x/ozr -c controls ru-sv -p 1234383",
                    "/opt/k v;x/ozr -c controls ru-ss -p 1234383"},
        CommandCase{"DirectStandard", Style::Posix, nullptr, 3, false,
                    "/opt/k v;x/ozr -c controls ru-sv -p 1234383 exit > /dev/null",
                    "/opt/k v;x/ozr -c controls ru-ss -p 1234383 exit > /dev/null"},
        CommandCase{"TcpHasNoLauncher", Style::Posix, nullptr, 2, false,
                    "controls ru-sv -p 1234383 exit > /dev/null",
                    "controls ru-ss -p 1234383 exit > /dev/null"},
        CommandCase{"TcpUserShowWindow", Style::Posix, "u", 2, true,
                    "controls ru-uv -n u -p 1234383", "controls ru-us u -p 1234383"},
        CommandCase{"WindowsStandard", Style::Windows, nullptr, 1, false,
                    "\"C:\\K v\\common\\ozr.bat\" controls ru-sv -p 1234383 exit > NUL",
                    "\"C:\\K v\\common\\ozr.bat\" controls ru-ss -p 1234383 exit > NUL"},
        CommandCase{"WindowsUserShowWindow", Style::Windows, "u.exe", 1, true,
                    "\"C:\\K v\\common\\ozr.bat\" controls ru-uv -n u.exe -p 1234383",
                    "\"C:\\K v\\common\\ozr.bat\" controls ru-us u.exe -p 1234383"},
        CommandCase{"WindowsTcp", Style::Windows, nullptr, 2, false,
                    "controls ru-sv -p 1234383 exit > NUL",
                    "controls ru-ss -p 1234383 exit > NUL"}),
    casetable::name<CommandCase>);

// The command text, the words expected from it, and whether its output was sent away.
struct LaunchCase {
    const char* name;
    const char* command;
    std::vector<std::string> argv;
    bool quiet;
};

class LaunchTable : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchTable, TakesTheCommandApartWithoutAShell) {
    const LaunchCase& c = GetParam();
    plantstart::Launch l;
    // ParseLaunch splits on blanks with no shell rules, so "$(x)" and ";" stay literal inside
    // words. A trailing "&" is dropped, and a trailing "> /dev/null" is dropped with quiet set.
    ASSERT_TRUE(plantstart::ParseLaunch(c.command, l));
    EXPECT_EQ(l.argv, c.argv);
    EXPECT_EQ(l.quiet, c.quiet);
}

// The first word, up to "/ozr", stays whole even though it holds a blank. After it, the user
// executable "my solver;rm" becomes two words.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTable,
    ::testing::Values(
        LaunchCase{"Standard",
                   "/opt/k/ozr -c controls ru-ss -p 12383 exit > /dev/null",
                   {"/opt/k/ozr", "-c", "controls", "ru-ss", "-p", "12383", "exit"},
                   true},
        LaunchCase{"BackgroundMark",
                   "/opt/k/ozr -c controls ru-ss -p 12383 exit > /dev/null &",
                   {"/opt/k/ozr", "-c", "controls", "ru-ss", "-p", "12383", "exit"},
                   true},
        LaunchCase{"FolderWithBlankAndSemicolon",
                   "/tmp/a b;touch x/ozr -c controls ru-sv -p 7 exit > /dev/null &",
                   {"/tmp/a b;touch x/ozr", "-c", "controls", "ru-sv", "-p", "7", "exit"},
                   true},
        LaunchCase{"ShowWindowKeepsOutput",
                   "/opt/k/ozr -c controls ru-ss -p 12383 &",
                   {"/opt/k/ozr", "-c", "controls", "ru-ss", "-p", "12383"},
                   false},
        LaunchCase{"UserExecutableWordsAreSplitAsTheShellDid",
                   "/k/ozr -c controls ru-us my solver;rm -p 1 exit > /dev/null &",
                   {"/k/ozr", "-c", "controls", "ru-us", "my", "solver;rm", "-p", "1", "exit"},
                   true},
        LaunchCase{"UserViewExecutable",
                   "/k/ozr -c controls ru-uv -n e$(x) -p 1 &",
                   {"/k/ozr", "-c", "controls", "ru-uv", "-n", "e$(x)", "-p", "1"},
                   false},
        LaunchCase{
            "OtherCommandByWords", "./start.sh one  two &", {"./start.sh", "one", "two"}, false}),
    casetable::name<LaunchCase>);

// A command that has no word left once blanks and a trailing "&" are gone fails, instead of giving
// an empty argv.
TEST(LaunchTable, ACommandWithoutWordsIsRefused) {
    plantstart::Launch l;
    EXPECT_FALSE(plantstart::ParseLaunch("", l));
    EXPECT_FALSE(plantstart::ParseLaunch("   &", l));
}

struct SplitCase {
    const char* name;
    const char* command;
    bool ok;
    const char* program;
    const char* parameters;
};

class WindowsSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WindowsSplitTable, SplitsProgramAndParameters) {
    const SplitCase& c = GetParam();
    // Both outputs start as "(unset)", so a passing row shows they were written; after a failure
    // they are not checked.
    std::string program = "(unset)", parameters = "(unset)";
    EXPECT_EQ(plantstart::SplitWindowsCommand(c.command, program, parameters), c.ok);
    if (c.ok) {
        EXPECT_EQ(program, c.program);
        EXPECT_EQ(parameters, c.parameters);
    }
}

// A quoted program is taken without its quotes, and the blanks after it are skipped. Unquoted, " x
// y" keeps its leading blank in the program " x". An open quote, a command with no blank, or an
// empty command fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsSplitTable,
    ::testing::Values(
        SplitCase{"Quoted", "\"C:\\K v\\common\\ozr.bat\" controls ru-ss -p 1 exit > NUL", true,
                  "C:\\K v\\common\\ozr.bat", "controls ru-ss -p 1 exit > NUL"},
        SplitCase{"QuotedBlanksSkipped", "\"a b\"    x", true, "a b", "x"},
        SplitCase{"QuotedNothingAfter", "\"a b\"", true, "a b", ""},
        SplitCase{"QuoteNotClosed", "\"a b controls", false, "", ""},
        SplitCase{"Unquoted", "ozr.bat controls ru-ss", true, "ozr.bat", "controls ru-ss"},
        SplitCase{"UnquotedLeadingBlankIsTheProgram", " x y", true, " x", "y"},
        SplitCase{"UnquotedNoBlank", "ozr.bat", false, "", ""},
        SplitCase{"Empty", "", false, "", ""}),
    casetable::name<SplitCase>);

// Only the start's own redirection at the end is taken off; one that a word
// of the command holds stays, for the check of the words.
TEST(WindowsQuietTail, OnlyTheRedirectionTheStartEndsWithIsTakenOff) {
    EXPECT_EQ(plantstart::WithoutWindowsQuiet("controls ru-us x -p 1 exit > NUL"), "controls ru-us x -p 1 exit");
    EXPECT_EQ(plantstart::WithoutWindowsQuiet("controls ru-us x -p 1"), "controls ru-us x -p 1");
    EXPECT_EQ(plantstart::WithoutWindowsQuiet("controls ru-us x > NUL -p 1"), "controls ru-us x > NUL -p 1");
    // Only a redirection written with a blank before NUL counts; ">NUL" is left as it is.
    EXPECT_EQ(plantstart::WithoutWindowsQuiet("x >NUL"), "x >NUL");
}

// The text to split, the host and port expected, and the expected resolve flag.
struct HostCase {
    const char* name;
    const char* text;
    const char* host;
    const char* port;
    bool resolve;
};

class HostTextTable : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTextTable, SplitsHostAndPort) {
    const HostCase& c = GetParam();
    plantstart::HostText h = plantstart::SplitHostText(c.text);
    EXPECT_EQ(h.host, c.host);
    EXPECT_EQ(h.port, c.port);
    EXPECT_EQ(h.resolve, c.resolve);
}

// The text splits at its first colon, so "h:1:2" gives port "1:2" and "h:" gives an empty port,
// both with resolve set. With no colon, a leading colon, an empty text or null, the whole text
// stays the host, the port is "30001" and resolve is off.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostTextTable,
    ::testing::Values(HostCase{"NameAndPort", "localhost:5000", "localhost", "5000", true},
                      HostCase{"AddressAlone", "127.0.0.1", "127.0.0.1", "30001", false},
                      HostCase{"ColonFirst", ":5000", ":5000", "30001", false},
                      HostCase{"Empty", "", "", "30001", false},
                      HostCase{"Null", nullptr, "", "30001", false},
                      HostCase{"TwoColons", "h:1:2", "h", "1:2", true},
                      HostCase{"EmptyPort", "h:", "h", "", true},
                      HostCase{
                          "LongName", "a-very-long-host-name-well-past-forty-characters.example:7",
                          "a-very-long-host-name-well-past-forty-characters.example", "7", true}),
    casetable::name<HostCase>);

// One row: the channel mode, the setting's value (null when unset) and the expected result, where
// 1 means results are written.
struct ResultsCase {
    const char* name;
    int mode;
    const char* value;
    int expected;
};

class ResultsRuleTable : public ::testing::TestWithParam<ResultsCase> {};

TEST_P(ResultsRuleTable, DecidesWhetherResultsAreWritten) {
    const ResultsCase& c = GetParam();
    EXPECT_EQ(plantstart::ResultsRule(c.mode, c.value), c.expected);
}

// Modes 1 and 2 write results unless ON or RESULTSOFF is given. Mode 3, and mode 0 with it, writes
// none unless OFF or RESULTSON is given. Where words mix, "ON,RESULTSON" and "RESULTSOFF
// RESULTSON" write results, and so does "RESULTSOFF,OFF" in mode 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultsRuleTable,
    ::testing::Values(
        ResultsCase{"PipeUnset", 1, nullptr, 1}, ResultsCase{"PipeOff", 1, "OFF", 1},
        ResultsCase{"PipeOn", 1, "ON", 0}, ResultsCase{"PipeResultsOff", 1, "RESULTSOFF", 0},
        ResultsCase{"PipeResultsOn", 1, "RESULTSON", 1},
        ResultsCase{"PipeOnResultsOn", 1, "ON,RESULTSON", 1},
        ResultsCase{"TcpUnset", 2, nullptr, 1}, ResultsCase{"TcpOn", 2, "ON", 0},
        ResultsCase{"TcpResultsOff", 2, "RESULTSOFF", 0}, ResultsCase{"DirectUnset", 3, nullptr, 0},
        ResultsCase{"DirectEmpty", 3, "", 0}, ResultsCase{"DirectOn", 3, "ON", 0},
        ResultsCase{"DirectOff", 3, "OFF", 1}, ResultsCase{"DirectResultsOn", 3, "RESULTSON", 1},
        ResultsCase{"DirectResultsOff", 3, "RESULTSOFF", 0},
        ResultsCase{"DirectResultsOffAndOn", 3, "RESULTSOFF RESULTSON", 1},
        ResultsCase{"DirectOffBesideResultsOff", 3, "RESULTSOFF,OFF", 1},
        ResultsCase{"OtherModeIsDirect", 0, "OFF", 1}),
    casetable::name<ResultsCase>);

TEST(RunTag, IsTheProcessNumberAndThreeDigitsAtMostSevenCharacters) {
    // The pids run from one digit past four digits up to the largest int. The prefix is pid %
    // 10000, so 123456 gives "3456" and 10000 gives "0".
    for (long pid : {1L, 42L, 9999L, 10000L, 123456L, 2147483647L}) {
        const std::string tag = plantstart::RunTag(pid);
        const std::string prefix = std::to_string(pid % 10000);
        ASSERT_EQ(tag.compare(0, prefix.size(), prefix), 0) << tag;
        // What follows the prefix must read as 0 to 999, and the whole tag must stay within seven
        // characters, so a four-digit prefix leaves room for three digits.
        const int rest = std::atoi(tag.c_str() + prefix.size());
        EXPECT_GE(rest, 0);
        EXPECT_LT(rest, 1000);
        EXPECT_LE(tag.size(), 7u);
        EXPECT_GT(tag.size(), prefix.size());
    }
}

TEST(RunTag, LeavesTheCallersRandomSequenceAlone) {
    std::srand(77);
    const int first = std::rand();
    std::srand(77);
    // RunTag runs twice between the same seed and the next draw, and that draw still matches, so
    // RunTag takes nothing from std::rand.
    plantstart::RunTag(1);
    plantstart::RunTag(2);
    EXPECT_EQ(std::rand(), first);
}

TEST(RunTag, DrawsFromItsOwnGenerator) {
    std::set<std::string> tags;
    // Fifty tags for one pid must give more than ten different values, so the part after the
    // prefix is drawn and not fixed.
    for (int i = 0; i < 50; ++i) tags.insert(plantstart::RunTag(5));
    EXPECT_GT(tags.size(), 10u);
}

}  // namespace
