// The real-time animation settings file: reading its section, and the
// rewrite that leaves either the old or the new complete file.
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt_animation_setting.h"
#include "native_text.h"
#include "test_master.h"

using slavetest::Native;
using testmaster::CaptureFd;

namespace fs = std::filesystem;

namespace {

// A fresh temporary folder named rtanimation. file() and backup() are the settings file and its
// backup inside it, and names() lists everything the folder holds, so a test can check that no
// temporary file stayed behind.
class SettingsDir {
public:
    SettingsDir() : dir_(tmp_.path() / "rtanimation") { fs::create_directories(dir_); }
    std::string dir() const { return dir_.string(); }
    std::string file() const { return dir() + "/kovrart_xsv_animation.cfg"; }
    std::string backup() const { return dir() + "/kovrart_xsv_animation_bak.cfg"; }
    void write(const std::string& text) const { testmaster::writeFile(file(), text); }
    std::string read() const { return testmaster::readFile(file()); }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            found.insert(e.path().filename().string());
        return found;
    }

private:
    // tmp_ must stay declared before dir_: members are built in declaration order, and dir_'s
    // initializer reads tmp_.path().
    testmaster::TempDir tmp_;
    fs::path dir_;
};

const std::set<std::string> kBothFiles = {"kovrart_xsv_animation.cfg", "kovrart_xsv_animation_bak.cfg"};

// Flattens settings into keyword|type|value lines, so a whole result compares against a case's
// expected text as one string.
std::string Describe(const std::vector<RtaSetting>& settings) {
    std::string text;
    for (const RtaSetting& s : settings) text += s.keyword + "|" + s.type + "|" + s.value + "\n";
    return text;
}

struct ReadCase {
    const char* name;
    std::string content;
    std::string settings;  // keyword|type|value lines
};

// gtest calls PrintTo to show a failing parameter, so only the case name is printed instead of the
// long file contents.
void PrintTo(const ReadCase& k, std::ostream* os) { *os << k.name; }

// Only lines after an upper-case [SETTINGS] line count, up to the next line starting with '['.
// Lines starting with '!' or '$', and lines without '=', are skipped. The keyword is the first
// blank-delimited word, so "KEY=VALUE" keeps its '='. Quotes are removed and the value is cut at a
// blank, so 'x y' gives x. A value that begins like a number (1.5e3abc, -.5, +7) is typed real;
// '.', an empty value or a quoted '60' is typed string.
const ReadCase kReads[] = {
    {"SectionWithCommentAndTwoSettings",
     "[SETTINGS]\n! camera\nVIEW_MODE = 'FULL'\nFRAME_RATE = 60\n",
     "VIEW_MODE|string|FULL\nFRAME_RATE|real|60\n"},
    {"LinesBeforeTheSectionAreNotSettings",
     "A = 1\n  [SETTINGS] and more\n  B = 2\n$ C = 3\n!D = 4\nno setting\n",
     "B|real|2\n"},
    {"SectionEndsAtTheNextBracket", "[SETTINGS]\nA = 1\n [OTHER]\nB = 2\n", "A|real|1\n"},
    {"NoSection", "[settings]\nA = 1\n", ""},
    {"KeywordNeedsABlank", "[SETTINGS]\nKEY=VALUE\nTAB\t= 'x y'\n",
     "KEY=VALUE|string|VALUE\nTAB|string|x\n"},
    {"ValuesThatReadAsReals", "[SETTINGS]\nA = 1.5e3abc\nB = -.5\nC = +7\nD = .\nE =\nF = '60'\n",
     "A|real|1.5e3abc\nB|real|-.5\nC|real|+7\nD|string|.\nE|string|\nF|string|60\n"},
    {"QuotesRemovedFromStrings", "[SETTINGS]\nNAME = 'it''s'\n", "NAME|string|its\n"},
    {"LongLineIsOneSetting", "[SETTINGS]\nLONG = '" + std::string(600, 'v') + "'\nNEXT = 1\n",
     "LONG|string|" + std::string(600, 'v') + "\nNEXT|real|1\n"},
    {"CarriageReturnsEndTheWords", "[SETTINGS]\r\nA = 'x'\r\nB = 2\r\n", "A|string|x\nB|real|2\n"},
};

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

