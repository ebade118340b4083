// The simulation calls through the solver host: the linear Model Exchange
// FMU against its closed form with its state and time events, the event
// edges and the failures of each call, the Co-Simulation echo FMU with its
// sample history and extrapolation, and the calls with nothing loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include "host_scenario.h"

using importtest::HostScenario;
using importtest::exc;
using importtest::test_fmu;
using importtest::with_hint;

namespace {

const std::string kLowerHint = ", set the environment variable kovra_fmi_log to 1 to see the fmi log file.\n";

std::vector<double> numbers(const std::string& csv) {
    std::vector<double> v;
    std::istringstream in(csv);
    for (std::string f; std::getline(in, f, ',');) v.push_back(std::stod(f));
    return v;
}

// x0(t) of x0' = x1, x1' = -2 x0 - 3 x1 + u from x = (1, 0): eigenvalues -1 and -2.
double x0_closed(double t, double u) { return u / 2 + (2 - u) * std::exp(-t) + (u / 2 - 1) * std::exp(-2 * t); }
double x1_closed(double t, double u) { return -(2 - u) * std::exp(-t) - 2 * (u / 2 - 1) * std::exp(-2 * t); }

// The time where x0 falls through the level 0.5 (u = 0.25): e^-t is the
// smaller root of (u/2 - 1) z^2 + (2 - u) z + (u/2 - 0.5) = 0.
double crossing(double u) {
    const double a = u / 2 - 1, b = 2 - u, c = u / 2 - 0.5;
    const double z = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    return -std::log(z);
}

// The numbers of "name=[a b ...]" in a host line.
std::vector<double> bracket(const std::string& line, const std::string& name) {
    std::vector<double> v;
    const std::size_t at = line.find(name + "[");
    if (at == std::string::npos) return v;
    std::istringstream in(line.substr(at + name.size() + 1, line.find(']', at) - at - name.size() - 1));
    for (std::string w; in >> w;) v.push_back(std::stod(w));
    return v;
}

struct Row {
    double t, x0, x1, y, events, above, mode;
};

std::vector<Row> rows(const HostScenario& s, std::vector<double>* restarts) {
    std::vector<Row> out;
    for (const std::string& l : s.lines()) {
        if (l.rfind("RESTART ", 0) == 0) {
            restarts->push_back(std::stod(l.substr(8)));
            continue;
        }
        if (l.empty() || !(std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-')) continue;
        const auto v = numbers(l);
        if (v.size() != 7) continue;
        out.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    }
    return out;
}

TEST(SimulateModelExchange, LinearModelFollowsItsClosedFormWithEachEventOnce) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    const double u = 0.25, h = 0.01;
    auto r = s.simulate(2.0, h, {"u=0.25"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    std::vector<double> restarts;
    const auto run = rows(s, &restarts);
    ASSERT_GT(run.size(), 190u) << r.out;
    for (const Row& p : run) {
        EXPECT_NEAR(x0_closed(p.t, u), p.x0, 1e-8) << p.t;
        EXPECT_NEAR(x1_closed(p.t, u), p.x1, 1e-8) << p.t;
        EXPECT_NEAR(x0_closed(p.t, u) + 0.5 * u, p.y, 1e-8) << p.t;
    }
    // The counter counts discrete-state rounds: 1 from initialisation, then
    // the time event at 0.3, then the state event at the first accepted
    // point after the crossing.
    const double t_cross = crossing(u);
    double time_event = -1, state_event = -1;
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (run[i].events == run[i - 1].events) continue;
        EXPECT_EQ(run[i - 1].events + 1, run[i].events);
        (time_event < 0 ? time_event : state_event) = run[i].t;
    }
    EXPECT_EQ(1.0, run.front().events);
    EXPECT_EQ(3.0, run.back().events);
    EXPECT_NEAR(0.3, time_event, 1e-12);
    EXPECT_GT(state_event, t_cross);
    EXPECT_LT(state_event - h, t_cross + 1e-9);
    // The boolean output follows the level, the enumeration with it.
    EXPECT_EQ(1.0, run.front().above);
    EXPECT_EQ(0.0, run.back().above);
    EXPECT_EQ(2.0, run.front().mode);
    EXPECT_EQ(1.0, run.back().mode);
    // Restart after the initialisation and after each event with states.
    ASSERT_EQ(3u, restarts.size()) << r.out;
    EXPECT_EQ(0.0, restarts[0]);
    EXPECT_NEAR(0.3, restarts[1], 1e-12);
    EXPECT_EQ(state_event, restarts[2]);
}

const std::vector<std::string> kMeStart = {"Initialize", "PART1 0.25", "PART2 0"};

std::vector<std::string> with_start(std::vector<std::string> script) {
    script.insert(script.begin(), kMeStart.begin(), kMeStart.end());
    return script;
}

TEST(SimulateModelExchange, DeltaTFollowsTheNextEventTime) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    // Before the first GetY the step of the configuration; then the event
    // time less t; after the time event none (1e10).
    s.run(with_start({"DeltaT", "GetY 0.1 u 0.25 x 1 0", "DeltaT", "GetY 0.3 u 0.25 x 1 0", "DeltaT", "Terminate"}));
    std::vector<std::string> got;
    for (auto& l : s.lines())
        if (l.rfind("DeltaT", 0) == 0) got.push_back(l);
    const std::vector<std::string> expected = {"DeltaT err=0 dt=0.01", "DeltaT err=0 dt=0.19999999999999998",
                                               "DeltaT err=0 dt=10000000000"};
    EXPECT_EQ(expected, got) << s.lines().size();
}

// Indicator x0 - 0.5 with x0 given by the states: an event is a change of
// FMI's domain, z > 0 or z <= 0, so landing on 0 from above is one and
// leaving 0 downwards is none.
struct Edge {
    const char* name;
    double before, after;
    bool event;
};
class EventEdges : public ::testing::TestWithParam<Edge> {};

TEST_P(EventEdges, StateEventIsAChangeOfDomain) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    const Edge& e = GetParam();
    std::ostringstream a, b;
    a.precision(17), b.precision(17);
    a << "GetY 0.1 u 0.25 x " << 0.5 + e.before << " 0";
    b << "GetY 0.2 u 0.25 x " << 0.5 + e.after << " 0";
    s.run(with_start({a.str(), b.str(), "Terminate"}));
    // Only the second call counts: the first compares with initialisation's read.
    int entered = 0;
    bool second = false;
    for (auto& c : s.calls()) {
        second = second || c == "fmi2SetTime(0.20000000000000001)";
        entered += second && c == "fmi2EnterEventMode()";
    }
    EXPECT_EQ(e.event ? 1 : 0, entered);
}

INSTANTIATE_TEST_SUITE_P(Table, EventEdges,
                         ::testing::Values(Edge{"down", 0.5, -0.1, true}, Edge{"up", -0.1, 0.5, true},
                                           Edge{"to_zero", 0.5, 0.0, true}, Edge{"from_zero", 0.0, -0.1, false},
                                           Edge{"zero_to_up", 0.0, 0.5, true},
                                           Edge{"below_to_zero", -0.1, 0.0, false},
                                           Edge{"same_side", 0.5, 0.1, false}),
                         [](const ::testing::TestParamInfo<Edge>& i) { return std::string(i.param.name); });

// A run over a grid of states whose indicator falls through 0 once: the
// event comes at the call where it changes its domain, once, whether the
// grid meets 0 exactly (0.5 - 0.5) or steps over it.
struct Grid {
    const char* name;
    std::vector<double> x0;  // one GetY per value, at t = 0.01, 0.02, ...
    std::size_t event_at;    // the call (0-based) that takes the event
    bool meets_zero;         // the indicator is exactly 0.0 there
};
class IndicatorGrid : public ::testing::TestWithParam<Grid> {};

TEST_P(IndicatorGrid, RaisesTheEventOnceWhereTheDomainChanges) {
    const Grid& g = GetParam();
    ASSERT_EQ(g.meets_zero, g.x0[g.event_at] - 0.5 == 0.0);
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    std::vector<std::string> script, times;
    for (std::size_t k = 0; k < g.x0.size(); ++k) {
        std::ostringstream t, line, set_time;
        t.precision(17), line.precision(17), set_time.precision(17);
        t << 0.01 * double(k + 1);
        line << "GetY " << t.str() << " u 0.25 x " << g.x0[k] << " 0";
        script.push_back(line.str());
        set_time << "fmi2SetTime(" << 0.01 * double(k + 1) << ")";
        times.push_back(set_time.str());
    }
    script.push_back("Terminate");
    s.run(with_start(script));
    // The events by the call of GetY they came in.
    std::vector<std::size_t> events;
    std::size_t call = times.size();
    for (auto& c : s.calls()) {
        const auto at = std::find(times.begin(), times.end(), c);
        if (at != times.end()) call = std::size_t(at - times.begin());
        if (c == "fmi2EnterEventMode()" && call < times.size()) events.push_back(call);
    }
    EXPECT_EQ(std::vector<std::size_t>{g.event_at}, events);
}

INSTANTIATE_TEST_SUITE_P(Table, IndicatorGrid,
                         ::testing::Values(Grid{"lands_on_zero", {0.8, 0.7, 0.6, 0.5, 0.4, 0.3}, 3, true},
                                           Grid{"steps_over_zero", {0.85, 0.75, 0.65, 0.55, 0.45, 0.35}, 4, false}),
                         [](const ::testing::TestParamInfo<Grid>& i) { return std::string(i.param.name); });

// Time events within 1e-6 of the FMU's event time (0.3), strictly.
struct Near {
    const char* name;
    double t;
    bool event;
};
class TimeEvents : public ::testing::TestWithParam<Near> {};

TEST_P(TimeEvents, AreTakenStrictlyInsideTheWindow) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    std::ostringstream a;
    a.precision(17);
    a << "GetY " << GetParam().t << " u 0.25 x 1 0";
    s.run(with_start({a.str(), "Terminate"}));
    int entered = 0;
    for (auto& c : s.calls()) entered += c == "fmi2EnterEventMode()";
    EXPECT_EQ(GetParam().event ? 1 : 0, entered);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeEvents,
                         ::testing::Values(Near{"early", 0.3 - 0.9e-6, true}, Near{"late", 0.3 + 0.9e-6, true},
                                           Near{"exact", 0.3, true}, Near{"too_early", 0.3 - 1.1e-6, false},
                                           Near{"too_late", 0.3 + 1.1e-6, false}),
                         [](const ::testing::TestParamInfo<Near>& i) { return std::string(i.param.name); });

