// GSI_GetPartials through the solver host on the linear test FMU
// (A = [0 1; -2 -3], B = [0; 1], C = [1 0] for y and zero for the discrete
// outputs, D = [0.5; 0; 0; 0]) and on the Co-Simulation echo FMU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "host_scenario.h"

using importtest::HostScenario;
using importtest::exc;
using importtest::test_fmu;
using importtest::with_hint;

namespace {

// Parses the numbers between " name=[" and the next ']'. For name "m", from = at + 4 skips the
// blank, "m", '=' and '['. It returns an empty vector if the key is absent, and if there is no ']'
// it reads to the end of the line.
std::vector<double> bracket(const std::string& line, const std::string& name) {
    std::vector<double> v;
    const std::size_t at = line.find(" " + name + "=[");
    if (at == std::string::npos) return v;
    const std::size_t from = at + name.size() + 3;
    std::istringstream in(line.substr(from, line.find(']', from) - from));
    for (std::string w; in >> w;) v.push_back(std::stod(w));
    return v;
}

// Prints with 17 significant digits, the way the host echoes values: 0.9 becomes
// 0.90000000000000002, so strings compare bit for bit.
std::string text(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

const std::vector<std::string> kStart = {"Initialize", "PART1 0.25", "PART2 0"};

// Takes the script by value, puts Initialize, PART1 and PART2 before it and Exception and
// Terminate after it, so each partials call runs on an initialised FMU.
std::vector<std::string> with_start(std::vector<std::string> script) {
    script.insert(script.begin(), kStart.begin(), kStart.end());
    script.push_back("Exception");
    script.push_back("Terminate");
    return script;
}

std::vector<std::string> partial_lines(const HostScenario& s) {
    std::vector<std::string> out;
    for (auto& l : s.lines())
        if (l.rfind("Partials", 0) == 0) out.push_back(l);
    return out;
}

// Zero entries get an absolute tolerance of 1e-9; the others a relative 1e-6 that allows for
// finite-difference error. A size mismatch returns from this helper only, through ASSERT.
void expect_matrix(const std::vector<double>& expected, const std::vector<double>& got, const char* which) {
    ASSERT_EQ(expected.size(), got.size()) << which;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (expected[k] == 0.0) EXPECT_NEAR(0.0, got[k], 1e-9) << which << " " << k;
        else EXPECT_NEAR(expected[k], got[k], 1e-6 * std::fabs(expected[k])) << which << " " << k;
    }
}

// "Partials 0.1 A 1 …" passes time, matrix letter, recompute flag, u and x. Only the first call
// recomputes; the others read the stored matrices. A = [0 1; -2 -3] column-major is {0, -2, 1,
// -3}, and C is four rows by two columns.
TEST(Partials, LinearModelGivesItsFourMatricesColumnMajor) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    const std::string at = " u 0.9 x 1.2 -0.8";
    s.run(with_start({"Partials 0.1 A 1" + at, "Partials 0.1 B 0" + at, "Partials 0.1 C 0" + at,
                      "Partials 0.1 D 0" + at, "Partials 0.1 a 0" + at, "Partials 0.1 d 0" + at}));
    const auto l = partial_lines(s);
    ASSERT_EQ(6u, l.size()) << s.lines().size();
    for (auto& line : l) EXPECT_NE(std::string::npos, line.find(" err=0 ")) << line;
    expect_matrix({0, -2, 1, -3}, bracket(l[0], "m"), "A");
    expect_matrix({0, 1}, bracket(l[1], "m"), "B");
    expect_matrix({1, 0, 0, 0, 0, 0, 0, 0}, bracket(l[2], "m"), "C");
    expect_matrix({0.5, 0, 0, 0}, bracket(l[3], "m"), "D");
    // Lower-case a and d give the same stored matrices as A and D.
    EXPECT_EQ(bracket(l[0], "m"), bracket(l[4], "m"));
    EXPECT_EQ(bracket(l[3], "m"), bracket(l[5], "m"));
}

// The caller's x and u come back bit for bit; 6.1035143201577455e-05 is a
// value that v + h - h - h + h would miss in its last bit.
TEST(Partials, StatesAndInputsComeBackBitForBit) {
    // Each value goes through a fresh scenario as the input and both states; the echo must match
    // its 17-digit print exactly, so the host hands back the caller's values, not perturbed ones.
    const char* values[] = {"1.2", "-0.8", "6.1035143201577455e-05", "0.9", "1000", "-5"};
    for (const char* v : values) {
        HostScenario s;
        s.configure_fmu(test_fmu("me_linear"));
        const std::string at = std::string(" u ") + v + " x " + v + " " + v;
        s.run(with_start({"Partials 0.1 A 1" + at}));
        const std::string line = s.line("Partials");
        const std::string same = text(std::stod(v));
        EXPECT_NE(std::string::npos, line.find(" u=[" + same + "] x=[" + same + " " + same + "]")) << line;
    }
}

TEST(Partials, AFailedEvaluationRestoresTheEntryAndCopiesNothing) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    // The third derivative evaluation is the plus side of state 1: column 0
    // is done, state 1 was being perturbed.
    const std::string at = " u 0.9 x 1.2 -0.8";
    s.run(with_start({"Partials 0.1 A 1" + at, "Exception", "Partials 0.1 A 0" + at}),
          {{"TFMU_FAIL", "fmi2GetDerivatives:3:2"}});
    const auto l = partial_lines(s);
    ASSERT_EQ(2u, l.size());
    // m keeps its 12345 fill, so nothing is copied, and u and x show the caller's values, so the
    // perturbed entry was restored.
    EXPECT_EQ("Partials A err=1 m=[12345 12345 12345 12345] u=[0.90000000000000002] x=[1.2 -0.80000000000000004]",
              l[0]);
    EXPECT_EQ(exc(with_hint("Failed to get FMU state derivatives during Get_Y_DX")), s.line("EXC"));
    // Read without recomputing, the stored A holds the finished column 0 (0 and -2) and exact
    // zeros for the interrupted column 1.
    const auto a = bracket(l[1], "m");
    ASSERT_EQ(4u, a.size());
    EXPECT_NEAR(0.0, a[0], 1e-9);
    EXPECT_NEAR(-2.0, a[1], 2e-6);
    EXPECT_EQ(0.0, a[2]);
    EXPECT_EQ(0.0, a[3]);
}