// Besides the parsed settings, each case checks that reading leaves the file byte for byte as
// written.
TEST_P(SettingsRead, SectionGivesKeywordsTypesAndValues) {
    const ReadCase& k = GetParam();
    SettingsDir d;
    d.write(k.content);
    std::vector<RtaSetting> settings;
    ASSERT_TRUE(ReadRtaSettings(d.dir().c_str(), settings));
    EXPECT_EQ(Describe(settings), k.settings);
    EXPECT_EQ(d.read(), k.content) << "reading changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsRead, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// Each table row is 16 chars wide, so the 40-char value is cut to 15 chars plus the terminator.
// The tables are pre-filled with '#' so that a row left unterminated would fail STREQ.
TEST(SettingsTables, StridedTablesAreFilledAndCut) {
    SettingsDir d;
    d.write("[SETTINGS]\nVIEW_MODE = 'FULL'\nFRAME_RATE = 60\nLONG = " + std::string(40, 'x') + "\n");
    EXPECT_EQ(getNumberRTAnimationSettings(d.dir().c_str()), 3);
    const int stride = 16;
    std::vector<char> keywords(3 * stride, '#'), types(3 * stride, '#'), values(3 * stride, '#');
    ASSERT_EQ(readRTAnimationSettings(d.dir().c_str(), keywords.data(), types.data(), values.data(), stride),
              3);
    EXPECT_STREQ(&keywords[0], "VIEW_MODE");
    EXPECT_STREQ(&types[0], "string");
    EXPECT_STREQ(&values[0], "FULL");
    EXPECT_STREQ(&keywords[stride], "FRAME_RATE");
    EXPECT_STREQ(&types[stride], "real");
    EXPECT_STREQ(&values[stride], "60");
    EXPECT_STREQ(&values[2 * stride], std::string(15, 'x').c_str()) << "cut to the stride";
}

// A missing file is not an error for counting: it yields 0 and prints the open failure on standard
// output.
TEST(SettingsTables, MissingFileCountsNothing) {
    SettingsDir d;
    CaptureFd out(1);
    EXPECT_EQ(getNumberRTAnimationSettings(d.dir().c_str()), 0);
    EXPECT_EQ(out.finish(), "Cannot open the file " + d.file() + "\n");
}

// The helpers work on the caller's buffer and return a pointer into it. removeInitialBlanks strips
// only spaces, so the tab in "   \tA b " survives. toUpper leaves the non-ASCII byte unchanged.
TEST(SettingsTables, TextHelpersWorkInPlace) {
    char blanks[] = "   \tA b ";
    EXPECT_EQ(removeInitialBlanks(blanks), blanks);
    EXPECT_STREQ(blanks, "\tA b ");
    char quotes[] = "'it''s'";
    EXPECT_STREQ(removeQuotes(quotes), "its");
    char mixed[] = "frame_Rate-2\xe4";
    EXPECT_STREQ(toUpper(mixed), "FRAME_RATE-2\xe4");
    char empty[] = "";
    EXPECT_STREQ(removeInitialBlanks(empty), "");
}

// content is the file before the rewrite, settings the values to set, rewritten the expected new
// file, and said the expected standard output.
struct RewriteCase {
    const char* name;
    std::string content;
    std::vector<RtaSetting> settings;
    std::string rewritten;
    std::string said;
};

void PrintTo(const RewriteCase& k, std::ostream* os) { *os << k.name; }

// A matched line becomes the upper-cased keyword, two blanks, '=' and the value, and string values
// get quotes. Trailing '!' notes are dropped. Leading blanks are stripped up to and including the
// first header after [SETTINGS], or from every line when there is no such section. An unterminated
// last line gains a newline only if it is rewritten. The first setting updates every line with an
// equal keyword, so a later setting with that keyword finds nothing and warns.
const RewriteCase kRewrites[] = {
    {"RealSettingTakesTheNewValue", "[SETTINGS]\n! camera\n  VIEW_MODE = 'FULL'\nFRAME_RATE = 30\n",
     {{"frame_rate", "real", "60.000000"}}, "[SETTINGS]\n! camera\nVIEW_MODE = 'FULL'\nFRAME_RATE  = 60.000000\n",
     ""},
    {"StringTypeWritesQuotes", "[SETTINGS]\nANIMATION = 'OFF'\n", {{"animation", "string", "ON"}},
     "[SETTINGS]\nANIMATION  = 'ON'\n", ""},
    {"EverySettingInNormalForm", "[SETTINGS]\n   a   =   1   ! note\nB = 'x'\n",
     {{"A", "real", "1"}, {"b", "string", "x"}}, "[SETTINGS]\nA  = 1\nB  = 'x'\n", ""},
    {"SectionWithoutSettings", "  top\n  [SETTINGS]\n   ! only a comment\n   no equals\n  [END]\n  kept\n",
     {{"rate", "real", "1"}}, "top\n[SETTINGS]\n! only a comment\nno equals\n[END]\n  kept\n",
     "Warning: Keyword RATE not found\n"},
    {"KeywordWithoutBlankMatchesNothing", "[SETTINGS]\nKEY=VALUE\n", {{"KEY", "real", "5"}},
     "[SETTINGS]\nKEY=VALUE\n", "Warning: Keyword KEY not found\n"},
    {"SectionIsTheLastPart", "[SETTINGS]\nA = 1\nB = 2", {{"A", "real", "3"}},
     "[SETTINGS]\nA  = 3\nB = 2", ""},
    {"LastLineRewrittenOnce", "[SETTINGS]\nA = 1", {{"A", "real", "3"}}, "[SETTINGS]\nA  = 3\n", ""},
    {"LinesAfterTheSectionKeepTheirBlanks",
     "  # head\n   [SETTINGS]\n   A = 1\n  [OTHER]\n   A = 1\n", {{"A", "real", "2"}},
     "# head\n[SETTINGS]\nA  = 2\n[OTHER]\n   A = 1\n", ""},
    {"NoSectionAtAll", "  a\n    b = 1\n", {{"B", "real", "2"}}, "a\nb = 1\n",
     "Warning: Keyword B not found\n"},
    {"FirstEqualKeywordWins", "[SETTINGS]\nA = 1\nA = 'z'\n",
     {{"a", "real", "7"}, {"A", "string", "8"}}, "[SETTINGS]\nA  = 7\nA  = 7\n",
     "Warning: Keyword A not found\n"},
    {"NoKeywordsGiven", "  [SETTINGS]\n  A = 1\n", {}, "[SETTINGS]\nA = 1\n", ""},
    {"LongLinesAreRewrittenWhole", "[SETTINGS]\nPATH = '" + std::string(700, 'p') + "'\n! " + std::string(300, 'c') + "\n",
     {{"PATH", "string", std::string(900, 'q')}},
     "[SETTINGS]\nPATH  = '" + std::string(900, 'q') + "'\n! " + std::string(300, 'c') + "\n", ""},
};

class SettingsRewrite : public ::testing::TestWithParam<RewriteCase> {};

// Each rewrite must return 0, leave the new file and a backup holding the old content exactly, and
// leave only those two files in the folder.
TEST_P(SettingsRewrite, NewFileAndBackupOfTheOld) {
    const RewriteCase& k = GetParam();
    SettingsDir d;
    d.write(k.content);
    std::vector<RtaSetting> settings = k.settings;
    CaptureFd out(1);
    const int result = RewriteRtaSettings(d.dir().c_str(), settings);
    EXPECT_EQ(out.finish(), k.said);
    EXPECT_EQ(result, 0);
    // Both files are compared in the platform's text-mode form, with carriage returns on Windows.
    EXPECT_EQ(d.read(), Native(k.rewritten));
    EXPECT_EQ(testmaster::readFile(d.backup()), Native(k.content));
    EXPECT_EQ(d.names(), kBothFiles) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsRewrite, ::testing::ValuesIn(kRewrites),
                         [](const ::testing::TestParamInfo<RewriteCase>& p) { return std::string(p.param.name); });

// Two rows of stride 8: setRTAnimationSettings upper-cases each keyword in place in the caller's
// table, including GONE, which matched no line.
TEST(SettingsRewriteTables, KeywordsUpperCasedInTheCallersTable) {
    SettingsDir d;
    d.write("[SETTINGS]\nRATE = 1\n");
    const int stride = 8;
    char keywords[2 * stride] = "rate", types[2 * stride] = "real", values[2 * stride] = "2";
    std::strcpy(keywords + stride, "gone");
    std::strcpy(types + stride, "string");
    std::strcpy(values + stride, "x");
    CaptureFd out(1);
    EXPECT_EQ(setRTAnimationSettings(d.dir().c_str(), 2, keywords, types, values, stride), 0);
    EXPECT_EQ(out.finish(), "Warning: Keyword GONE not found\n");
    EXPECT_STREQ(keywords, "RATE");
    EXPECT_STREQ(keywords + stride, "GONE");
    EXPECT_EQ(d.read(), Native("[SETTINGS]\nRATE  = 2\n"));
}

// Sixty settings, each matching its own line, must all be rewritten with no warning printed.
TEST(SettingsRewriteLimits, SixtySettingsAllRewritten) {
    SettingsDir d;
    std::string content = "[SETTINGS]\n", expected = "[SETTINGS]\n";
    std::vector<RtaSetting> settings;
    for (int i = 0; i < 60; ++i) {
        const std::string key = "KEY_" + std::to_string(i);
        content += key + " = " + std::to_string(i) + "\n";
        expected += key + "  = " + std::to_string(i + 100) + "\n";
        settings.push_back({key, "real", std::to_string(i + 100)});
    }
    d.write(content);
    CaptureFd out(1);
    EXPECT_EQ(RewriteRtaSettings(d.dir().c_str(), settings), 0);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(d.read(), Native(expected));
}

// After two rewrites the backup holds the result of the first one, not the original file.
TEST(SettingsRewriteLimits, BackupKeepsTheFileJustBeforeEachRewrite) {
    SettingsDir d;
    d.write("[SETTINGS]\nA = 1\n");
    std::vector<RtaSetting> first = {{"A", "real", "2"}}, second = {{"A", "real", "3"}};
    CaptureFd out(1);
    ASSERT_EQ(RewriteRtaSettings(d.dir().c_str(), first), 0);
    ASSERT_EQ(RewriteRtaSettings(d.dir().c_str(), second), 0);
    out.finish();
    EXPECT_EQ(d.read(), Native("[SETTINGS]\nA  = 3\n"));
    EXPECT_EQ(testmaster::readFile(d.backup()), Native("[SETTINGS]\nA  = 2\n"));
}

// With no settings file the rewrite returns 1, prints the open failure and creates nothing in the
// folder.
TEST(SettingsRewriteFailures, MissingFileIsNotCreated) {
    SettingsDir d;
    std::vector<RtaSetting> settings = {{"A", "real", "2"}};
    CaptureFd out(1);
    EXPECT_EQ(RewriteRtaSettings(d.dir().c_str(), settings), 1);
    EXPECT_EQ(out.finish(), "Cannot open the file " + d.file() + "\n");
    EXPECT_TRUE(d.names().empty());
}

// A folder taking the backup's name makes the rewrite return 1 before the settings file is
// touched. The leading blanks a rewrite would strip prove the file was left unchanged.
TEST(SettingsRewriteFailures, UnwritableBackupLeavesTheFileAsItWas) {
    SettingsDir d;
    const std::string content = "  [SETTINGS]\n  A = 1\n";
    d.write(content);
    fs::create_directory(d.backup());  // the backup's name taken by a folder
    std::vector<RtaSetting> settings = {{"A", "real", "2"}};
    CaptureFd out(1);
    EXPECT_EQ(RewriteRtaSettings(d.dir().c_str(), settings), 1);
    EXPECT_EQ(out.finish(), "Cannot open the file " + d.backup() + "\n");
    EXPECT_EQ(d.read(), content);
    EXPECT_EQ(d.names(), kBothFiles) << "no temporary file left";
    EXPECT_TRUE(fs::is_directory(d.backup()));
}

#ifndef _WIN32
// Mode owner read/write plus group read must survive the rewrite rather than the default mode of a
// newly created file.
TEST(SettingsRewriteFile, RewrittenFileKeepsItsAccessMode) {
    SettingsDir d;
    d.write("[SETTINGS]\nA = 1\n");
    fs::permissions(d.file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<RtaSetting> settings = {{"A", "real", "2"}};
    CaptureFd out(1);
    ASSERT_EQ(RewriteRtaSettings(d.dir().c_str(), settings), 0);
    out.finish();
    EXPECT_EQ(fs::status(d.file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

}  // namespace