// Exactly 1e-6 from the event time is outside the window, on either side:
// event time 1e-6, so that the distances are exact in doubles.
TEST(SimulateModelExchange, ATimeEventExactlyTheWindowAwayIsNotTaken) {
    struct Case {
        const char* t;
        bool event;
    } cases[] = {{"2e-06", false}, {"0", false}, {"1.5e-06", true}};
    for (const Case& c : cases) {
        HostScenario s;
        s.configure_fmu(test_fmu("me_linear"));
        // level, event_time, d, gain, flag, choice, a.b[1], 2nd, Größe, the long name
        s.run({"Initialize", "SetParams 10 0.5 1e-06 0.5 3 1 2 1.5 2.5 -4 7", "PART1 0.25", "PART2 0",
               std::string("GetY ") + c.t + " u 0.25 x 1 0", "Terminate"});
        EXPECT_NE(std::string::npos, s.line("GetY").find(" err=0 ")) << s.line("GetY");
        const auto calls = s.calls();
        EXPECT_EQ(c.event ? 1 : 0, std::count(calls.begin(), calls.end(), "fmi2EnterEventMode()")) << c.t;
    }
}

TEST(SimulateModelExchange, EventIterationThatNeverSettlesEndsWithItsText) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    // Initialisation settles in one round; the event of GetY then never would.
    s.run(with_start({"GetY 0.3 u 0.25 x 1 0", "Exception", "Counts", "Terminate"}),
          {{"TFMU_DISCRETE_FOREVER_AFTER", "1"}});
    EXPECT_EQ("GetY t=0.29999999999999999 err=1 y=[12345 12345 12345 12345]", s.line("GetY"));
    EXPECT_EQ(exc(with_hint("Event Update failed during GetY")), s.line("EXC"));
    EXPECT_EQ("Counts nx=2 nu=1 ny=4 np=10 ndisc=3 nsample=0 nzc=0", s.line("Counts"));
    int rounds = 0;
    for (auto& c : s.calls()) rounds += c == "fmi2NewDiscreteStates()";
    EXPECT_EQ(1 + 10000, rounds);
}

