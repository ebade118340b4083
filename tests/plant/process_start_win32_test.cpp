// The Windows solver start: a launcher script in a folder named with a blank
// or '!' (started with delayed expansion off), or with '%' (refused).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "launcher_process.h"
#include "process_start.h"
#include "test_master.h"
#include "win_text.h"

namespace fs = std::filesystem;

namespace {

std::string readWhenThere(const fs::path& p, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(p)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::ifstream f(p);
            std::stringstream s;
            s << f.rdbuf();
            return s.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "(no record)";
}

// Starts a launcher script in <folder>\common that records its parameters;
// what it recorded.
std::string recordOfStart(const fs::path& inst, const std::string& parameters = "controls ru-ss -p 7383") {
    fs::create_directories(inst / "common");
    std::ofstream(inst / "common" / "ozr.bat")
        << "@echo off\r\necho %*> \"%~dp0..\\record.tmp\"\r\n"
           "move \"%~dp0..\\record.tmp\" \"%~dp0..\\record.txt\" >NUL\r\n";
    const std::string command = "\"" + testmaster::nativePath(inst) + "\\common\\ozr.bat\" " + parameters;
    std::string reason;
    if (!procstart::StartDetached(command, false, reason)) return "(not started: " + reason + ")";
    std::string rec = readWhenThere(inst / "record.txt");
    while (!rec.empty() && (rec.back() == '\n' || rec.back() == '\r' || rec.back() == ' ')) rec.pop_back();
    return rec;
}

TEST(ProcessStartWin32, StartsTheLauncherScriptWithItsParameters) {
    testmaster::TempDir dir;
    EXPECT_EQ(recordOfStart(dir.path() / "inst a"), "controls ru-ss -p 7383");
}

TEST(ProcessStartWin32, ACommandWithoutProgramEndIsRefused) {
    std::string reason;
    EXPECT_FALSE(procstart::StartDetached("\"C:\\no end controls", false, reason));
    EXPECT_FALSE(reason.empty());
}

TEST(ProcessStartWin32, AMissingLauncherIsRefused) {
    testmaster::TempDir dir;
    std::string reason;
    EXPECT_FALSE(procstart::StartDetached(
        "\"" + testmaster::nativePath(dir.path()) + "\\common\\ozr.bat\" controls ru-ss -p 1",
        false, reason));
    EXPECT_EQ(reason.rfind("error 2: ", 0), 0u) << reason;
}

TEST(ProcessStartWin32, StartsTheLauncherFromAFolderWithBang) {
    for (const char* folder : {"inst !OS! & ^", "x!PATH!y"}) {
        SCOPED_TRACE(folder);
        testmaster::TempDir dir;
        EXPECT_EQ(recordOfStart(dir.path() / folder), "controls ru-ss -p 7383");
    }
}

// The interpreter reads '%' as the start of a variable: the start is refused
// with a text naming the folder and the character, and nothing runs.
TEST(ProcessStartWin32, RefusesALauncherFolderWithPercent) {
    testmaster::TempDir dir;
    const fs::path inst = dir.path() / "inst %PATH% 50%";
    const std::string command = "\"" + testmaster::nativePath(inst) + "\\common\\ozr.bat\" controls ru-ss -p 1";
    std::string refusal;
    EXPECT_FALSE(procstart::LauncherAccepted(command, refusal));
    EXPECT_EQ(refusal, "Cannot run the Kovra launcher in the folder \"" + testmaster::nativePath(inst) +
                           "\\common\": the command interpreter that runs it reads \"%\" as the start of an "
                           "environment variable. Install Kovra in a folder whose path holds no \"%\".");
    EXPECT_EQ(recordOfStart(inst).rfind("(not started: Cannot run the Kovra launcher in the folder", 0), 0u);
    EXPECT_FALSE(fs::exists(inst / "record.txt"));
}


// The slave names an installation folder the ANSI code page cannot spell by
// its short name; the refusal names the folder as the user set it.
TEST(ProcessStartWin32, RefusesAFolderWithPercentOutsideTheCodePageByTheNameTheUserSet) {
    testmaster::TempDir dir;
    const fs::path inst = dir.path() / fs::u8path("inst \xD0\x96\xE6\xBC\xA2") / "100%";
    fs::create_directories(inst / "common");
    std::ofstream(inst / "common" / "ozr.bat") << "@echo off\r\n";
    std::vector<wchar_t> shortName(4096);
    const DWORD n = GetShortPathNameW(inst.c_str(), shortName.data(), DWORD(shortName.size()));
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, shortName.size());
    std::string narrow;
    ASSERT_TRUE(wintext::Ansi(std::wstring(shortName.data(), n), narrow)) << "no short name";
    ASSERT_NE(narrow.find('~'), std::string::npos) << narrow;
    std::string refusal;
    EXPECT_FALSE(procstart::LauncherAccepted("\"" + narrow + "\\common\\ozr.bat\" controls ru-ss -p 1", refusal));
    EXPECT_EQ(refusal, "Cannot run the Kovra launcher in the folder \"" +
                           wintext::Utf8(fs::path(inst / "common").make_preferred().native()) +
                           "\": the command interpreter that runs it reads \"%\" as the start of an "
                           "environment variable. Install Kovra in a folder whose path holds no \"%\".");
}

