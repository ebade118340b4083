// The information file reader: fixtures as texts written to a temporary
// file, each read in this process (the reader's only state is its own).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "readinf.h"
#include "case_table.h"
#include "test_master.h"

namespace {

// The whole mandatory part, then the six optional entries.
const char kFull[] =
    "/opt/kovra inst\n"
    "\n"
    "model\n"
    "out\n"
    "interactive run\n"
    "discrete\n"
    "0.25\n"
    "automatic start\n"
    "yes please\n"
    "init commands\n"
    "2\n"
    "cmd one\n"
    "  cmd two  \r\n"
    "counts\n"
    "2 1\n"
    "inputs\n"
    "u1 1 10\n"
    " u2\t2 20 trailing\n"
    "outputs\n"
    "y1 3 30\n"
    "a\n"
    "7\n"
    "b\n"
    "Fortran solver\n"
    "c\n"
    "host:5000\n"
    "d\n"
    "/work\n"
    "e\n"
    "11\n"
    "f\n"
    "12\n";

// What the reader handed out, copied, with everything released.
struct Read {
    // Stays -1 unless the reader is called; the tests expect 1 for an accepted file and 0 for a
    // refused or missing one.
    int result = -1;
    std::string out;  // standard output
    // -9 is a sentinel no valid value takes; these fields are copied only when the reader returns
    // 1, so on failure they keep it.
    int interactive = -9, manual = -9, simMode = -9, statics = -9;
    const char* unset = "(untouched)";
    std::string installDir, userExe, model, output;
    bool userExeNull = false, outputNull = false;
    std::vector<std::string> inNames, outNames, commands;
    std::vector<int> inIds, inSecond, outIds, outSecond;
    double real = -1;
    int optInt = -9, plantIn = -9, plantOut = -9;
    // The literal "(untouched)" tells "the reader never wrote this" apart from "(null)", which
    // text() gives for a null pointer the reader did write.
    std::string solver = "(untouched)", host = "(untouched)", workDir = "(untouched)";
    // Set only on failure, from a sample of the outputs: interactive, the install text, the
    // command array, the input count, plantIn and solver.
    bool touched = false;  // any out-parameter written on failure
};

// Maps a null text to "(null)", so expectations can tell a null result from an empty string.
std::string text(const char* t) { return t ? t : "(null)"; }

// Writes the content to a fresh run.inf, calls the reader with every out-parameter preset to a
// sentinel, captures standard output, and then, on success only, copies every value into a Read
// and releases everything the reader handed out.
Read readText(const std::string& content) {
    testmaster::TempDir dir;
    const std::string path = (dir.path() / "run.inf").string();
    {
        // Binary mode writes "\r" and embedded zero bytes exactly as the fixture holds them; text
        // mode on Windows would add carriage returns to every line end.
        std::ofstream f(path, std::ios::binary);
        f << content;
    }
    Read r;
    int interactive = -9, manual = -9, simMode = -9, nIn = -9, nOut = -9, statics = -9, nCmd = -9,
        optInt = -9, plantIn = -9, plantOut = -9;
    char *inst = nullptr, *exe = nullptr, *model = nullptr, *output = nullptr;
    char **inNames = nullptr, **outNames = nullptr, **cmds = nullptr;
    int *inIds = nullptr, *inSecond = nullptr, *outIds = nullptr, *outSecond = nullptr;
    double real = -1;
    // The three optional texts start out pointing at a static literal. The reader replaces them
    // only when their entries are present, so they must never reach free() unreplaced.
    char* untouched = const_cast<char*>("(untouched)");
    char *solver = untouched, *host = untouched, *wd = untouched;
    // Output is captured on descriptor 1 across the call, so the reader's refusal lines land in
    // r.out.
    testmaster::CaptureFd capture(1);
    r.result = Kplant_ReadInformationFile(
        path.c_str(), &interactive, &manual, &simMode, &inst, &exe, &model, &output, &nIn, &inNames,
        &inIds, &inSecond, &nOut, &outNames, &outIds, &outSecond, &real, &statics, &cmds, &nCmd,
        &optInt, &solver, &host, &wd, &plantIn, &plantOut);
    r.out = capture.finish();
    // On failure, nothing is copied or freed. Only the sample of outputs is checked, so that a
    // refusal can be shown to leave them as they were set.
    if (r.result != 1) {
        r.touched =
            interactive != -9 || inst || cmds || nIn != -9 || plantIn != -9 || solver != untouched;
        return r;
    }
    r.interactive = interactive;
    r.manual = manual;
    r.simMode = simMode;
    r.statics = statics;
    r.installDir = text(inst);
    r.userExe = text(exe);
    r.model = text(model);
    r.output = text(output);
    // Each name is freed before its array, which is freed in the loop below. Release goes through
    // std::free.
    for (int i = 0; i < nIn; ++i) {
        r.inNames.push_back(inNames[i]);
        r.inIds.push_back(inIds[i]);
        r.inSecond.push_back(inSecond[i]);
        std::free(inNames[i]);
    }
    for (int i = 0; i < nOut; ++i) {
        r.outNames.push_back(outNames[i]);
        r.outIds.push_back(outIds[i]);
        r.outSecond.push_back(outSecond[i]);
        std::free(outNames[i]);
    }
    // Command entries go through text() so that a null entry shows as "(null)" rather than
    // crashing the push.
    for (int i = 0; i < nCmd; ++i) {
        r.commands.push_back(text(cmds[i]));
        std::free(cmds[i]);
    }
    r.real = real;
    r.optInt = optInt;
    r.plantIn = plantIn;
    r.plantOut = plantOut;
    r.solver = text(solver);
    r.host = text(host);
    r.workDir = text(wd);
    // Frees the arrays themselves after their elements. Pointers the reader left null are
    // harmless, since free(nullptr) does nothing.
    for (void* p :
         {static_cast<void*>(inst), static_cast<void*>(exe), static_cast<void*>(model),
          static_cast<void*>(output), static_cast<void*>(inNames), static_cast<void*>(inIds),
          static_cast<void*>(inSecond), static_cast<void*>(outNames), static_cast<void*>(outIds),
          static_cast<void*>(outSecond), static_cast<void*>(cmds)})
        std::free(p);
    // Only a pointer the reader replaced is freed; the sentinel literal is static storage.
    if (solver != untouched) std::free(solver);
    if (host != untouched) std::free(host);
    if (wd != untouched) std::free(wd);
    return r;
}

// The file with line `n` (from 1) replaced.
std::string withLine(int n, const std::string& line) {
    // Skips n-1 newlines, then replaces everything up to the next '\n', which stays. A "\r" before
    // it is part of the replaced line. For example, withLine(3, "m") turns "model" into "m".
    std::string s = kFull;
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) start = s.find('\n', start) + 1;
    std::size_t end = s.find('\n', start);
    return s.substr(0, start) + line + s.substr(end);
}