// Each FMI call of GetX, GetDX and GetY failing in turn: its text, err 1,
// the FMU still loaded.
struct Failing {
    const char* name;
    const char* fail;  // TFMU_FAIL
    const char* call;  // script line
    const char* prefix;  // start of the host's line
    std::string text;
};
class SimulationFailures : public ::testing::TestWithParam<Failing> {};

TEST_P(SimulationFailures, GiveTheirTextAndKeepTheFmuLoaded) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    const Failing& f = GetParam();
    s.run(with_start({f.call, "Exception", "Mapped " + HostScenario::binary("tfmu_linear"), "Terminate"}),
          {{"TFMU_FAIL", f.fail}});
    EXPECT_NE(std::string::npos, s.line(f.prefix).find("err=1")) << s.line(f.prefix);
    EXPECT_EQ(exc(f.text), s.line("EXC"));
    EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 1", s.line("Mapped"));
}

// Call numbers count from the start: PART1 set three start values and the
// input by fmi2SetReal; PART2 made one fmi2SetTime, one
// fmi2GetEventIndicators, one fmi2EnterContinuousTimeMode and one
// fmi2NewDiscreteStates, and read the outputs (two by fmi2GetInteger).
INSTANTIATE_TEST_SUITE_P(
    Table, SimulationFailures,
    ::testing::Values(
        Failing{"getx", "fmi2GetContinuousStates:1:3", "GetX", "GetX",
                with_hint("Failed to get continuous states during GetX")},
        Failing{"dx_time", "fmi2SetTime:2:3", "GetDX 0.1 u 0.25 x 1 0", "GetDX",
                with_hint("Set time failed during GetDX")},
        Failing{"dx_input", "fmi2SetReal:5:1", "GetDX 0.1 u 0.25 x 1 0", "GetDX",
                with_hint("Set inputs failed during GetDX")},
        Failing{"dx_states", "fmi2SetContinuousStates:1:3", "GetDX 0.1 u 0.25 x 1 0", "GetDX",
                with_hint("Set continuous states failed during GetDX")},
        Failing{"dx_derivatives", "fmi2GetDerivatives:1:2", "GetDX 0.1 u 0.25 x 1 0", "GetDX",
                with_hint("Failed to get FMU state derivatives during GetDX")},
        Failing{"y_time", "fmi2SetTime:2:3", "GetY 0.1 u 0.25 x 1 0", "GetY",
                "set time failed during GetY" + kLowerHint},
        Failing{"y_input", "fmi2SetReal:5:3", "GetY 0.1 u 0.25 x 1 0", "GetY",
                "set inputs failed during GetY" + kLowerHint},
        Failing{"y_states", "fmi2SetContinuousStates:1:3", "GetY 0.1 u 0.25 x 1 0", "GetY",
                "set continuous states failed during GetY" + kLowerHint},
        Failing{"y_indicators", "fmi2GetEventIndicators:2:3", "GetY 0.1 u 0.25 x 1 0", "GetY",
                with_hint("Get Event Indicators failed during GetY")},
        Failing{"y_indicators_after", "fmi2GetEventIndicators:3:3", "GetY 0.3 u 0.25 x 1 0", "GetY",
                with_hint("Get Event Indicators failed during GetY")},
        Failing{"y_completed", "fmi2CompletedIntegratorStep:1:1", "GetY 0.1 u 0.25 x 1 0", "GetY",
                with_hint("Completed Integrator step failed during GetY")},
        Failing{"y_event_mode", "fmi2EnterEventMode:1:3", "GetY 0.3 u 0.25 x 1 0", "GetY",
                with_hint("Enter event mode failed during GetY")},
        Failing{"y_event_update", "fmi2NewDiscreteStates:2:3", "GetY 0.3 u 0.25 x 1 0", "GetY",
                with_hint("Event Update failed during GetY")},
        Failing{"y_continuous", "fmi2EnterContinuousTimeMode:2:3", "GetY 0.3 u 0.25 x 1 0", "GetY",
                with_hint("Enter continuous time mode failed during GetY")},
        Failing{"y_output", "fmi2GetInteger:3:3", "GetY 0.1 u 0.25 x 1 0", "GetY",
                "get outputs failed during GetY" + kLowerHint}),
    [](const ::testing::TestParamInfo<Failing>& i) { return std::string(i.param.name); });

