// The plug-in where Windows users have it every day: a working folder with
// characters outside ASCII (and outside the ANSI code page) or with those a
// URL escapes, an instance name outside ASCII, and instance names and
// archive entries that Windows reads as devices or streams or cannot keep.
// Linux keeps its own rules: every name that stays one folder below fmu/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host_scenario.h"
#include "test_master.h"

namespace fs = std::filesystem;
using importtest::HostScenario;
using importtest::test_fmu;
using importtest::exc;

namespace {

// Each case writes the configuration file into its own working folder and expects the FMU unpacked
// at fmu/<name> below it.
struct PlaceCase {
    const char* label;
    const char* fmu;
    int kind;               // configuration kind choice: 0 ME, 1 CS
    const char* folder;     // UTF-8 working folder below the scenario's, "" for its own
    const char* name;       // UTF-8 instance name
    const char* step;       // the first simulation call ("GetDiscY" or "GetY", at 0)
};
class NonAsciiPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(NonAsciiPlaces, LoadInitialiseStepAndTerminate) {
    const PlaceCase& c = GetParam();
    HostScenario s;
    // The folder is joined as UTF-8 text and converted with u8path, so non-ASCII bytes are read as
    // UTF-8 on every platform, not in the local code page.
    const fs::path work = fs::u8path(s.cwd().u8string() + "/" + c.folder);
    fs::create_directories(work);
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu(c.fmu));
    f.kind = c.kind;
    f.name = importtest::config_text(c.name);
    // The configuration file is named after the plug-in file and sits in the working folder, where
    // run_in starts the host.
    f.write(work / importtest::config_file_name(importtest::plugin_file()));
    auto r = s.run_in(work, {}, {"Initialize", "Exception", "PART1 0.5", "PART2 0",
                                       std::string(c.step) + " 0", "Terminate"});
    // The exit code is checked first, so a crash shows the host's output and stops the test before
    // the line checks.
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Initialize err=0", s.line("Initialize")) << s.line("EXC");
    EXPECT_EQ("PART2 err=0", s.line("PART2"));
    // Only the presence of a line starting with the step name, t=0 and err=0 is checked, not its
    // values.
    EXPECT_NE("", s.line(std::string(c.step) + " t=0 err=0")) << r.out;
    EXPECT_EQ("Terminate err=0", s.line("Terminate"));
    // The unpack folder is built from the UTF-8 instance name in the same way.
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(work.u8string() + "/fmu/" + c.name + "/modelDescription.xml")))
        << r.out;
}

// The FMU decodes its resource location and opens resources/resource.txt
// with the narrow fopen, as many FMUs do: in folders whose names hold what a
// URL escapes, and outside ASCII, where Windows hands over the short names.
class ResourceFolders : public ::testing::TestWithParam<const char*> {};

