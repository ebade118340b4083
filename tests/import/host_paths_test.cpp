// The plug-in where Windows users have it every day: a working folder with
// characters outside ASCII (and outside the ANSI code page), an instance name
// outside ASCII, and instance names that Windows reads as devices or streams.
// Linux keeps its own rules: every name that stays one folder below fmu/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::HostScenario;
using importtest::test_fmu;
using importtest::exc;

namespace {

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
    const fs::path work = fs::u8path(s.cwd().u8string() + "/" + c.folder);
    fs::create_directories(work);
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu(c.fmu));
    f.kind = c.kind;
    f.name = importtest::config_text(c.name);
    f.write(work / importtest::config_file_name(importtest::plugin_file()));
    auto r = s.run_in(work, {}, {"Initialize", "Exception", "PART1 0.5", "PART2 0",
                                       std::string(c.step) + " 0", "Terminate"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Initialize err=0", s.line("Initialize")) << s.line("EXC");
    EXPECT_EQ("PART2 err=0", s.line("PART2"));
    EXPECT_NE("", s.line(std::string(c.step) + " t=0 err=0")) << r.out;
    EXPECT_EQ("Terminate err=0", s.line("Terminate"));
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(work.u8string() + "/fmu/" + c.name + "/modelDescription.xml")))
        << r.out;
}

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

struct ReservedCase {
    const char* name;
    bool refused_on_windows;
};
class ReservedInstanceNames : public ::testing::TestWithParam<ReservedCase> {};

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
        EXPECT_EQ(exc("Invalid instance name in FMI master config file.\n"), s.line("EXC"));
        EXPECT_FALSE(fs::exists(s.cwd() / "fmu"));
    } else {
        EXPECT_EQ("Initialize err=0", s.line("Initialize")) << s.line("EXC");
        EXPECT_TRUE(fs::is_regular_file(fs::u8path(s.cwd().u8string() + "/fmu/" + GetParam().name +
                                                   "/modelDescription.xml")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReservedInstanceNames,
    ::testing::Values(ReservedCase{"nul", true}, ReservedCase{"con", true}, ReservedCase{"CON", true},
                      ReservedCase{"aux.fmu", true}, ReservedCase{"prn", true}, ReservedCase{"com1", true},
                      ReservedCase{"LPT9.x", true}, ReservedCase{"COM\xC2\xB9", true},
                      ReservedCase{"lpt\xC2\xB3", true}, ReservedCase{"a:b", true}, ReservedCase{"inst:x", true},
                      ReservedCase{"console", false}, ReservedCase{"com10", false}, ReservedCase{"nul1", false}),
    [](const ::testing::TestParamInfo<ReservedCase>& i) { return importtest::readable(i.param.name, i.index); });

}  // namespace
