// The parameter exports through the solver host: names as identifiers,
// values before and after initialisation, setting them, and their failures.
#include <gtest/gtest.h>

#include "host_scenario.h"

using importtest::HostScenario;
using importtest::exc;
using importtest::test_fmu;
using importtest::with_hint;

namespace {

std::vector<std::string> starting(const std::string& prefix, const HostScenario& s) {
    std::vector<std::string> out;
    for (auto& l : s.lines())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// Ten valid indices return the ten names in order, then -1 and 10 each fail; an Exception step
// follows each failing read (and the long tenth name), so every notice is read before the next
// call can replace it.
TEST(ParameterNamesThroughTheHost, LinearModelNamesAsIdentifiers) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    std::vector<std::string> script = {"Initialize"};
    for (int i = 0; i < 10; ++i) script.push_back("ParamName " + std::to_string(i));
    script.push_back("Exception");
    script.push_back("ParamName -1");
    script.push_back("Exception");
    script.push_back("ParamName 10");
    script.push_back("Exception");
    script.push_back("Mapped " + HostScenario::binary("tfmu_linear"));
    script.push_back("Terminate");
    s.run(script);
    // The tenth name is 251 characters, four short of the 255-character notice limit, so the
    // notice cuts into the name itself.
    const std::string cut(251, 'n');
    const std::vector<std::string> expected = {
        "ParamName err=0 \"level\"",  "ParamName err=0 \"event_time\"", "ParamName err=0 \"d\"",
        "ParamName err=0 \"gain\"",   "ParamName err=0 \"flag\"",       "ParamName err=0 \"choice\"",
        "ParamName err=0 \"a_b_1_\"", "ParamName err=0 \"_2nd\"",       "ParamName err=0 \"Gr____e\"",
        "ParamName err=0 \"" + cut + "\"",
        // out of range: an empty name, err 1, nothing released
        "ParamName err=1 \"\"", "ParamName err=1 \"\""};
    // The two out-of-range reads give err=1 and an empty name, while the long name comes back
    // whole with err=0 even though it also raised a notice.
    EXPECT_EQ(expected, starting("ParamName", s));
    const auto texts = starting("EXC", s);
    // One notice for each Exception step, in script order: the long name, then -1, then 10.
    ASSERT_EQ(3u, texts.size());
    // The notice holds its first 255 characters: 25 + 230 of the name.
    EXPECT_EQ(exc(("The name is truncated to " + cut).substr(0, 255)), texts[0]);
    EXPECT_EQ(exc("Invalid parameter index -1 during GetParameterName.\n"), texts[1]);
    EXPECT_EQ(exc("Invalid parameter index 10 during GetParameterName.\n"), texts[2]);
    // The trailing 1 shows the binary is still mapped after the two bad indices; compare the 0 in
    // NullBufferReleasesEverything.
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 1", s.line("Mapped"));
}

// Parameter names that clash get a numeric suffix, and the prefix is shortened so that name plus
// suffix still fits in 255 characters.
TEST(ParameterNamesThroughTheHost, ClashCounterStaysWithin255Characters) {
    HostScenario s;
    s.configure_fmu(test_fmu("many_names"), 1);
    s.run({"Initialize", "Counts", "ParamName 998", "ParamName 1000", "Exception", "Terminate"});
    // np=1001 is "scale", the 999 names P and P_2 to P_999, and the long clashing one.
    EXPECT_EQ("Counts nx=0 nu=3 ny=6 np=1001 ndisc=1 nsample=0 nzc=0", s.line("Counts"));
    const std::string p = "P" + std::string(250, 'q');
    // Parameter 0 is "scale", then P, P_2 ... P_999 and the long one.
    EXPECT_EQ("ParamName err=0 \"" + p + "_998\"", starting("ParamName", s)[0]);
    // Index 1000 needs the five-character "_1000", so p loses its last 'q': 250 + 5 = 255.
    EXPECT_EQ("ParamName err=0 \"" + p.substr(0, 250) + "_1000\"", starting("ParamName", s)[1]);
    EXPECT_EQ(exc(("The name is truncated to " + p.substr(0, 250) + "_1000").substr(0, 255)), s.line("EXC"));
}

// A null name buffer is treated as fatal: the counts drop to zero except ndisc, the binary is
// unmapped, and the notice has an empty text.
TEST(ParameterNamesThroughTheHost, NullBufferReleasesEverything) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run({"Initialize", "ParamNameNull", "Counts", "Mapped " + HostScenario::binary("tfmu_linear"), "Exception"});
    EXPECT_EQ("ParamNameNull err=1", s.line("ParamNameNull"));
    EXPECT_EQ("Counts nx=0 nu=0 ny=0 np=0 ndisc=1 nsample=0 nzc=0", s.line("Counts"));
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 0", s.line("Mapped"));
    EXPECT_EQ("EXC sev=2 \"\"", s.line("EXC"));
}

// The ten start values as the host prints them with 17 significant digits, which is why 0.3 reads
// 0.29999999999999999.
const char* const kStartValues = "v=[0.5 0.29999999999999999 0.5 3 1 2 1.5 2.5 -4 7]";

