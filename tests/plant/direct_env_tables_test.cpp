// The direct-mode environment rules and the settings summary, as pure
// functions.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "case_table.h"
#include "direct_env.h"
#include "kplant_start.h"

namespace {

using plantstart::Style;

// One row of the top-directory table: the start style, the whole start command, and the
// installation top the command must yield, where "" means there is none.
struct TopCase {
    const char* name;
    Style style;
    const char* command;
    const char* top;
};

class TopDirectoryTable : public ::testing::TestWithParam<TopCase> {};

// The expected top keeps its trailing separator, and spaces inside the folder survive, as in
// "/opt/k v/" and "C:\K v\".
TEST_P(TopDirectoryTable, IsTheCommandBeforeTheProductWords) {
    const TopCase& c = GetParam();
    EXPECT_EQ(directenv::TopDirectory(c.style, c.command), c.top);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopDirectoryTable,
    ::testing::Values(
        TopCase{"Standard", Style::Posix, "/opt/k v/ozr -c controls ru-ss -p 1 exit > /dev/null",
                "/opt/k v/"},
        TopCase{"User", Style::Posix, "/opt/k/ozr -c controls ru-us brenn_solver -p 1", "/opt/k/"},
        TopCase{"ViewHasNone", Style::Posix, "/opt/k/ozr -c controls ru-sv -p 1", ""},
        TopCase{"WindowsStandard", Style::Windows,
                "\"C:\\K v\\common\\ozr.bat\" controls ru-ss -p 1 exit > NUL", "C:\\K v\\"},
        TopCase{"WindowsUser", Style::Windows, "\"C:\\K\\common\\ozr.bat\" controls ru-us x -p 1",
                "C:\\K\\"},
        TopCase{"WindowsNone", Style::Windows, "\"C:\\K\\ozr.bat\" controls ru-ss -p 1", ""}),
    casetable::name<TopCase>);

// The two installation folders, <top><platform> and <top>richclient/Vutr_Kernel/<arch>/lib, go
// before the old PATH. The 3000-character old value checks that the result is not cut to any
// length.
TEST(DirectPath, PutsTheInstallationFoldersFirstWithoutLimit) {
    const std::string old(3000, 'p');
    EXPECT_EQ(directenv::PathValue(Style::Posix, "/k/", "linux64", old.c_str()),
              "/k/linux64:/k/richclient/Vutr_Kernel/LX8664/lib:" + old);
    // On Posix an unset PATH (nullptr) gives just the two folders, with no trailing colon.
    EXPECT_EQ(directenv::PathValue(Style::Posix, "/k/", "linux64", nullptr),
              "/k/linux64:/k/richclient/Vutr_Kernel/LX8664/lib");
    // On Windows each folder is followed by ';', and the part after the top keeps forward slashes.
    // An unset PATH therefore leaves a trailing ';', as the next check shows.
    EXPECT_EQ(directenv::PathValue(Style::Windows, "C:\\K\\", "win64", "C:\\w"),
              "C:\\K\\win64;C:\\K\\richclient/Vutr_Kernel/WIN8664/lib;C:\\w");
    EXPECT_EQ(directenv::PathValue(Style::Windows, "C:\\K\\", "win64", nullptr),
              "C:\\K\\win64;C:\\K\\richclient/Vutr_Kernel/WIN8664/lib;");
}

// A start's PATH over what the process has: one copy of the folders in
// front, whatever earlier starts of the process did.
struct RunPathCase {
    const char* name;
    Style style;
    const char* top;
    const char* current;  // nullptr: PATH unset
    const char* earlier;  // the folders an earlier start put in front ("": none)
    // The whole PATH value the start must set.
    const char* expected;
};

class RunPathTable : public ::testing::TestWithParam<RunPathCase> {};

TEST_P(RunPathTable, KeepsOneCopyOfTheFoldersInFront) {
    const RunPathCase& c = GetParam();
    // The platform folder follows the style, linux64 for Posix and win64 for Windows, matching the
    // folders spelt out in KL and KW.
    EXPECT_EQ(directenv::RunPath(c.style, c.top, c.style == Style::Posix ? "linux64" : "win64",
                                 c.current, c.earlier),
              c.expected);
}

// KL and JL are the Posix folder pairs of installations /k/ and /j/, joined by ':' to what
// follows. KW and JW are the Windows pairs; they already end in ';', so a following entry is
// written directly after them.
#define KL "/k/linux64:/k/richclient/Vutr_Kernel/LX8664/lib"
#define JL "/j/linux64:/j/richclient/Vutr_Kernel/LX8664/lib"
#define KW "C:\\K\\win64;C:\\K\\richclient/Vutr_Kernel/WIN8664/lib;"
#define JW "C:\\J\\win64;C:\\J\\richclient/Vutr_Kernel/WIN8664/lib;"
// Traced rows: AgainOverItsOwn strips the earlier KL prefix and puts one KL back, so the result is
// KL:/bin and not KL:KL:/bin. AlreadyInFrontFromOutside has no earlier prefix, yet it still keeps
// one copy. Another installation replaces only a leading earlier prefix: /x:KL:/bin keeps its
// inner KL. KLx is not the earlier prefix, because the match must end at a separator. The trailing
// empty entry in "KL:" survives as "JL:".
INSTANTIATE_TEST_SUITE_P(
    Cases, RunPathTable,
    ::testing::Values(
        RunPathCase{"FirstStart", Style::Posix, "/k/", "/bin", "", KL ":/bin"},
        RunPathCase{"FirstStartWithoutPath", Style::Posix, "/k/", nullptr, "", KL},
        RunPathCase{"AgainOverItsOwn", Style::Posix, "/k/", KL ":/bin", KL, KL ":/bin"},
        RunPathCase{"AgainOverOnlyItsOwn", Style::Posix, "/k/", KL, KL, KL},
        RunPathCase{"AlreadyInFrontFromOutside", Style::Posix, "/k/", KL ":/bin", "", KL ":/bin"},
        RunPathCase{"AnotherInstallationReplacesTheEarlier", Style::Posix, "/j/", KL ":/bin", KL,
                    JL ":/bin"},
        RunPathCase{"AnotherInstallationOverOnlyTheEarlier", Style::Posix, "/j/", KL, KL, JL},
        RunPathCase{"EarlierNoLongerInFrontStays", Style::Posix, "/j/", "/x:" KL ":/bin", KL,
                    JL ":/x:" KL ":/bin"},
        RunPathCase{"ALongerFolderIsNotTheEarlier", Style::Posix, "/j/", KL "x:/bin", KL,
                    JL ":" KL "x:/bin"},
        RunPathCase{"EmptyFolderAfterTheEarlierStays", Style::Posix, "/j/", KL ":", KL, JL ":"},
        RunPathCase{"WindowsFirstStart", Style::Windows, "C:\\K\\", "C:\\w", "", KW "C:\\w"},
        RunPathCase{"WindowsAgain", Style::Windows, "C:\\K\\", KW "C:\\w", KW, KW "C:\\w"},
        RunPathCase{"WindowsOther", Style::Windows, "C:\\J\\", KW "C:\\w", KW, JW "C:\\w"},
        RunPathCase{"WindowsWithoutPath", Style::Windows, "C:\\K\\", nullptr, "", KW}),
    casetable::name<RunPathCase>);
#undef KL
#undef JL
#undef KW
#undef JW

// Shared by two tables: line is the input text, found is the expected return, and value is the
// output expected only when found is true.
struct NameCase {
    const char* name;
    const char* line;
    bool found;
    const char* value;
};

class LauncherNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(LauncherNameTable, TakesTheTextBetweenTheOuterQuotes) {
    const NameCase& c = GetParam();
    // v starts as "(unset)". Rows with found false never compare v, so these tests do not pin what
    // happens to v on failure.
    std::string v = "(unset)";
    EXPECT_EQ(directenv::LauncherNameValue(c.line, v), c.found);
    if (c.found) {
        EXPECT_EQ(v, c.value);
    }
}

// The value runs from the first quote after the name to the last quote on the line. Inner quotes
// therefore stay, and a trailing "# x" after the last quote is dropped. An "export " prefix is
// accepted. One quote or none gives not found, and so does a line for another name. An empty pair
// of quotes is found, with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherNameTable,
    ::testing::Values(NameCase{"Plain", "QEL_KOVRA_NAME=\"Kovra StandIn\"", true, "Kovra StandIn"},
                      NameCase{"Export", "export QEL_KOVRA_NAME=\"a \"b\" c\" # x", true,
                               "a \"b\" c"},
                      NameCase{"Empty", "QEL_KOVRA_NAME=\"\"", true, ""},
                      NameCase{"OneQuote", "QEL_KOVRA_NAME=\"x", false, ""},
                      NameCase{"NoQuotes", "QEL_KOVRA_NAME=x", false, ""},
                      NameCase{"OtherLine", "NAME=\"x\"", false, ""}),
    casetable::name<NameCase>);