// name becomes the test's suffix, fail is the TFMU_FAIL value, and text is the expected notice.
struct Failing {
    const char* name;
    const char* fail;
    std::string text;
};
class PartialsFailures : public ::testing::TestWithParam<Failing> {};

TEST_P(PartialsFailures, GiveTheirTextAndKeepTheFmuLoaded) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run(with_start({"Partials 0.1 B 1 u 0.9 x 1.2 -0.8", "Mapped " + HostScenario::binary("tfmu_linear")}),
          {{"TFMU_FAIL", GetParam().fail}});
    // Every failure leaves the two-slot B buffer filled with 12345 and the binary mapped.
    EXPECT_EQ("Partials B err=1 m=[12345 12345] u=[0.90000000000000002] x=[1.2 -0.80000000000000004]",
              s.line("Partials"));
    EXPECT_EQ(exc(GetParam().text), s.line("EXC"));
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 1", s.line("Mapped"));
}

// PART1 set four reals and PART2 set the time and read y once.
INSTANTIATE_TEST_SUITE_P(
    Table, PartialsFailures,
    ::testing::Values(Failing{"time", "fmi2SetTime:2:3", with_hint("Set time failed during GSI_GetPartials")},
                      Failing{"input", "fmi2SetReal:5:1", with_hint("Set inputs failed during Get_Y_DX")},
                      Failing{"states", "fmi2SetContinuousStates:2:3",
                              with_hint("Set continuous states failed during Get_Y_DX")},
                      Failing{"derivatives", "fmi2GetDerivatives:1:3",
                              with_hint("Failed to get FMU state derivatives during Get_Y_DX")},
                      Failing{"outputs", "fmi2GetBoolean:3:3", with_hint("Get outputs failed during Get_Y_DX")}),
    [](const ::testing::TestParamInfo<Failing>& i) { return std::string(i.param.name); });

// Step h = 1e-6 max(|v|, 1e-6): seen in the states the FMU is given.
TEST(Partials, StepFollowsTheMagnitudeOfTheEntry) {
    // From the formula: v = 0 gives h = 1e-12, 1000 gives 1e-3, and -5 gives 5e-6.
    struct Case {
        double v, h;
    } cases[] = {{0.0, 1e-12}, {1000.0, 1e-3}, {-5.0, 5e-6}};
    for (const Case& c : cases) {
        HostScenario s;
        s.configure_fmu(test_fmu("me_linear"));
        s.run(with_start({"Partials 0 A 1 u 0 x " + text(c.v) + " 1"}));
        std::vector<std::string> states;
        for (auto& call : s.calls())
            if (call.rfind("fmi2SetContinuousStates(", 0) == 0) states.push_back(call);
        ASSERT_EQ(6u, states.size());  // two per state and two for the input
        // substr(24) skips "fmi2SetContinuousStates(", the 24 characters before the first state;
        // calls 0 and 1 are the plus and minus sides of state 0.
        const double plus = std::stod(states[0].substr(24)), minus = std::stod(states[1].substr(24));
        // The tolerance is relative to h because v ± h rounds: at v = 1000 only a few digits of h
        // survive.
        EXPECT_NEAR(c.h, plus - c.v, c.h * 1e-3) << c.v;
        EXPECT_NEAR(c.h, c.v - minus, c.h * 1e-3) << c.v;
    }
}

// With no recompute before it, A copies zeros. Letters that name no matrix leave the one-slot
// 12345 buffer alone and still give err=0.
TEST(Partials, OtherLettersCopyNothingAndNoRecomputeCopiesZeros) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run(with_start({"Partials 0 A 0 u 0 x 1 0", "Partials 0 E 1 u 0 x 1 0", "Partials 0 7 0 u 0 x 1 0"}));
    const auto l = partial_lines(s);
    ASSERT_EQ(3u, l.size());
    EXPECT_EQ("Partials A err=0 m=[0 0 0 0] u=[0] x=[1 0]", l[0]);
    EXPECT_EQ("Partials E err=0 m=[12345] u=[0] x=[1 0]", l[1]);
    EXPECT_EQ("Partials 7 err=0 m=[12345] u=[0] x=[1 0]", l[2]);
}

TEST(Partials, CoSimulationGivesAZeroDAndNoA) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"), 1);
    s.run({"Initialize", "PART1 0 0 0", "PART2 0", "Partials 0 D 1 u 1 2 1", "Partials 0 A 1 u 1 2 1", "Terminate"});
    const auto l = partial_lines(s);
    ASSERT_EQ(2u, l.size());
    // A Co-Simulation FMU gives a D of 18 zeros and leaves the A buffer at 12345.
    EXPECT_EQ("Partials D err=0 m=[0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0] u=[1 2 1] x=[0]", l[0]);
    EXPECT_EQ("Partials A err=0 m=[12345] u=[1 2 1] x=[0]", l[1]);
    // rfind at 0 returns 0 only for a prefix match, so the check fails if any call is a derivative
    // evaluation.
    for (auto& c : s.calls()) EXPECT_NE(0u, c.rfind("fmi2GetDerivatives", 0)) << c;
}

}  // namespace