// The FMU logs the folder it opened and the text it read; the folder must be the unpacked
// instance's resources folder, whatever characters the working folder holds.
TEST_P(ResourceFolders, TheFmuOpensItsResourcesThere) {
    const std::string folder = GetParam();
#if defined(_WIN32)
    if (folder.find('?') != std::string::npos) GTEST_SKIP() << "Windows keeps no folder with '?'";
#endif
    HostScenario s;
    const fs::path work = fs::u8path(s.cwd().u8string() + "/" + folder);
    fs::create_directories(work);
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("cs_resource"));
    f.write(work / importtest::config_file_name(importtest::plugin_file()));
    auto r = s.run_in(work, {}, {"Initialize", "Exception", "Terminate"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    std::string opened, text;
    for (const std::string& call : s.calls()) {
        // The "resource text " test comes first because those lines also start with "resource ";
        // 14 and 9 are the prefix lengths.
        if (call.rfind("resource text ", 0) == 0) text = call.substr(14);
        else if (call.rfind("resource ", 0) == 0) opened = call.substr(9);
    }
    EXPECT_EQ("Initialize err=0", s.line("Initialize")) << s.line("EXC") << " FMU opened " << opened;
    EXPECT_EQ("the resource of the test FMU", text) << opened;
    std::error_code ec;
    // The error_code overload makes a missing or wrong path compare false instead of throwing.
    EXPECT_TRUE(fs::equivalent(fs::path(opened), work / "fmu" / "inst" / "resources", ec)) << opened;
#if defined(_WIN32)
    for (unsigned char c : opened) EXPECT_LT(c, 0x80) << opened;  // the short names
#endif
}

// Folders holding literal percent sequences, '#', '?', '&', ';', '=', '+' and non-ASCII text, one
// of them two levels deep; readable turns each into a usable test name.
INSTANTIATE_TEST_SUITE_P(Table, ResourceFolders,
                         ::testing::Values("My%20Files", "pct 100%41 x", "a#b", "q?x", "100%", "a&b;c=d+e",
                                           "J\xC3\xBCrgen/work", "\xD0\x96\xE6\xBC\xA2 \xE6\x97\xA5"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return importtest::readable(i.param, i.index);
                         });

// "nä\run", a folder outside the ANSI code page, and an instance name the
// code page spells: each for both kinds.
INSTANTIATE_TEST_SUITE_P(
    Table, NonAsciiPlaces,
    ::testing::Values(
        PlaceCase{"cs_folder", "cs_echo", 1, "n\xC3\xA4/run", "inst", "GetDiscY"},
        PlaceCase{"me_folder", "me_linear", 0, "n\xC3\xA4/run", "inst", "GetY"},
        PlaceCase{"cs_outside_code_page", "cs_echo", 1, "\xD0\x96\xE6\xBC\xA2", "inst", "GetDiscY"},
        PlaceCase{"me_outside_code_page", "me_linear", 0, "\xD0\x96\xE6\xBC\xA2", "inst", "GetY"},
        PlaceCase{"cs_name", "cs_echo", 1, "", "J\xC3\xBCrgen", "GetDiscY"},
        PlaceCase{"me_name", "me_linear", 0, "", "Gr\xC3\xB6\xC3\x9F" "e", "GetY"},
        PlaceCase{"cs_both", "cs_echo", 1, "n\xC3\xA4/run", "J\xC3\xBCrgen", "GetDiscY"}),
    [](const ::testing::TestParamInfo<PlaceCase>& i) { return std::string(i.param.label); });

// why is empty for names kept on both systems; for refused names it is the middle part of the
// expected message.
struct ReservedCase {
    const char* name;
    bool refused_on_windows;
    std::string why = "";  // the refusal's reason
};

// These texts and Held build the reason that the refusal message must quote exactly.
const char kDevice[] = "is the name of a device on Windows";
const char kDrops[] = "ends in a blank or a dot, which Windows drops";
const char kControl[] = "holds a control character";
std::string Held(const char* character) {
    return std::string("holds \"") + character + "\", which Windows does not keep in a name";
}

// Lets gtest print a parameter with readable, so failures show control characters in a legible
// form.
void PrintTo(const ReservedCase& c, std::ostream* os) { *os << importtest::readable(c.name, 0); }

class ReservedInstanceNames : public ::testing::TestWithParam<ReservedCase> {};

// A refused name must fail Initialize with the full message before any fmu folder exists; an
// accepted one is unpacked under exactly that name.
TEST_P(ReservedInstanceNames, AreRefusedOnWindowsAndKeptOnLinux) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"), 0, importtest::config_text(GetParam().name));
    s.run({"Initialize", "Exception", "ModelName", "Terminate"});
#if defined(_WIN32)
    const bool refused = GetParam().refused_on_windows;
#else
    const bool refused = false;
#endif
    if (refused) {
        EXPECT_EQ("Initialize err=1", s.line("Initialize"));
        EXPECT_EQ(exc("Invalid instance name in FMI master config file. The instance name, a folder below fmu, " +
                      GetParam().why + ": \"" + importtest::config_text(GetParam().name) + "\"\n"),
                  s.line("EXC"));
        EXPECT_FALSE(fs::exists(s.cwd() / "fmu"));
    } else {
        EXPECT_EQ("Initialize err=0", s.line("Initialize")) << s.line("EXC");
        EXPECT_TRUE(fs::is_regular_file(fs::u8path(s.cwd().u8string() + "/fmu/" + GetParam().name +
                                                   "/modelDescription.xml")));
    }
}