class NameFileTable : public ::testing::TestWithParam<NameCase> {};

// Only a trailing \r\n, \n or \r is removed; spaces and digits inside the text stay. A text that
// is empty once its line end is gone counts as not found.
TEST_P(NameFileTable, DropsOnlyTheLineEnd) {
    const NameCase& c = GetParam();
    std::string v = "(unset)";
    EXPECT_EQ(directenv::NameFileValue(c.line, v), c.found);
    if (c.found) {
        EXPECT_EQ(v, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NameFileTable,
                         ::testing::Values(NameCase{"CrLf", "Kovra 2026\r\n", true, "Kovra 2026"},
                                           NameCase{"Lf", "Kovra\n", true, "Kovra"},
                                           NameCase{"Cr", "Kovra\r", true, "Kovra"},
                                           NameCase{"NoEnd", "Kovra", true, "Kovra"},
                                           NameCase{"OneCharacter", "K\r\n", true, "K"},
                                           NameCase{"OnlyTheEnd", "\r\n", false, ""},
                                           NameCase{"Empty", "", false, ""}),
                         casetable::name<NameCase>);

struct ProductCase {
    const char* name;
    Style style;
    const char* command;
    std::map<std::string, std::string> variables;
    std::set<std::string> files;
    // variables is the whole environment the lookup lambda sees, and files is every path the
    // existence check reports as present. Any path not listed counts as absent.
    std::vector<std::string> expected;  // NAME=value, in order
};

class ProductLibraryTable : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductLibraryTable, ChoosesTheFirstLibraryThatExists) {
    const ProductCase& c = GetParam();
    const bool windows = c.style == Style::Windows;
    // ProductLibrary receives the style, command, top, home, platform folder and two callbacks.
    // Here both callbacks are answered from the row, so neither the real environment nor the disk
    // is consulted.
    auto out = directenv::ProductLibrary(
        c.style, c.command, windows ? "C:\\K\\" : "/k/", windows ? "C:\\home" : "/home/u",
        windows ? "win64" : "linux64",
        [&](const char* n) -> const char* {
            auto it = c.variables.find(n);
            // The returned pointer is the map entry's own buffer, which lives as long as the
            // parameter row; unset names give nullptr.
            return it == c.variables.end() ? nullptr : it->second.c_str();
        },
        [&](const std::string& p) { return c.files.count(p) > 0; });
    std::vector<std::string> got;
    // Each assignment is flattened to NAME=value, so both the set and the order of the assignments
    // are compared.
    for (const auto& a : out) got.push_back(a.name + "=" + a.value);
    EXPECT_EQ(got, c.expected);
}

// ru-ss and an unknown user executable set nothing. brenn_solver_v2 still selects brenn. When no
// candidate exists, the library under <top>brenn/<platform> is taken. A private library in the
// home folder wins over the site one, and OZR_BRENN_PRIVATE_DIR replaces the home folder. In
// GyrelSite only the site file exists, so /gp is passed over. murlosolver sets product dulm and
// only two names. On Windows, OZR_BRENN has no trailing separator, library names lack the lib
// prefix, and installed libraries sit under <top>win64.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductLibraryTable,
    ::testing::Values(
        ProductCase{
            "StandardSolverSetsNothing", Style::Posix, "/k/ozr -c controls ru-ss -p 1", {}, {}, {}},
        ProductCase{"BrennNothingPresentIsInstalled",
                    Style::Posix,
                    "/k/ozr -c controls ru-us brenn_solver_v2 -p 1",
                    {},
                    {},
                    {"OZR_PRODUCT_NAME=brenn", "OZR_BRENN=/k/brenn/", "OZR_BRENN_SRC=/k/brenn/",
                     "OZR_SOLVER_USER_LIB=/k/brenn/linux64/libbrenn_solver.so"}},
        ProductCase{"BrennPrivateHomeFirst",
                    Style::Posix,
                    "/k/ozr -c controls ru-us brenn_solver -p 1",
                    {{"OZR_BRENN_SITE", "/site"}},
                    {"/home/u/brenn_private/linux64/libbrenn_solver.so",
                     "/site/linux64/libbrenn_solver.so"},
                    {"OZR_PRODUCT_NAME=brenn", "OZR_BRENN=/k/brenn/", "OZR_BRENN_SRC=/k/brenn/",
                     "OZR_SOLVER_USER_LIB=/home/u/brenn_private/linux64/libbrenn_solver.so"}},
        ProductCase{"BrennPrivateDirVariable",
                    Style::Posix,
                    "/k/ozr -c controls ru-us brenn_solver -p 1",
                    {{"OZR_BRENN_PRIVATE_DIR", "/p"}},
                    {"/p/linux64/libbrenn_solver.so"},
                    {"OZR_PRODUCT_NAME=brenn", "OZR_BRENN=/k/brenn/", "OZR_BRENN_SRC=/k/brenn/",
                     "OZR_SOLVER_USER_LIB=/p/linux64/libbrenn_solver.so"}},
        ProductCase{"GyrelSite",
                    Style::Posix,
                    "/k/ozr -c controls ru-us gyrel_solver -p 1",
                    {{"OZR_GYREL_SITE", "/gs"}, {"OZR_GYRL_PRIVATE_DIR", "/gp"}},
                    {"/gs/linux64/libgyrel_solver.so"},
                    {"OZR_PRODUCT_NAME=gyrel", "OZR_BRENN=/k/gyrel/", "OZR_BRENN_SRC=/k/gyrel/",
                     "OZR_SOLVER_USER_LIB=/gs/linux64/libgyrel_solver.so"}},
        ProductCase{
            "Murlo",
            Style::Posix,
            "/k/ozr -c controls ru-us murlosolver -p 1",
            {},
            {},
            {"OZR_PRODUCT_NAME=dulm", "OZR_SOLVER_USER_LIB=/k/murlo/linux64/libdulmsolver.so"}},
        ProductCase{
            "OtherUserExecutable", Style::Posix, "/k/ozr -c controls ru-us mine -p 1", {}, {}, {}},
        ProductCase{
            "WindowsBrennSite",
            Style::Windows,
            "\"C:\\K\\common\\ozr.bat\" controls ru-us brenn_solver -p 1",
            {{"OZR_BRENN_SITE", "D:\\s"}},
            {"D:\\s\\win64\\brenn_solver.dll"},
            {"OZR_PRODUCT_NAME=brenn", "OZR_BRENN=C:\\K\\brenn", "OZR_BRENN_SRC=C:\\K\\brenn",
             "OZR_SOLVER_USER_LIB=D:\\s\\win64\\brenn_solver.dll"}},
        ProductCase{
            "WindowsGyrelInstalled",
            Style::Windows,
            "\"C:\\K\\common\\ozr.bat\" controls ru-us gyrel_solver -p 1",
            {},
            {},
            {"OZR_PRODUCT_NAME=gyrel", "OZR_BRENN=C:\\K\\gyrel", "OZR_BRENN_SRC=C:\\K\\gyrel",
             "OZR_SOLVER_USER_LIB=C:\\K\\win64\\gyrel_solver.dll"}},
        ProductCase{"WindowsMurlo",
                    Style::Windows,
                    "\"C:\\K\\common\\ozr.bat\" controls ru-us murlosolver -p 1",
                    {},
                    {},
                    {"OZR_PRODUCT_NAME=dulm", "OZR_SOLVER_USER_LIB=C:\\K\\win64\\dulmsolver.dll"}}),
    casetable::name<ProductCase>);