TEST(SimulateModelExchange, TerminationAskedByTheFmuFailsGetY) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run(with_start({"GetY 0.3 u 0.25 x 1 0", "Exception", "Terminate"}), {{"TFMU_TERMINATE_AFTER", "1"}});
    EXPECT_EQ(exc(with_hint("Terminate Simulation event received from FMU during GetY")), s.line("EXC"));
}

TEST(SimulateModelExchange, OutputsBeforeAFailingOneAreWritten) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run(with_start({"GetY 0.1 u 0.25 x 1 0", "Terminate"}), {{"TFMU_FAIL", "fmi2GetBoolean:2:3"}});
    EXPECT_EQ("GetY t=0.10000000000000001 err=1 y=[1.125 1 12345 12345]", s.line("GetY"));
}

TEST(SimulateModelExchange, GetDiscYWithStatesLeavesYUntouched) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run(with_start({"GetDiscY 0.1 u 0.25 x 1 0", "Terminate"}));
    EXPECT_EQ("GetDiscY t=0.10000000000000001 err=0 y=[12345 12345 12345 12345]", s.line("GetDiscY"));
    // No FMU call between PART2's last read and the termination.
    auto calls = s.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("fmi2GetInteger(8)", calls[calls.size() - 3]);
}

// A Model Exchange FMU without states and outputs is updated by GetDiscY:
// the time to its next update is its event time when that comes within the
// communication step (0.01), else the step.
TEST(SimulateModelExchange, GetDiscYWithoutStatesAndOutputsTakesTheTimeEvent) {
    struct Case {
        const char* event_time;
        std::vector<std::string> expected;
    } cases[] = {{"0.3", {"DeltaT err=0 dt=0.01", "DeltaT err=0 dt=0.01"}},
                 {"0.004", {"DeltaT err=0 dt=0.0040000000000000001", "DeltaT err=0 dt=0.01"}}};
    for (const Case& c : cases) {
        HostScenario s;
        s.configure_fmu(test_fmu("me_clock"));
        s.run({"Initialize", std::string("SetParams 1 ") + c.event_time, "PART1 0.25", "PART2 0", "GetDiscY 0 u 0.25",
               "DeltaT", std::string("GetDiscY ") + c.event_time + " u 0.25", "DeltaT", "SensorTrigger",
               "Terminate"});
        std::vector<std::string> got;
        for (auto& l : s.lines())
            if (l.rfind("DeltaT", 0) == 0) got.push_back(l);
        EXPECT_EQ(c.expected, got) << c.event_time;
        EXPECT_EQ("GetDiscY t=0 err=0 y=[12345]", s.line("GetDiscY t=0 "));
        int entered = 0;
        for (auto& call : s.calls()) entered += call == "fmi2EnterEventMode()";
        EXPECT_EQ(1, entered) << c.event_time;
        EXPECT_EQ("SensorTrigger err=0 value=-1", s.line("SensorTrigger"));
    }
}