// The first `n` lines of the full file.
std::string firstLines(int n) {
    std::string s = kFull;
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = s.find('\n', at) + 1;
    return s.substr(0, at);
}

TEST(InformationFile, ReadsEveryValueInItsPlace) {
    Read r = readText(kFull);
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.installDir, "/opt/kovra inst");
    EXPECT_EQ(r.userExe, "(null)");
    EXPECT_EQ(r.model, "model");
    EXPECT_EQ(r.output, "out");
    EXPECT_EQ(r.interactive, 1);
    EXPECT_EQ(r.simMode, 1);
    EXPECT_EQ(r.real, 0.25);
    EXPECT_EQ(r.manual, 0);
    EXPECT_EQ(r.statics, 1);
    EXPECT_EQ(r.commands, (std::vector<std::string>{"cmd one", "  cmd two"}));
    EXPECT_EQ(r.inNames, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(r.inIds, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.inSecond, (std::vector<int>{10, 20}));
    EXPECT_EQ(r.outNames, (std::vector<std::string>{"y1"}));
    EXPECT_EQ(r.outIds, (std::vector<int>{3}));
    EXPECT_EQ(r.outSecond, (std::vector<int>{30}));
    EXPECT_EQ(r.optInt, 7);
    EXPECT_EQ(r.solver, "Fortran solver");
    EXPECT_EQ(r.host, "host:5000");
    EXPECT_EQ(r.workDir, "/work");
    EXPECT_EQ(r.plantIn, 11);
    EXPECT_EQ(r.plantOut, 12);
}