// Device names are refused in any case and with an extension. Names that only begin like one
// (console, com10, nul1), or that start with a dot or blank, are kept, since only trailing dots
// and blanks are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ReservedInstanceNames,
    ::testing::Values(ReservedCase{"nul", true, kDevice},
                      ReservedCase{"con", true, kDevice},
                      ReservedCase{"CON", true, kDevice},
                      ReservedCase{"aux.fmu", true, kDevice},
                      ReservedCase{"prn", true, kDevice},
                      ReservedCase{"com1", true, kDevice},
                      ReservedCase{"LPT9.x", true, kDevice},
                      ReservedCase{"COM\xC2\xB9", true, kDevice},
                      ReservedCase{"lpt\xC2\xB3", true, kDevice},
                      ReservedCase{"a:b", true, Held(":")},
                      ReservedCase{"inst:x", true, Held(":")},
                      ReservedCase{"inst.", true, kDrops},
                      ReservedCase{"inst ", true, kDrops},
                      ReservedCase{"inst. .", true, kDrops},
                      ReservedCase{"a\"b", true, Held("\"")},
                      ReservedCase{"a*b", true, Held("*")},
                      ReservedCase{"a?b", true, Held("?")},
                      ReservedCase{"a<b", true, Held("<")},
                      ReservedCase{"a>b", true, Held(">")},
                      ReservedCase{"a|b", true, Held("|")},
                      ReservedCase{"a\tb", true, kControl},
                      ReservedCase{"a\x01" "b", true, kControl},
                      ReservedCase{"a\x1f", true, kControl},
                      ReservedCase{"console", false},
                      ReservedCase{"com10", false},
                      ReservedCase{"nul1", false},
                      ReservedCase{".inst", false},
                      ReservedCase{" inst", false},
                      ReservedCase{"a b.c", false}),
    [](const ::testing::TestParamInfo<ReservedCase>& i) { return importtest::readable(i.param.name, i.index); });

// An archive entry that Windows cannot keep is refused there before
// anything is written, and the refused archive leaves no unzip folder;
// Linux writes the file it names.
class EntriesWindowsCannotKeep : public ::testing::TestWithParam<const char*> {};

// The archive holds a valid entry before the bad one, so on Windows the empty listing of fmu shows
// the whole archive is checked before any file is written; only the lock file remains.
TEST_P(EntriesWindowsCannotKeep, AreRefusedOnWindowsAndWrittenOnLinux) {
    HostScenario s;
    const fs::path zip = s.cwd() / "names.fmu";
    importtest::write_zip(zip, {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"/>"},
                                {"resources/before.txt", "b"},
                                {GetParam(), "x"}});
    s.configure_fmu(zip);
    s.run({"Initialize", "Exception"});
    EXPECT_EQ("Initialize err=1", s.line("Initialize"));
#if defined(_WIN32)
    EXPECT_EQ(exc("Cannot unpack " + testmaster::nativePath(zip) + ": entry \"" + GetParam() +
                  "\" is not a file name on this system\n"),
              s.line("EXC"));
    std::vector<std::string> expected = {importtest::config_file_name(importtest::plugin_file()), "fmu",
                                         "fmu/.inst.lock", "names.fmu", "script.txt"};
    // The expected names are sorted before they are compared with the listing of the working
    // folder.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, importtest::tree(s.cwd()));
#else
    // On Linux the entry's name is kept as given, inside the instance folder.
    EXPECT_TRUE(fs::is_regular_file(s.cwd() / "fmu" / "inst" / GetParam()));
#endif
}

// Entries cover the reserved characters, control characters, a trailing dot or blank in the last
// or a middle component, a colon, and a device name with an extension.
INSTANTIATE_TEST_SUITE_P(Table, EntriesWindowsCannotKeep,
                         ::testing::Values("resources/a|b", "resources/a*b", "resources/a?b", "resources/a<b",
                                           "resources/a>b", "resources/a\"b", "resources/tab\there",
                                           "resources/x\x01", "resources/dot.", "resources/blank ",
                                           "resources /x.txt", "res./x.txt", "resources/a:b", "resources/aux.txt"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return importtest::readable(i.param, i.index);
                         });

}  // namespace