// GetDiscY's own texts on the Model Exchange FMU without states and outputs.
TEST(SimulateModelExchange, GetDiscYFailuresGiveTheSimulationTexts) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* at;
        std::string text;
    } cases[] = {
        {{{"TFMU_FAIL", "fmi2SetTime:2:3"}}, "0", with_hint("Set time failed during the simulation")},
        {{{"TFMU_FAIL", "fmi2SetReal:3:3"}}, "0", with_hint("Set inputs failed during simulation")},
        {{{"TFMU_FAIL", "fmi2CompletedIntegratorStep:1:3"}}, "0",
         with_hint("Completed Integrator step failed during the simulation")},
        {{{"TFMU_FAIL", "fmi2EnterEventMode:1:3"}}, "0.3", with_hint("Enter event mode failed during the simulation")},
        {{{"TFMU_FAIL", "fmi2NewDiscreteStates:2:3"}}, "0.3", with_hint("Event Update failed during the simulation")},
        {{{"TFMU_DISCRETE_FOREVER_AFTER", "1"}}, "0.3", with_hint("Event Update failed during the simulation")},
        {{{"TFMU_TERMINATE_AFTER", "1"}}, "0.3",
         with_hint("Terminate Simulation event received from FMU during the simulation")},
        {{{"TFMU_FAIL", "fmi2EnterContinuousTimeMode:2:3"}}, "0.3",
         with_hint("Enter continuous time mode failed during the simulation")},
    };
    for (const Case& c : cases) {
        HostScenario s;
        s.configure_fmu(test_fmu("me_clock"));
        s.run({"Initialize", "PART1 0.25", "PART2 0", std::string("GetDiscY ") + c.at + " u 0.25", "Exception",
               "Mapped " + HostScenario::binary("tfmu_linear"), "Terminate"},
              c.env);
        EXPECT_NE(std::string::npos, s.line("GetDiscY").find(" err=1 ")) << c.text;
        EXPECT_EQ(exc(c.text), s.line("EXC"));
        EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_linear") + " 1", s.line("Mapped")) << c.text;
    }
}

TEST(HostLoad, AMissingExportEndsTheHost) {
    HostScenario s;
    auto r = s.run({"Echo never"}, {}, importtest::tolv_standin_dir() / ("" KOVRA_TOLV_FILE));
    EXPECT_EQ(2, r.exit_code);
    EXPECT_EQ("MISSING GSI_CheckFMU", s.lines().front());
    EXPECT_EQ(35u, s.lines().size());
}

// tolv is found through the library path only: the plug-in carries no run
// path to the image it was linked against.
TEST(HostLoad, PlugInNeedsTolvOnTheLibraryPath) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows search also takes the system folders";
#endif
    HostScenario s;
    auto r = s.run({"Echo loaded"}, {{"LD_LIBRARY_PATH", ""}});
    EXPECT_EQ(2, r.exit_code);
    EXPECT_NE(std::string::npos, r.err.find("libtolv.so")) << r.err;
}

TEST(SimulateModelExchange, GetXAndGetDXOfACoSimulationFmuWriteOneZero) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"));
    s.run({"Initialize", "PART1 0 0 0", "PART2 0", "GetX", "GetDX 0", "Terminate"});
    EXPECT_EQ("GetX err=0 x=[0]", s.line("GetX"));
    EXPECT_EQ("GetDX t=0 err=0 xdot=[0]", s.line("GetDX"));
}

// ---- discrete inputs in Model Exchange