// Settings made before PART2 are stored, not applied: the first three reads give the start values,
// PART2 applies them, and the all-ones set after initialisation changes nothing.
TEST(ParameterValues, StartValuesUntilInitialisedThenTheFmus) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    // flag (index 4) set with 0.7 is false; gain 2.5 rounds to 3 away from zero
    s.run({"Initialize", "Params", "SetParams 10 0.6 0.4 0.5 -2.5 0.7 1 1.5 2.5 -4 7", "Params", "PART1 0.25",
           "Params", "PART2 0", "Params", "SetParams 10 1 1 1 1 1 1 1 1 1 1", "Params", "Terminate"});
    const auto params = starting("Params", s);
    ASSERT_EQ(5u, params.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string("Params err=0 ") + kStartValues, params[i]) << i;
    // Each value is converted to its parameter's type: integer -2.5 becomes -3, boolean 0.7
    // becomes 0, integer 1 stays 1.
    EXPECT_EQ("Params err=0 v=[0.59999999999999998 0.40000000000000002 0.5 -3 0 1 1.5 2.5 -4 7]", params[3]);
    EXPECT_EQ(params[3], params[4]);
    const auto sets = starting("SetParams", s);
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ("SetParams err=-1", sets[0]);
    EXPECT_EQ("SetParams err=-1", sets[1]);
    // One set call per parameter by its type, and none once initialised.
    std::vector<std::string> set_calls;
    bool after = false;
    for (auto& c : s.calls()) {
        // Collection starts at the first set of a new value, which skips the sets of start values,
        // and stops at value reference 15, the last parameter. Reals, integers and booleans reuse
        // the same reference numbers (12, 13, 14).
        if (c == "fmi2SetReal(10 = 0.59999999999999998)") after = true;
        if (after && c.rfind("fmi2Set", 0) == 0) set_calls.push_back(c);
        if (c == "fmi2SetReal(15 = 7)") break;
    }
    const std::vector<std::string> expected = {
        "fmi2SetReal(10 = 0.59999999999999998)", "fmi2SetReal(11 = 0.40000000000000002)", "fmi2SetReal(12 = 0.5)",
        "fmi2SetInteger(12 = -3)", "fmi2SetBoolean(13 = 0)", "fmi2SetInteger(14 = 1)", "fmi2SetReal(13 = 1.5)",
        "fmi2SetReal(14 = 2.5)", "fmi2SetReal(9 = -4)", "fmi2SetReal(15 = 7)"};
    EXPECT_EQ(expected, set_calls);
    int sets_after_init = 0;
    bool initialised = false;
    for (auto& c : s.calls()) {
        initialised = initialised || c == "fmi2ExitInitializationMode()";
        // The bools add as 0 or 1; fmi2SetTime is left out because time is still set after
        // initialisation.
        sets_after_init += initialised && c.rfind("fmi2Set", 0) == 0 && c.rfind("fmi2SetTime", 0) != 0;
    }
    EXPECT_EQ(0, sets_after_init);
}

// The Co-Simulation step comes from the trailing set values. After a first set gives 0.05, a
// second set with 0 in that place still reads 0.05, and the first fmi2DoStep uses 0.05.
TEST(ParameterValues, TrailingSettingsChangeTheStepOfACoSimulationFmu) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"), 1);
    s.run({"Initialize", "SetParams 3 2 0.05 3", "DeltaT", "SetParams 3 2 0 9", "DeltaT", "PART1 0 0 0", "PART2 0",
           "GetDiscY 0", "Terminate"});
    const auto dts = starting("DeltaT", s);
    ASSERT_EQ(2u, dts.size());
    EXPECT_EQ("DeltaT err=0 dt=0.050000000000000003", dts[0]);
    EXPECT_EQ(dts[0], dts[1]);
    bool stepped = false;
    // Any fmi2DoStep call that logs the 0.05 step satisfies the check; the loop does not stop at
    // it.
    for (auto& c : s.calls()) stepped = stepped || c == "fmi2DoStep(0, 0.050000000000000003, 1)";
    EXPECT_TRUE(stepped);
}

// TFMU_FAIL makes the test FMU fail a SetBoolean call while twelve values are applied; the step
// still reads 0.01, not the 0.5 in the set, and the binary stays mapped.
TEST(ParameterValues, FailedSetKeepsTheFmuLoadedAndTheSettings) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run({"Initialize", "SetParams 12 0.6 0.4 0.5 3 1 2 1.5 2.5 -4 7 0.5 2", "Exception", "DeltaT",
           "Mapped " + HostScenario::binary("tfmu_linear"), "Terminate"},
          {{"TFMU_FAIL", "fmi2SetBoolean:1:2"}});
    EXPECT_EQ("SetParams err=1", s.line("SetParams"));
    EXPECT_EQ(exc(with_hint("Set parameters failed during Set_Parameters")), s.line("EXC"));
    EXPECT_EQ("DeltaT err=0 dt=0.01", s.line("DeltaT"));
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 1", s.line("Mapped"));
}

// A failed parameter read is fatal: the buffer keeps its pre-filled 12345 in all ten places, the
// counts drop to zero and the binary is unmapped.
TEST(ParameterValues, FailedReadReleasesEverything) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    // PART2 read the real output once; the read of the parameters is next.
    s.run({"Initialize", "PART1 0.25", "PART2 0", "Params", "Exception", "Counts",
           "Mapped " + HostScenario::binary("tfmu_linear"), "Terminate"},
          {{"TFMU_FAIL", "fmi2GetReal:3:3"}});
    EXPECT_EQ("Params err=1 v=[12345 12345 12345 12345 12345 12345 12345 12345 12345 12345]", s.line("Params"));
    EXPECT_EQ(exc(with_hint("Failed to get parameters during Get_Parameters")), s.line("EXC"));
    EXPECT_EQ("Counts nx=0 nu=0 ny=0 np=0 ndisc=1 nsample=0 nzc=0", s.line("Counts"));
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 0", s.line("Mapped"));
}

}  // namespace