// The solver start as the slave forms it: the user executable and every
// other word reach the interpreter outside quotes, followed by the start's
// own redirection.
std::string userStart(const std::string& exe) { return "controls ru-us " + exe + " -p 7383 exit > NUL"; }

TEST(ProcessStartWin32, TheSolverStartWithAUserExecutableRunsAsWritten) {
    testmaster::TempDir dir;
    EXPECT_EQ(recordOfStart(dir.path() / "inst", userStart("brenn_solver")), "controls ru-us brenn_solver -p 7383 exit");
    // A blank in it is passed on as written: the launcher splits it.
    testmaster::TempDir again;
    EXPECT_EQ(recordOfStart(again.path() / "inst", userStart("brenn_solver x")),
              "controls ru-us brenn_solver x -p 7383 exit");
}

// Inside its quotes the launcher's folder keeps '&', '(' and blanks.
TEST(ProcessStartWin32, StartsTheLauncherFromAFolderWithAmpersandAndParentheses) {
    testmaster::TempDir dir;
    EXPECT_EQ(recordOfStart(dir.path() / "R&D (Test)", userStart("brenn_solver")),
              "controls ru-us brenn_solver -p 7383 exit");
}

// A character the interpreter reads as its own syntax in a word of the
// parameters: the start is refused before anything runs, with a text naming
// the word and the character; nothing the word would have done is done.
struct WordCase {
    const char* name;
    std::string exe;   // "<>" stands for the scenario's folder
    std::string word;  // the word named
    const char* misread;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class InterpreterCharacters : public ::testing::TestWithParam<WordCase> {};

TEST_P(InterpreterCharacters, InAWordOfTheSolverStartAreRefusedBeforeAnythingRuns) {
    testmaster::TempDir dir;
    const fs::path inst = dir.path() / "inst";
    fs::create_directories(inst);
    std::ofstream(inst / "precious.txt") << "kept";
    const std::string folder = testmaster::nativePath(inst);
    const auto inFolder = [&](std::string s) {
        for (std::size_t at = s.find("<>"); at != std::string::npos; at = s.find("<>", at + folder.size()))
            s.replace(at, 2, folder);
        return s;
    };
    const std::string exe = inFolder(GetParam().exe);
    const std::string command = "\"" + folder + "\\common\\ozr.bat\" " + userStart(exe);
    const std::string text = "Cannot run the Kovra launcher with \"" + inFolder(GetParam().word) +
                             "\": the command interpreter that runs it reads " + GetParam().misread + ".";
    std::string refusal;
    EXPECT_FALSE(procstart::LauncherAccepted(command, refusal));
    EXPECT_EQ(refusal, text);
    EXPECT_EQ(recordOfStart(inst, userStart(exe)), "(not started: " + text + ")");
    EXPECT_FALSE(fs::exists(inst / "record.txt"));
    EXPECT_FALSE(fs::exists(inst / "x.txt"));
    EXPECT_EQ(testmaster::readFile(inst / "precious.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterpreterCharacters,
    ::testing::Values(
        WordCase{"OutputRedirection", "brenn_solver><>\\precious.txt", "brenn_solver><>\\precious.txt",
                 "\">\" as a redirection of the output"},
        WordCase{"InputRedirection", "brenn_solver<<>\\precious.txt", "brenn_solver<<>\\precious.txt",
                 "\"<\" as a redirection of the input"},
        WordCase{"SecondCommand", "brenn_solver&echo X><>\\x.txt&rem", "brenn_solver&echo",
                 "\"&\" as the end of one command and the start of the next"},
        WordCase{"Pipe", "brenn_solver|echo X><>\\x.txt", "brenn_solver|echo", "\"|\" as a pipe into another command"},
        WordCase{"Escape", "brenn^_solver", "brenn^_solver", "\"^\" as its escape character"},
        WordCase{"Variable", "brenn%OS%solver", "brenn%OS%solver", "\"%\" as the start of an environment variable"},
        WordCase{"DelayedVariable", "brenn!OS!solver", "brenn!OS!solver",
                 "\"!\" as the start of an environment variable when delayed expansion is on"},
        WordCase{"Quote", "brenn\"solver", "brenn\"solver", "\"\"\" as the start or end of a quoted text"},
        WordCase{"LineEnd", "brenn_solver\r\necho X><>\\x.txt", "brenn_solver\r\necho",
                 "a line end as the end of the command"},
        // In a word other than the user executable.
        WordCase{"InAnotherWord", "brenn_solver -p 1&echo X><>\\x.txt", "1&echo",
                 "\"&\" as the end of one command and the start of the next"}),
    [](const ::testing::TestParamInfo<WordCase>& p) { return std::string(p.param.name); });

// Under load Wine now and then refuses a start outright: such a refusal is
// tried again, three tries in all; one that names a fault of the program is
// not. The last error stays for the caller.
struct RetryCase {
    const char* name;
    std::vector<DWORD> refusals;  // the errors of the first tries, then a start
    BOOL started;
    int tries;
    DWORD lastError;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class StartRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(StartRetries, TryAgainOnlyWhatMaySucceed) {
    const RetryCase& c = GetParam();
    int tries = 0;
    const BOOL started = launcherprocess::StartWithRetries([&] {
        if (std::size_t(tries) >= c.refusals.size()) {
            ++tries;
            return TRUE;
        }
        SetLastError(c.refusals[std::size_t(tries++)]);
        return FALSE;
    });
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(tries, c.tries);
    if (!started) {
        EXPECT_EQ(GetLastError(), c.lastError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartRetries,
    ::testing::Values(RetryCase{"StartsAtOnce", {}, TRUE, 1, 0},
                      RetryCase{"RefusedOnceThenStarts", {ERROR_INTERNAL_ERROR}, TRUE, 2, 0},
                      RetryCase{"OutOfResourcesTwiceThenStarts",
                                {ERROR_NO_SYSTEM_RESOURCES, ERROR_NOT_ENOUGH_MEMORY}, TRUE, 3, 0},
                      RetryCase{"RefusedEveryTime",
                                {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR,
                                 ERROR_INTERNAL_ERROR},
                                FALSE, 3, ERROR_INTERNAL_ERROR},
                      RetryCase{"MissingProgram", {ERROR_FILE_NOT_FOUND}, FALSE, 1, ERROR_FILE_NOT_FOUND},
                      RetryCase{"NoProgram", {ERROR_BAD_EXE_FORMAT}, FALSE, 1, ERROR_BAD_EXE_FORMAT},
                      RetryCase{"FolderGone", {ERROR_DIRECTORY}, FALSE, 1, ERROR_DIRECTORY}),
    [](const ::testing::TestParamInfo<RetryCase>& p) { return std::string(p.param.name); });

}  // namespace