// The calls of the log between the first call that starts with `from` and
// the next one that starts with `to` (or the end).
std::vector<std::string> calls_between(const std::vector<std::string>& calls, const std::string& from,
                                       const std::string& to) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& c : calls) {
        if (!in && c.rfind(from, 0) == 0) in = true;
        else if (in && c.rfind(to, 0) == 0) break;
        if (in) out.push_back(c);
    }
    return out;
}

bool refused_any(const std::vector<std::string>& calls) {
    for (const std::string& c : calls)
        if (c.rfind("refused ", 0) == 0) return true;
    return false;
}

// A Feedthrough model as Model Exchange (outputs equal inputs; FMI's mode
// rules enforced), inputs from a table as fmusim takes them: each discrete
// input that changes is set in an event of its own, the outputs follow at
// once. Expected rows by hand: the table's values from each row's time on.
TEST(SimulateModelExchange, FeedthroughFollowsItsInputTableWithDiscreteInputsSetInEvents) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_feedthrough"));
    // Float64 continuous, Float64 discrete, Int32, Boolean, Enumeration.
    testmaster::writeFile(s.cwd() / "in.csv", "time,uc,ud,ui,ub,ue\n0,0.5,0,0,0,1\n0.5,1.5,2.5,3,1,2\n"
                                              "1.2,-1,0.25,-2,0,1\n");
    auto r = s.simulate(2.0, 0.25, {"input=" + testmaster::nativePath(s.cwd() / "in.csv")});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    struct Expected {
        double t;
        std::vector<double> y;
    };
    const std::vector<double> first = {0.5, 0, 0, 0, 1}, second = {1.5, 2.5, 3, 1, 2}, third = {-1, 0.25, -2, 0, 1};
    const std::vector<Expected> expected = {{0, first},     {0.25, first},  {0.5, second}, {0.75, second},
                                            {1, second},    {1.2, third},   {1.25, third}, {1.5, third},
                                            {1.75, third},  {2, third}};
    std::vector<std::vector<double>> got;
    for (const std::string& l : s.lines())
        if (!l.empty() && (std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-')) got.push_back(numbers(l));
    ASSERT_EQ(expected.size(), got.size()) << r.out;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(6u, got[k].size()) << k;
        EXPECT_NEAR(expected[k].t, got[k][0], 1e-12) << k;
        EXPECT_EQ(expected[k].y, std::vector<double>(got[k].begin() + 1, got[k].end())) << "t=" << got[k][0];
    }
    // Two input events; the discrete inputs only ever set in event mode.
    const auto calls = s.calls();
    EXPECT_FALSE(refused_any(calls)) << r.out;
    EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "fmi2EnterEventMode()"));
    const std::vector<std::string> at_half = {"fmi2EnterEventMode()",    "fmi2SetReal(3 = 2.5)",
                                              "fmi2SetInteger(1 = 3)",   "fmi2SetBoolean(1 = 1)",
                                              "fmi2SetInteger(3 = 2)",   "fmi2NewDiscreteStates()",
                                              "fmi2EnterContinuousTimeMode()"};
    const auto event = calls_between(calls, "fmi2EnterEventMode", "fmi2GetReal");
    EXPECT_EQ(at_half, event);
}