// The summary, printed through a capturing print function.
std::string g_printed;
// Matches printf's signature so that Kplant_IsSimDataConfirmed can print through it. Each call is
// formatted into a 4096-byte buffer and appended to g_printed, so output beyond 4095 characters in
// one call is cut. n is vsnprintf's full length.
int capture(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buf[4096];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    g_printed += buf;
    return n;
}

TEST(SettingsSummary, PrintsABatchRun) {
    // g_printed is shared by every summary test, so each one clears it first.
    g_printed.clear();
    char* in[] = {const_cast<char*>("u1"), const_cast<char*>("u2")};
    char* out[] = {const_cast<char*>("y1")};
    char* cmds[] = {const_cast<char*>("cmd one")};
    // The same ids array serves as both the input and the output ids.
    int ids[] = {1, 2};
    // The result is 1 here and in the interactive case. The expected text shows how this argument
    // list reads back: batch, Solver, C++, pipes, discrete, automatic start, no statics, one
    // initialization command and interpolation order 1.
    EXPECT_EQ(
        Kplant_IsSimDataConfirmed(0, 0, 1, "/k/ozr -c controls ru-ss -p 1383", "model", "res", 2,
                                  in, ids, 1, out, ids, cmds, 1, 0, 2, 1, 1, 0, 0, capture),
        1);
    // Input and output numbers are right-aligned in a field of three. Each name, command and file
    // is printed as passed.
    EXPECT_EQ(g_printed,
              "Kovra Solver model file: model\n"
              "Kovra model input  #  1, name: u1\n"
              "Kovra model input  #  2, name: u2\n"
              "Kovra model output #  1, name: y1\n"
              "Output file: res\n"
              "Batch Simulation (using Kovra Solver)\n"
              "Kovra Solver start command: /k/ozr -c controls ru-ss -p 1383\n"
              "C++ Solver is used\n"
              "Pipe(DDE) based simulation\n"
              "Simulation Mode: discrete\n"
              "Automatic Initialization (Kovra automatically launched)\n"
              "No Static simulation requested before coupling begins\n"
              "Initialization commands: cmd one\n"
              "Plant Input interpolation order for KOVRA: 1\n");
}

