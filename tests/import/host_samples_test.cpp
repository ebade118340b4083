// The built sample FMUs run through the plug-in by the solver host's
// simulate mode: their outputs are bit for bit those of the same FMI calls
// made directly on the unpacked binary, and they reach the saturated levels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "fmi2Functions.h"
#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::HostScenario;

namespace {

// One built sample FMU: the value references of its output and two inputs, and the output it must
// show at given times.
struct Sample {
    const char* id;
    bool needs_lag_off;   // vr 23 = 0: the lag term diverges with its start value
    unsigned output, input1, input2;
    // Each time is checked at row lround(time / h), so it must not exceed the run's t_end of 12.
    std::vector<std::pair<double, double>> levels;  // time, saturated output
};

// The first two samples share value references and need vr 23 cleared; the third uses others and
// leaves vr 23 alone.
const Sample kSamples[] = {
    {"Sorvel_ondesign", true, 11, 12, 13, {{2.0, 800}, {10.0, 800}}},
    {"Command_Sorvel", true, 11, 12, 13, {{2.0, 560}, {5.0, 880}, {10.0, 1120}, {12.0, 960}}},
    {"Sorvel", false, 8, 9, 10, {{2.0, 800}, {4.0, 550}}},
};

// fmi2CallbackFunctions needs a logger; this one drops every message.
void silent_logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

// The FMI calls the plug-in makes, straight on the binary: start values of
// the inputs, vr 23 when asked, the inputs, initialisation, then one step
// per communication point, reading the output after each.
std::vector<double> direct(const fs::path& dir, const Sample& sm, double t_end, double h) {
    std::ifstream in(dir / "modelDescription.xml");
    std::stringstream xml;
    xml << in.rdbuf();
    std::smatch m;
    const std::string text = xml.str();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(std::regex_search(text, m, std::regex("guid=\"([^\"]+)\"")));
    const std::string guid = m[1];
    // The binary is binaries/<platform>/<id><suffix> inside the unpacked folder.
    testmaster::Library lib(dir / "binaries" / KOVRA_FMU_PLATFORM / (std::string(sm.id) + KOVRA_LIB_SUFFIX));
    EXPECT_TRUE(lib.loaded()) << lib.error();
    // An empty result makes the caller's size assertion fail instead of a crash.
    if (!lib.loaded()) return {};
    auto instantiate = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate");
    auto setup = lib.function<fmi2SetupExperimentTYPE>("fmi2SetupExperiment");
    auto set_real = lib.function<fmi2SetRealTYPE>("fmi2SetReal");
    auto get_real = lib.function<fmi2GetRealTYPE>("fmi2GetReal");
    auto enter = lib.function<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode");
    auto exit_init = lib.function<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode");
    auto step = lib.function<fmi2DoStepTYPE>("fmi2DoStep");
    auto terminate = lib.function<fmi2TerminateTYPE>("fmi2Terminate");
    auto free_instance = lib.function<fmi2FreeInstanceTYPE>("fmi2FreeInstance");
    fmi2CallbackFunctions cb{silent_logger, std::calloc, std::free, nullptr, nullptr};
    // Instance not visible and logging off. The resource location is not read by the comparison.
    fmi2Component c = instantiate("sample", fmi2CoSimulation, guid.c_str(), "file:///x/resources", &cb, 0, 0);
    EXPECT_NE(nullptr, c);
    if (!c) return {};
    const double zero = 0.0;
    std::vector<double> out;
    // stopTimeDefined is 0, so the 10.0 does not bind and steps up to 12 are allowed. The
    // tolerance 1e-4 is defined.
    EXPECT_EQ(fmi2OK, setup(c, 1, 1e-4, 0.0, 0, 10.0));
    // vr 23 is set before the inputs and before initialisation mode, as the direct counterpart of
    // the p0=0 option the test passes to the host.
    if (sm.needs_lag_off) {
        const fmi2ValueReference vr = 23;
        EXPECT_EQ(fmi2OK, set_real(c, &vr, 1, &zero));
    }
    for (fmi2ValueReference vr : {sm.input1, sm.input2}) EXPECT_EQ(fmi2OK, set_real(c, &vr, 1, &zero));
    EXPECT_EQ(fmi2OK, enter(c));
    EXPECT_EQ(fmi2OK, exit_init(c));
    double y = 0.0;
    // The first value is read right after initialisation at t = 0, so out holds n + 1 values.
    get_real(c, &sm.output, 1, &y);
    out.push_back(y);
    // lround absorbs division error: 12.0 / 0.01 may come out just below 1200, and truncation
    // would lose a step.
    const long n = std::lround(t_end / h);
    for (long k = 0; k < n; ++k) {
        // The current time is k * h, not a running sum, so it does not drift. fmi2True promises no
        // state rollback before this point.
        EXPECT_EQ(fmi2OK, step(c, double(k) * h, h, fmi2True)) << k;
        get_real(c, &sm.output, 1, &y);
        out.push_back(y);
    }
    terminate(c);
    free_instance(c);
    return out;
}

// Parameterised over kSamples, with one test per sample.
class SamplesThroughThePlugIn : public ::testing::TestWithParam<Sample> {};

TEST_P(SamplesThroughThePlugIn, MatchTheDirectCallsBitForBitAndReachTheirLevels) {
    const Sample& sm = GetParam();
    HostScenario s;
    // Kind 1 and the name "sample" put the unpack in fmu/sample under cwd(), which the direct run
    // loads afterwards.
    s.configure_fmu(importtest::sample_fmu(sm.id), 1, "sample");
    const double t_end = 12.0, h = 0.01;
    // Both inputs zero, as in direct().
    std::vector<std::string> options = {"u=0,0"};
    if (sm.needs_lag_off) options.push_back("p0=0");
    auto r = s.simulate(t_end, h, options);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    std::vector<std::pair<double, double>> rows;
    // Only lines starting with a digit are data rows: a time before the first comma and the output
    // after it. stod stops at any further comma.
    for (auto& l : s.lines()) {
        if (l.empty() || !std::isdigit(static_cast<unsigned char>(l[0]))) continue;
        const std::size_t comma = l.find(',');
        rows.emplace_back(std::stod(l.substr(0, comma)), std::stod(l.substr(comma + 1)));
    }
    // The direct run uses the binary the plug-in unpacked, so both runs use the same binary.
    const auto expected = direct(s.cwd() / "fmu" / "sample", sm, t_end, h);
    ASSERT_EQ(expected.size(), rows.size());
    // Exact equality of doubles: the host's printed output must match the direct calls bit for
    // bit.
    for (std::size_t k = 0; k < rows.size(); ++k) ASSERT_EQ(expected[k], rows[k].second) << "t = " << rows[k].first;
    for (auto& level : sm.levels) {
        // For example, the level at 2.0 with h = 0.01 is row 200.
        const std::size_t k = std::size_t(std::lround(level.first / h));
        EXPECT_EQ(level.second, rows[k].second) << "t = " << level.first;
    }
}

// Test names are the sample ids.
INSTANTIATE_TEST_SUITE_P(Built, SamplesThroughThePlugIn, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& i) { return std::string(i.param.id); });

}  // namespace
