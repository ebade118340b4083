// Unit lookup, and the unit factors of plain model files and event files.
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fmu_units.h"
#include "test_master.h"

using testmaster::CaptureFd;

namespace {

// Builds the exact text that lookup is expected to write to stderr for a unit it cannot match. It
// has no trailing newline, so the expected output for several warnings is these texts run
// together.
std::string Unknown(const std::string& name) {
    return "Warning: Unrecognized Type of unitName " + name + " : no conversion applied";
}

// One lookup case: the unit text, the factor expected and whether a warning is expected.
struct LookupCase {
    const char* text;
    double factor;
    bool warns;
};

// Shows the case in gtest output by its text, quoted so that an empty text still shows as "".
void PrintTo(const LookupCase& k, std::ostream* os) { *os << '"' << k.text << '"'; }

class UnitLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(UnitLookup, LongestMatchingPrefixGivesTheFactor) {
    const LookupCase& k = GetParam();
    // Stderr is captured around the lookup call alone, so the whole warning can be compared
    // exactly.
    CaptureFd err(2);
    const double factor = UnitFactor(k.text);
    const std::string said = err.finish();
    EXPECT_EQ(factor, k.factor);
    // The expected warning quotes the text with only ASCII a to z upper-cased. For example
    // "default" is expected as DEFAULT, while other bytes stay as they are.
    std::string upper = k.text;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(said, k.warns ? Unknown(upper) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Units, UnitLookup,
    ::testing::Values(LookupCase{"newton", 1.0, false}, LookupCase{"MILLIMETER", 0.001, false},
                      LookupCase{"MM", 0.001, false}, LookupCase{"METER", 1.0, false},
                      LookupCase{"KILOMETER", 1000.0, false}, LookupCase{"KG_FORCE", 9.80665, false},
                      LookupCase{"KGF", 9.80665, false}, LookupCase{"KG", 1.0, false},
                      LookupCase{"KILOGRAM", 1.0, false}, LookupCase{"MINUTE", 60.0, false},
                      LookupCase{"MILLISECOND", 0.001, false},
                      LookupCase{"NANOSECOND", 1.0, false},  // the force row "N"
                      LookupCase{"FURLONG", 1.0, true},
                      LookupCase{"KPOUND_FORCE", 4448.2216152605, false},
                      LookupCase{"OUNCE_FORCE", 0.2780138509537812, false},
                      LookupCase{"kpound_force", 4448.2216152605, false},
                      LookupCase{"pound_mass", 0.45359237, false},
                      LookupCase{"slugs", 14.593902937206366, false},
                      LookupCase{"Degrees", 0.017453292519943295, false},
                      LookupCase{"CENTIMETER", 0.01, false}, LookupCase{"RADIAN", 1.0, false},
                      LookupCase{"DEG", 0.017453292519943295, false}, LookupCase{"FT", 0.3048, false},
                      LookupCase{"millimeters, as written", 0.001, false},
                      LookupCase{"hour", 3600.0, false}, LookupCase{"dyne", 1e-05, false},
                      LookupCase{"", 1.0, true}, LookupCase{"default", 1.0, true}),
    [](const ::testing::TestParamInfo<LookupCase>& p) {
        // The index prefix keeps names unique and non-empty, and every non-alphanumeric byte
        // becomes '_'. For example case 23, "millimeters, as written", becomes
        // u23_millimeters__as_written, and the empty text becomes u26_.
        std::string name = "u" + std::to_string(p.index) + "_";
        for (const char* ch = p.param.text; *ch; ++ch)
            name += (std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_');
        return name;
    });

// Pins the table layout: unit rows 0 to 42, the "default" marker at 43 with factor 1.0, then rows
// 44 to 50 with empty names and factor 0.0.
TEST(UnitTable, RowsEndWithTheMarkerAndEmptyRows) {
    EXPECT_STREQ(units_conv[0].name, "KG_FORCE");
    EXPECT_STREQ(units_conv[7].name, "KPOUND_FORCE");
    EXPECT_EQ(units_conv[7].factor, 4448.2216152605);
    EXPECT_STREQ(units_conv[42].name, "DEGREES");
    EXPECT_STREQ(units_conv[43].name, "default");
    EXPECT_EQ(units_conv[43].factor, 1.0);
    for (int row = 44; row < 51; ++row) {
        EXPECT_STREQ(units_conv[row].name, "") << row;
        EXPECT_EQ(units_conv[row].factor, 0.0) << row;
    }
    // Every unit row has a factor of at least 1e-9, so none can be mistaken for an empty row's
    // 0.0.
    for (int row = 0; row < 43; ++row) EXPECT_GE(units_conv[row].factor, 1e-9) << row;
}

TEST(UnitTable, NoTextIsNamedNull) {
    CaptureFd err(2);
    // A null text gives 1.0 and a warning naming it "(null)". This is kNull below, printed once
    // for each quantity a file leaves without unit text.
    EXPECT_EQ(UnitFactor(nullptr), 1.0);
    EXPECT_EQ(err.finish(), Unknown("(null)"));
}

// One file case: the test name, the file's text, the factors expected in the order force, mass,
// length, time, and the whole stderr text expected.
struct FileCase {
    const char* name;
    std::string content;
    double factors[4];
    std::string warnings;
};

void PrintTo(const FileCase& k, std::ostream* os) { *os << k.name; }

// Builds a statement with the four keywords in that order, each on its own line after "UNITS/".
// For example Statement("N", "KG", "M", "S") begins "UNITS/\n, FORCE = N\n".
std::string Statement(const char* force, const char* mass, const char* length, const char* time) {
    return std::string("UNITS/\n, FORCE = ") + force + "\n, MASS = " + mass + "\n, LENGTH = " +
           length + "\n, TIME = " + time + "\n";
}

const std::string kNull = Unknown("(null)");
const std::string kLongUnit = "KPOUND_FORCE_AND_A_LONG_TAIL_OF_FORTY_CHARS";

// These expectations show the reading rules. M, L and T stand for the keywords. A '!' line ends
// the statement, but a blank line does not. A '=' without blanks, or one after '!', gives no unit
// text. UNITS/ counts only at the start of a line, so one after 1022 other characters is skipped
// and its KN never read. Each quantity left without text warns once.
const FileCase kModelFiles[] = {
    {"StatementAfterOtherLines",
     "! model\nPART/1\n" + Statement("NEWTON", "KILOGRAM", "MILLIMETER", "SECOND") + "END\n",
     {1.0, 1.0, 0.001, 1.0}, ""},
    {"LowerCaseAndOtherKeywords", "UNITS/\n, force = kn\n, m = tonne\n, l = inch\n, t = ms\n",
     {1000.0, 1000.0, 0.0254, 0.001}, ""},
    {"CommentLineEndsTheStatement", "UNITS/\n, FORCE = KNEWTON\n! rest\n, LENGTH = MM\n",
     {1000.0, 1.0, 1.0, 1.0}, kNull + kNull + kNull},
    {"LineWithoutEqualsAndBlank", "UNITS/\n, FORCE = N\n, MASS=KG\n, LENGTH = M\n, TIME = MS\n",
     {1.0, 1.0, 1.0, 0.001}, kNull},
    {"CommentBeforeEqualsAndBlankLine",
     "UNITS/\n, FORCE ! = KGF\n   \n, LENGTH = CM\n, TIME = MIN\n", {1.0, 1.0, 0.01, 60.0},
     kNull + kNull},
    {"NoStatement", "! nothing here\nPART/1\n , UNITS/ later\n", {1.0, 1.0, 1.0, 1.0},
     kNull + kNull + kNull + kNull},
    {"FileEndsInsideTheStatement", "UNITS/\n, FORCE = POUND_FORCE\n",
     {4.4482216152605, 1.0, 1.0, 1.0}, kNull + kNull + kNull},
    {"LastLineWithoutNewline", "UNITS/\n, FORCE = N\n, MASS = GRAM\n, LENGTH = KM\n, TIME = HOUR",
     {1.0, 0.001, 1000.0, 3600.0}, ""},
    {"UnitTextsOfAnyLength", Statement(kLongUnit.c_str(), "KPOUND_MASS", "KILOMETERS", "MILLISECONDS"),
     {4448.2216152605, 453.59237, 1000.0, 0.001}, ""},
    {"UnknownUnitNamedUpperCased", Statement("N", "furlong per fortnight", "M", "S"),
     {1.0, 1.0, 1.0, 1.0}, Unknown("FURLONG PER FORTNIGHT") + Unknown("S")},
    {"LongLineIsOneLine",
     std::string(1022, 'x') + "UNITS/\n, FORCE = KN\n" + Statement("N", "KG", "M", "SEC"),
     {1.0, 1.0, 1.0, 1.0}, ""},
};

class ModelFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ModelFile, StatementGivesTheFourFactors) {
    const FileCase& k = GetParam();
    testmaster::TempDir dir;
    const std::string plain = (dir.path() / "car.kvd").string();
    testmaster::writeFile(plain, k.content);
    // The call may change the path it is given, so a copy is passed and compared with the plain
    // name afterwards.
    std::string path = plain;
    // Setting -1 in every slot shows that the call writes all four, including those that stay at
    // 1.0.
    double factors[4] = {-1, -1, -1, -1};
    CaptureFd err(2);
    const int result = getModelUnitsConversion2SI(path, factors);
    const std::string said = err.finish();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(path, plain) << "a plain file keeps its name";
    for (int q = 0; q < 4; ++q) EXPECT_EQ(factors[q], k.factors[q]) << "quantity " << q;
    EXPECT_EQ(said, k.warnings);
    // Reading a plain file leaves the decryption hook unset.
    EXPECT_EQ(g_decryption.kovra_decrypt, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ModelFile, ::testing::ValuesIn(kModelFiles),
                         [](const ::testing::TestParamInfo<FileCase>& p) {
                             return std::string(p.param.name);
                         });

// Neither car.kvd nor car.kvde exists. The call returns -1 and prints one error naming the plain
// file. It leaves the path with "e" appended and writes no factor.
TEST(ModelFileMissing, NeitherFileOpens) {
    testmaster::TempDir dir;
    const std::string plain = (dir.path() / "car.kvd").string();
    std::string path = plain;
    // The four distinct values show that no slot is touched.
    double factors[4] = {-1, -2, -3, -4};
    CaptureFd err(2);
    EXPECT_EQ(getModelUnitsConversion2SI(path, factors), -1);
    EXPECT_EQ(err.finish(), "ERROR: Cannot open model file " + plain + ".\n");
    EXPECT_EQ(path, plain + "e");
    EXPECT_EQ(factors[0], -1);
    EXPECT_EQ(factors[3], -4);
}

// Builds a UnitSetting element across three lines, with the name and current attributes each on a
// line of their own.
std::string Setting(const char* name, const char* current) {
    return std::string("  <UnitSetting\n     name=\"") + name + "\"\n     current=\"" + current +
           "\" />\n";
}

// The order of settings is free. The name value is matched with its case, so "Length" is not
// length, while the tag and attribute words are not. A UnitSetting after '!' on its line is not
// read. A unit stops at a quote, '^' or end of line, and a setting without current warns with
// empty text. In RepeatedKeyOverwrites the later kgf wins for force, and time, the fifth setting,
// gives no unit.
const FileCase kEventFiles[] = {
    {"AnyOrderOfTheFour",
     "<Event>\n" + Setting("time", "millisecond") + Setting("length", "mm") +
         Setting("mass", "tonne") + Setting("force", "kn") + "</Event>\n",
     {1000.0, 1000.0, 0.001, 0.001}, ""},
    {"NameComparedWithCase",
     Setting("force", "N") + Setting("mass", "KG") + Setting("Length", "MM") + Setting("time", "S"),
     {1.0, 1.0, 1.0, 1.0}, kNull + Unknown("S")},
    {"FileEndsAfterThree", Setting("force", "N") + Setting("mass", "gram") + Setting("length", "m"),
     {1.0, 0.001, 1.0, 1.0}, kNull},
    {"RepeatedKeyOverwrites",
     Setting("force", "kn") + Setting("mass", "kg") + Setting("force", "kgf") +
         Setting("length", "cm") + Setting("time", "hour"),
     {9.80665, 1.0, 0.01, 1.0}, kNull},
    {"CommentsAndAttributeCase",
     "! UnitSetting name=\"force\"\n  ! <UnitSetting\n<Other/> ! UnitSetting\n"
     "<UNITSETTING\n NAME=\"force\"\n CURRENT=\"kpound_force\"/>\n" +
         Setting("mass", "ounce_mass") + Setting("length", "foot") + Setting("time", "sec"),
     {4448.2216152605, 0.028349523125, 0.3048, 1.0}, ""},
    {"UnitEndsAtQuoteCaretOrNewline",
     Setting("force", "N^2") + "<UnitSetting\n name=\"mass\"\n current=\"gram\n" +
         Setting("length", "mile") + "<UnitSetting\n name=\"time\"\n no unit here\n",
     {1.0, 0.001, 1609.344, 1.0}, Unknown("")},
    {"LongUnitText", Setting("force", kLongUnit.c_str()) + Setting("mass", "kg") +
                         Setting("length", "m") + Setting("time", "s"),
     {4448.2216152605, 1.0, 1.0, 1.0}, Unknown("S")},
    {"EmptyFile", "", {1.0, 1.0, 1.0, 1.0}, kNull + kNull + kNull + kNull},
};

class EventFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(EventFile, UnitSettingsGiveTheFourFactors) {
    const FileCase& k = GetParam();
    testmaster::TempDir dir;
    // The event reader takes this path as a const string, so unlike the model reader it cannot
    // report another name tried.
    const std::string path = (dir.path() / "lane.xml").string();
    testmaster::writeFile(path, k.content);
    double factors[4] = {-1, -1, -1, -1};
    CaptureFd err(2);
    const int result = getEventFileUnitsConversion2SI(path, factors);
    const std::string said = err.finish();
    EXPECT_EQ(result, 0);
    for (int q = 0; q < 4; ++q) EXPECT_EQ(factors[q], k.factors[q]) << "quantity " << q;
    EXPECT_EQ(said, k.warnings);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EventFile, ::testing::ValuesIn(kEventFiles),
                         [](const ::testing::TestParamInfo<FileCase>& p) {
                             return std::string(p.param.name);
                         });

// A missing event file gives -1 and the same "model file" error text, and leaves the factors
// untouched.
TEST(EventFileMissing, SaysModelFile) {
    testmaster::TempDir dir;
    const std::string path = (dir.path() / "lane.xml").string();
    double factors[4] = {-1, -1, -1, -1};
    CaptureFd err(2);
    EXPECT_EQ(getEventFileUnitsConversion2SI(path, factors), -1);
    EXPECT_EQ(err.finish(), "ERROR: Cannot open model file " + path + ".\n");
    EXPECT_EQ(factors[0], -1);
}

}  // namespace