// GetDX sets a changed discrete input in an event too; the partials leave
// the discrete inputs alone (their columns zero); an unchanged discrete
// input makes no event.
TEST(SimulateModelExchange, GetDXAndPartialsRespectTheModesOfDiscreteInputs) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_feedthrough_state"));
    // x' = uc + ud.
    s.run({"Initialize", "PART1 0 0 0 0 1", "PART2 0", "Echo --", "GetDX 0.1 u 1 2 0 0 1 x 0.5", "Echo ++",
           "Partials 0.1 B 1 u 1 2 3 1 2 x 0.5", "Echo ==", "GetY 0.2 u 1 2 3 1 2 x 0.5",
           "GetY 0.3 u 1 2 3 1 2 x 0.5", "Terminate"});
    EXPECT_EQ("GetDX t=0.10000000000000001 err=0 xdot=[3]", s.line("GetDX"));
    const auto b = bracket(s.line("Partials"), "m=");
    ASSERT_EQ(5u, b.size()) << s.line("Partials");
    EXPECT_NEAR(1.0, b[0], 1e-6);
    EXPECT_EQ(std::vector<double>({0, 0, 0, 0}), std::vector<double>(b.begin() + 1, b.end()));
    EXPECT_EQ("GetY t=0.20000000000000001 err=0 y=[1 2 3 1 2]", s.line("GetY t=0.2"));
    EXPECT_EQ("GetY t=0.29999999999999999 err=0 y=[1 2 3 1 2]", s.line("GetY t=0.29"));
    const auto calls = s.calls();
    EXPECT_FALSE(refused_any(calls));
    const std::vector<std::string> dx = {"fmi2SetTime(0.10000000000000001)", "fmi2SetReal(1 = 1)",
                                         "fmi2EnterEventMode()",             "fmi2SetReal(3 = 2)",
                                         "fmi2NewDiscreteStates()",          "fmi2EnterContinuousTimeMode()",
                                         "fmi2SetContinuousStates(0.5)",     "fmi2GetDerivatives(1)"};
    EXPECT_EQ(dx, calls_between(calls, "fmi2SetTime(0.1", "fmi2SetTime(0.1"));
    // The partials (from their own time setting on) set the continuous input only.
    auto partials = std::find(calls.begin(), calls.end(), "fmi2SetTime(0.10000000000000001)");
    ASSERT_NE(calls.end(), partials);
    partials = std::find(partials + 1, calls.end(), "fmi2SetTime(0.10000000000000001)");
    const auto end = std::find(partials, calls.end(), "fmi2SetTime(0.20000000000000001)");
    ASSERT_NE(calls.end(), end);
    int continuous = 0;
    for (auto c = partials; c != end; ++c) {
        EXPECT_TRUE(c->rfind("fmi2SetInteger", 0) != 0 && c->rfind("fmi2SetBoolean", 0) != 0 &&
                    c->rfind("fmi2SetReal(3 ", 0) != 0 && *c != "fmi2EnterEventMode()")
            << *c;
        continuous += c->rfind("fmi2SetReal(1 ", 0) == 0;
    }
    EXPECT_EQ(4, continuous);  // x and uc, each perturbed up and down
    // One event for GetDX's discrete input, one for GetY's; none for the repeat.
    EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "fmi2EnterEventMode()"));
}

// ---- Co-Simulation

// Echo outputs: yr, yi, yb mirror the inputs; t_end and t_end^2 of the last
// step; a step counter.
TEST(SimulateCoSimulation, SampleHistoryAndExtrapolationOfOrderTwo) {
    HostScenario s;
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("cs_echo"));
    f.kind = 1;
    f.order = 2;
    s.configure(f);
    s.run({"Initialize", "PART1 0 0 0", "PART2 0", "GetY 0.005", "GetDiscY 0 u 1.5 2.5 0.99", "GetY 0.005",
           "GetDiscY 0.01 u -2.5 -2.5 7.5", "GetY 0.015", "GetDiscY 0.02 u 0 0 1", "GetY 0.025", "GetY 0.02",
           "Terminate"});
    std::vector<std::string> got;
    for (auto& l : s.lines())
        if (l.rfind("Get", 0) == 0) got.push_back(l);
    const std::vector<std::string> expected = {
        // one sample: the initial outputs
        "GetY t=0.0050000000000000001 err=0 y=[0 0 0 0 0 0]",
        "GetDiscY t=0 err=0 y=[1.5 3 0 0.01 0.0001 1]",
        // two samples with the same time: held
        "GetY t=0.0050000000000000001 err=0 y=[1.5 3 0 0.01 0.0001 1]",
        "GetDiscY t=0.01 err=0 y=[-2.5 -3 1 0.02 0.00040000000000000002 2]",
        // the two older samples share a time: linear
        "GetY t=0.014999999999999999 err=0 y=[-4.5 -3 1 0.025000000000000001 0.00055000000000000003 2]",
        "GetDiscY t=0.02 err=0 y=[0 0 1 0.029999999999999999 0.00089999999999999998 3]",
        // three samples: quadratic (yr through 1.5, -2.5, 0: 3.6875); t_end
        // and t_end^2 are tau + h and its square to rounding
        "GetY t=0.025000000000000001 err=0 y=[3.6875000000000009 0 1 0.034999999999999996 0.0012250000000000002 3]",
        // at the newest stamp exactly the newest values
        "GetY t=0.02 err=0 y=[0 0 1 0.029999999999999999 0.00089999999999999998 3]"};
    EXPECT_EQ(expected, got);
    const std::vector<std::string> steps = {"fmi2DoStep(0, 0.01, 1)", "fmi2DoStep(0.01, 0.01, 1)",
                                            "fmi2DoStep(0.02, 0.01, 1)"};
    std::vector<std::string> done;
    for (auto& c : s.calls())
        if (c.rfind("fmi2DoStep", 0) == 0) done.push_back(c);
    EXPECT_EQ(steps, done);
}

// GetY at tau between the steps of the echo FMU (step h = 0.01): t_end is
// linear in time, so orders 1-3 give tau + h; order 2 gives (tau + h)^2 for
// t_end^2; order 0 holds the newest sample.
class Orders : public ::testing::TestWithParam<int> {};