// The file stops after the output rows. The optional texts and optInt keep their sentinels, but
// plantIn and plantOut come back 0, so those two are set even when their entries are absent.
TEST(InformationFile, EndingAfterTheOutputRowsLeavesTheOptionalValues) {
    Read r = readText(firstLines(20));
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.solver, "(untouched)");
    EXPECT_EQ(r.host, "(untouched)");
    EXPECT_EQ(r.workDir, "(untouched)");
    EXPECT_EQ(r.optInt, -9);
    EXPECT_EQ(r.plantIn, 0);
    EXPECT_EQ(r.plantOut, 0);
}

TEST(InformationFile, ABlankSolverValueIsNoText) {
    Read r = readText(withLine(24, "   "));
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.solver, "(null)");
    EXPECT_EQ(r.host, "host:5000");
}

// Cuts at the '\n' before "d\n/work" and appends a new tail whose working folder is ".". The model
// becomes "m", so both texts are one character long.
TEST(InformationFile, OneCharacterValuesSurvive) {
    std::string s = withLine(3, "m");
    s = s.substr(0, s.find("\nd\n/work\n")) + "\nd\n.\ne\n11\nf\n12\n";
    Read r = readText(s);
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.model, "m");
    EXPECT_EQ(r.workDir, ".");
}

// line is the kFull line to replace, and flag points to the Read field it decides.
struct KeywordCase {
    const char* name;
    int line;
    const char* text;
    int Read::*flag;
    int expected;
};

class InformationFileKeywords : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(InformationFileKeywords, SelectOnlyByTheExactWord) {
    const KeywordCase& c = GetParam();
    Read r = readText(withLine(c.line, c.text));
    ASSERT_EQ(r.result, 1) << r.out;
    // Reads the chosen field through the member pointer, so one test body serves every flag.
    EXPECT_EQ(r.*(c.flag), c.expected);
}

// The cases show what selects a flag. A keyword among other words still counts ("the interactive
// one" gives 1, and so does "yes, statics first"). Case matters: "Interactive" gives 0, and
// "Automatic" is not "automatic", so manual is 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, InformationFileKeywords,
    ::testing::Values(KeywordCase{"InteractiveWithWords", 5, "the interactive one",
                                  &Read::interactive, 1},
                      KeywordCase{"InteractiveCapital", 5, "Interactive", &Read::interactive, 0},
                      KeywordCase{"InteractiveBlank", 5, "", &Read::interactive, 0},
                      KeywordCase{"DiscreteMissing", 6, "continuous", &Read::simMode, 0},
                      KeywordCase{"AutomaticWithWords", 8, "automatic, please", &Read::manual, 0},
                      KeywordCase{"AutomaticCapital", 8, "Automatic", &Read::manual, 1},
                      KeywordCase{"YesWithWords", 9, "yes, statics first", &Read::statics, 1},
                      KeywordCase{"NoYes", 9, "no", &Read::statics, 0}),
    casetable::name<KeywordCase>);

TEST(InformationFile, TrailingBlanksAndCarriageReturnGoLeadingBlanksStay) {
    Read r = readText(withLine(3, "  model \t \r"));
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.model, "  model");
}

// Replaces the count "2" and both command lines with "0". The list comes back empty and the counts
// block after it is still found.
TEST(InformationFile, NoCommandsGiveAnEmptyList) {
    std::string s = kFull;
    s.replace(s.find("2\ncmd one\n  cmd two  \r\n"),
              std::string("2\ncmd one\n  cmd two  \r\n").size(), "0\n");
    Read r = readText(s);
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(r.inNames.size(), 2u);
}