TEST(SettingsSummary, PrintsAnInteractiveManualRun) {
    g_printed.clear();
    // A null output file gives "No output files requested". With zero inputs and outputs no name
    // lines appear, and with no commands there is no "Initialization commands" line. This argument
    // list also switches the product wording from Solver to Plenk and interpolation to
    // extrapolation.
    EXPECT_EQ(Kplant_IsSimDataConfirmed(1, 1, 0, "c", "m", nullptr, 0, nullptr, nullptr, 0, nullptr,
                                        nullptr, nullptr, 0, 1, 1, 3, 1, 2, 1, capture),
              1);
    EXPECT_EQ(g_printed,
              "Kovra Plenk model file: m\n"
              "No output files requested\n"
              "Interactive Simulation (using Kovra Plenk)\n"
              "Kovra Plenk start command: c\n"
              "Fortran Solver is used\n"
              "Real-Time simulation\n"
              "Simulation Mode: continuous\n"
              "Manual Initialization (Kovra must be launched first)\n"
              "Static simulation requested before coupling begins\n"
              "Plant Input extrapolation order for KOVRA: 2\n");
}

TEST(SettingsSummary, NamesTcp) {
    g_printed.clear();
    Kplant_IsSimDataConfirmed(0, 0, 0, "c", "m", "o", 0, nullptr, nullptr, 0, nullptr, nullptr,
                              nullptr, 0, 0, 2, 2, 0, 0, 0, capture);
    // Only the transport line is checked. Searching with the surrounding newlines makes sure it is
    // a whole line.
    EXPECT_NE(g_printed.find("\nTCP / IP based simulation\n"), std::string::npos) << g_printed;
}

}  // namespace