TEST_P(Orders, ExtrapolateTheEchoOutputsBetweenSteps) {
    HostScenario s;
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("cs_echo"));
    f.kind = 1;
    f.order = GetParam();
    s.configure(f);
    std::vector<std::string> script = {"Initialize", "PART1 0 0 0", "PART2 0"};
    for (int k = 0; k < 5; ++k) {
        std::ostringstream step;
        step.precision(17);
        step << "GetDiscY " << k * 0.01;
        script.push_back(step.str());
    }
    script.push_back("GetY 0.047");
    script.push_back("Terminate");
    s.run(script);
    const auto values = bracket(s.line("GetY"), "y=");
    ASSERT_EQ(6u, values.size());
    const double tau = 0.047, h = 0.01;
    if (GetParam() == 0) {
        EXPECT_DOUBLE_EQ(0.05, values[3]);
        EXPECT_DOUBLE_EQ(0.05 * 0.05, values[4]);
    } else {
        EXPECT_NEAR(tau + h, values[3], 1e-12);
    }
    if (GetParam() == 2) {
        EXPECT_NEAR((tau + h) * (tau + h), values[4], 1e-12);
    }
    EXPECT_EQ(5.0, values[5]);  // the counter is never extrapolated
}

INSTANTIATE_TEST_SUITE_P(Table, Orders, ::testing::Values(0, 1, 2, 3));

TEST(SimulateCoSimulation, FailedStepAndInputsGiveTheirTexts) {
    struct Case {
        const char* fail;
        std::string text;
    } cases[] = {{"fmi2DoStep:1:2", with_hint("DoStep failed during the simulation")},
                 {"fmi2SetInteger:3:3", with_hint("Set inputs failed during simulation")},
                 {"fmi2GetReal:4:3", with_hint("Get outputs failed during the simulation")}};
    for (const Case& c : cases) {
        HostScenario s;
        s.configure_fmu(test_fmu("cs_echo"), 1);
        s.run({"Initialize", "PART1 0 0 0", "PART2 0", "GetDiscY 0", "Exception",
               "Mapped " + HostScenario::binary("tfmu_echo"), "Terminate"},
              {{"TFMU_FAIL", c.fail}});
        EXPECT_NE(std::string::npos, s.line("GetDiscY").find("err=1")) << c.fail;
        EXPECT_EQ(exc(c.text), s.line("EXC")) << c.fail;
        EXPECT_EQ("Mapped " + HostScenario::binary("tfmu_echo") + " 1", s.line("Mapped")) << c.fail;
    }
}

TEST(SimulateCoSimulation, DeltaTIsTheCommunicationStep) {
    HostScenario s;
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(test_fmu("cs_echo"));
    f.kind = 1;
    f.step = 0.025;
    s.configure(f);
    s.run({"DeltaT", "Initialize", "PART1 0 0 0", "PART2 0", "DeltaT", "Terminate"});
    std::vector<std::string> got;
    for (auto& l : s.lines())
        if (l.rfind("DeltaT", 0) == 0) got.push_back(l);
    const std::vector<std::string> expected = {"DeltaT err=0 dt=0.01", "DeltaT err=0 dt=0.025000000000000001"};
    EXPECT_EQ(expected, got);
}

TEST(SimulateCoSimulation, SimulateModeStepsOncePerCommunicationPoint) {
    HostScenario s;
    s.configure_fmu(test_fmu("cs_echo"), 1);
    auto r = s.simulate(0.05, 0.01, {"u=0.5,2.4,1"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int steps = 0;
    for (auto& c : s.calls()) steps += c.rfind("fmi2DoStep", 0) == 0;
    EXPECT_EQ(5, steps);
    EXPECT_EQ("0.050000000000000003,0.5,2,1,0.050000000000000003,0.0025000000000000005,5", s.lines().back());
}

// ---- nothing loaded

TEST(NothingLoaded, SimulationCallsReportItAndTouchNothing) {
    HostScenario s;
    s.configure_fmu(test_fmu("me_linear"));
    s.run({"GetX", "Exception", "GetDX 0", "GetY 0", "GetDiscY 0", "Partials 0 A 1", "Exception", "DeltaT"});
    const std::vector<std::string> expected = {
        "GetX err=1 x=[12345]",          "EXC sev=2 \"No FMU is loaded.\\n\"",
        "GetDX t=0 err=1 xdot=[12345]",  "GetY t=0 err=1 y=[12345]",
        "GetDiscY t=0 err=1 y=[12345]",  "Partials A err=1 m=[12345] u=[0] x=[0]",
        "EXC sev=2 \"No FMU is loaded.\\n\"", "DeltaT err=0 dt=0.01"};
    EXPECT_EQ(expected, s.lines());
}

}  // namespace