// A 2000-byte row name and a 700-byte command come back in full, and the next row ("u2") still
// parses.
TEST(InformationFile, LongLinesAreReadWhole) {
    const std::string longName(2000, 'x');
    std::string s = withLine(17, longName + " 1 10");
    s = s.replace(s.find("cmd one"), 7, std::string(700, 'c'));
    Read r = readText(s);
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.inNames[0], longName);
    EXPECT_EQ(r.commands[0], std::string(700, 'c'));
    EXPECT_EQ(r.inNames[1], "u2");
}

// A block without rows still has its label line before the optional entries.
TEST(InformationFile, EmptyBlocksKeepTheirLabels) {
    // firstLines(14) ends with the "counts" label. The entries stop after "c", so d, e and f are
    // absent.
    const std::string head = firstLines(14);
    const std::string entries = "a\n7\nb\nFortran solver\nc\nhost:5000\n";
    Read noOutputs = readText(head + "1 0\ninputs\nu1 1 10\noutputs\n" + entries);
    ASSERT_EQ(noOutputs.result, 1) << noOutputs.out;
    EXPECT_EQ(noOutputs.inNames, (std::vector<std::string>{"u1"}));
    EXPECT_TRUE(noOutputs.outNames.empty());
    EXPECT_EQ(noOutputs.optInt, 7);
    EXPECT_EQ(noOutputs.solver, "Fortran solver");
    EXPECT_EQ(noOutputs.host, "host:5000");
    Read none = readText(head + "0 0\ninputs\noutputs\n" + entries);
    ASSERT_EQ(none.result, 1) << none.out;
    EXPECT_TRUE(none.inNames.empty());
    EXPECT_EQ(none.optInt, 7);
    EXPECT_EQ(none.host, "host:5000");
}

// Without rows to follow, the file may end before a block's label.
TEST(InformationFile, EndingBeforeTheLabelOfAnEmptyBlock) {
    // Each tail ends where no more rows are due: before "inputs", before "outputs", or after the
    // only input row.
    const std::string head = firstLines(14);
    for (const std::string& tail : {std::string("0 0\n"), std::string("0 0\ninputs\n"),
                                    std::string("1 0\ninputs\nu1 1 10\n")}) {
        Read r = readText(head + tail);
        ASSERT_EQ(r.result, 1) << tail << r.out;
        EXPECT_EQ(r.solver, "(untouched)");
        EXPECT_EQ(r.plantIn, 0);
    }
}

// line is the expected output from "run.inf" to the end, newline included.
struct RefusedCase {
    const char* name;
    std::string content;
    const char* line;  // the standard-output line expected
};

class InformationFileRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(InformationFileRefused, NamesTheLineAndHandsOutNothing) {
    const RefusedCase& c = GetParam();
    Read r = readText(c.content);
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(r.touched);
    // The temporary folder differs per run: compare from the file name on.
    const std::string::size_type at = r.out.find("run.inf");
    ASSERT_NE(at, std::string::npos) << r.out;
    // "Information file '" is 18 characters, the fixed start of every refusal line.
    EXPECT_EQ(r.out.substr(0, 18), "Information file '");
    EXPECT_EQ(r.out.substr(at), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InformationFileRefused,
    ::testing::Values(RefusedCase{"Empty", "",
                                  "run.inf', line 1: the file ends before this line.\n"},
                      RefusedCase{"EndsInTheFlags", firstLines(6),
                                  "run.inf', line 7: the file ends before this line.\n"},
                      RefusedCase{"EndsInTheCommands", firstLines(12),
                                  "run.inf', line 13: the file ends before this line.\n"},
                      RefusedCase{"EndsInTheRows", firstLines(17),
                                  "run.inf', line 18: the file ends before this line.\n"},
                      RefusedCase{"NegativeCommandCount", withLine(11, "-1"),
                                  "run.inf', line 11: a count of 0 or more is expected.\n"},
                      RefusedCase{"NegativeInputCount", withLine(15, "-2 1"),
                                  "run.inf', line 15: two counts of 0 or more are expected.\n"},
                      RefusedCase{"OneCount", withLine(15, "2"),
                                  "run.inf', line 15: two counts of 0 or more are expected.\n"},
                      RefusedCase{"RealNotANumber", withLine(7, "fast"),
                                  "run.inf', line 7: a number is expected.\n"},
                      RefusedCase{"CountNotANumber", withLine(11, "two"),
                                  "run.inf', line 11: a count of 0 or more is expected.\n"},
                      RefusedCase{"CountTooLarge", withLine(11, "99999999999"),
                                  "run.inf', line 11: a count of 0 or more is expected.\n"},
                      // Counts read as a claim, not as sizes to reserve.
                      RefusedCase{"HugeCommandCount", withLine(11, "2147483647"),
                                  "run.inf', line 33: the file ends before this line.\n"},
                      RefusedCase{"HugeRowCounts", withLine(15, "2147483647 2147483647"),
                                  "run.inf', line 19: a name and two numbers are expected.\n"},
                      // Texts go out as C strings: a zero byte would cut them.
                      RefusedCase{"ZeroByteInAText", withLine(3, std::string("\0model", 6)),
                                  "run.inf', line 3: a text without zero bytes is expected.\n"},
                      RefusedCase{"ZeroByteInARowName", withLine(17, std::string("u\0 1 10", 7)),
                                  "run.inf', line 17: a text without zero bytes is expected.\n"},
                      RefusedCase{"ZeroByteInTheSolverText", withLine(24, std::string("F\0", 2)),
                                  "run.inf', line 24: a text without zero bytes is expected.\n"},
                      RefusedCase{"RowWithoutNumbers", withLine(17, "u1"),
                                  "run.inf', line 17: a name and two numbers are expected.\n"},
                      RefusedCase{"RowWithOneNumber", withLine(20, "y1 3"),
                                  "run.inf', line 20: a name and two numbers are expected.\n"},
                      RefusedCase{"RowWithoutName", withLine(18, "   "),
                                  "run.inf', line 18: a name and two numbers are expected.\n"},
                      RefusedCase{"PlantIdNotANumber", withLine(30, "eleven"),
                                  "run.inf', line 30: a number is expected.\n"}),
    casetable::name<RefusedCase>);

// Every out-parameter aliases one of a few locals, since only the refusal matters. The line starts
// with the fixed text, goes on with the system's text and ends in a newline.
TEST(InformationFile, AMissingFileIsReportedWithTheSystemText) {
    Read r;
    int i = 0;
    char* t = nullptr;
    char** a = nullptr;
    int* n = nullptr;
    double d = 0;
    testmaster::CaptureFd capture(1);
    r.result =
        Kplant_ReadInformationFile("no/such/file.inf", &i, &i, &i, &t, &t, &t, &t, &i, &a, &n, &n,
                                   &i, &a, &n, &n, &d, &i, &a, &i, &i, &t, &t, &t, &i, &i);
    r.out = capture.finish();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.rfind("Unable to open file 'no/such/file.inf': ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

// A comma-decimal locale, made for this test in a folder of its own.
TEST(InformationFile, NumbersReadTheSameInACommaDecimalLocale) {
#if defined(_WIN32)
    // On Windows a named system locale is set for numbers only. Elsewhere, de_DE.UTF-8 is built
    // with localedef into a temporary folder that LOCPATH points to, and then set for all
    // categories.
    if (!std::setlocale(LC_NUMERIC, "German_Germany.1252"))
        GTEST_SKIP() << "no German locale in this Windows environment";
#else
    testmaster::TempDir locales;
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + locales.path().string() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    setenv("LOCPATH", locales.path().c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not usable";
#endif
    // Confirms the locale is in effect: printf must now write "0,25".
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.25);
    ASSERT_STREQ(probe, "0,25") << "the locale is not comma-decimal";
    Read r = readText(withLine(7, " 1.5e1 rest"));
    // The C locale is restored before any assertion, so a failure cannot leave later tests in the
    // comma-decimal locale.
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.real, 15.0);
}

}  // namespace
