// fmi2ExitInitializationMode on the fake solver link: the general parameters,
// the environment, the installation directory, SimWB, the plant start-up and
// every failure, each scenario in a process of its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "exit_init_fixture.h"
#include "fmu2_modelInfo.h"
#include "simwb_path.h"
#include "slave_state.h"

using namespace slavetest;
using testmaster::nativePath;
using testmaster::setEnv;
using testmaster::writeFile;

namespace {

// Call log of the fake for a start that goes no further: plant start, initial conditions, first
// outputs at time 0, one update. It is the whole sequence when the scale is 1 and no warm-up is
// asked for.
const char kRunPrefix[] = "KEI_Initialize\nKEI_InitializeConditions\nKEI_Outputs@0\nKEI_Update\n";

// Maps a missing variable to "<unset>", so an unset variable and one set to an empty text give
// different results.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

// ---------------------------------------------------------------------------
// General parameters: slot values set by the master become the settings.

struct ParameterCase {
    // Becomes the test name through the name generator of the instantiation, so it may hold only
    // characters a test name allows.
    const char* name;
    // Applied to the default model text before instantiation. Same leaves the text unchanged.
    std::function<std::string(const std::string&)> edit;  // of the default model
    // Runs after instantiation and before Exit(). It gets the base fixture and casts it to reach
    // the setters that GeneralParameters makes public.
    std::function<void(ExitInitTest&)> set;
    // Runs only after Exit() returned fmi2OK, and reads the slave's globals and the fake's record
    // of the start-up.
    std::function<void()> check;                          // the settings afterwards
    // Compared whole and in order with the WARNING reports. Each text must also appear on standard
    // error, followed by a newline.
    std::vector<std::string> warnings;                    // in order
    // Each must be among the INFO reports. Other INFO reports may be there as well.
    std::vector<std::string> infos;                       // among the INFO reports
    // No report may contain any of these names in double quotes.
    std::vector<std::string> unmentioned = {};            // parameters no report names
};

// gtest prints the case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const ParameterCase& p, std::ostream* os) { *os << p.name; }

// Edit of the model that keeps it as it is.
std::string Same(const std::string& doc) { return doc; }

// The using-declarations make the protected setters public. The table's lambdas live outside the
// class and call them after a static_cast, which is valid because BecomeTheSettings always passes
// an instance of this class.
class GeneralParameters : public ExitInitTest, public ::testing::WithParamInterface<ParameterCase> {
public:
    using ExitInitTest::SetBoolean;
    using ExitInitTest::SetInteger;
};

// The extrapolation warning shows up whenever the scale stays 1 and the declared extrapolation
// order is not 0. Removing that parameter, as in UndeclaredIntegersKeepTheDefaults, drops the
// warning.
const ParameterCase kParameterCases[] = {
    {"OutputRateZeroKeepsTheDefault", Same, [](ExitInitTest& t) { static_cast<GeneralParameters&>(t).SetInteger(vr::kOutputRate, 0); },
     [] {
         // 0 is out of range, so the declared start value 2 is used, and the warning names both
         // values.
         EXPECT_EQ(g_settings.fmu_output_rate, 2);
         EXPECT_EQ(g_settings.output_counter, 1);  // as the process left it
     },
     {"Invalid value 0 found for parameter \"output_rate\". Using default value 2 instead.",
      "Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {}},
    {"ValidValuesAreTakenAndReported", Same,
     [](ExitInitTest& t) {
         // The downcast is valid because the test passes *this of a GeneralParameters.
         auto& g = static_cast<GeneralParameters&>(t);
         g.SetInteger(vr::kOutputRate, 5);
         // Mode 3 is accepted here because the solver selection keeps its start value 2. With
         // selection 1 the same mode is fatal, as DirectModeNeedsTheCxxSolver shows.
         g.SetInteger(vr::kMode, 3);
         // Even with the scale set explicitly to 1, the default extrapolation order 1 still draws
         // the extrapolation warning.
         g.SetInteger(vr::kScale, 1);
     },
     [] {
         // The output counter starts at the output rate, here 5.
         EXPECT_EQ(g_settings.fmu_output_rate, 5);
         EXPECT_EQ(g_settings.output_counter, 5);
         EXPECT_EQ(g_settings.communication_mode, 3);
         // Never set by the master, yet still reported with "Using value 2".
         EXPECT_EQ(g_settings.solver_selection, 2);
     },
     {"Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {"Using value 5 for parameter \"output_rate\".", "Using value 2 for parameter \"solver_selection\".",
      "Using value 3 for parameter \"communication_mode\".", "Using value 1 for parameter \"communication_scale\".",
      "Using value 1 for parameter \"initial_static_analysis\".",
      "Using value 0 for parameter \"initial_warmup_analysis\"."}},
    {"InvalidSelectionAndModeKeepTheirValues", Same,
     [](ExitInitTest& t) {
         auto& g = static_cast<GeneralParameters&>(t);
         // 3 is outside the accepted range and falls back to the start value 2.
         g.SetInteger(vr::kSolverSelection, 3);
         // Mode 0 is refused as well. Both warnings come before the extrapolation warning.
         g.SetInteger(vr::kMode, 0);
     },
     [] {
         // Each setting holds its start value after the refusal.
         EXPECT_EQ(g_settings.solver_selection, 2);
         // The fallback for the mode is 1.
         EXPECT_EQ(g_settings.communication_mode, 1);
     },
     {"Invalid value 3 found for parameter \"solver_selection\". Using default value 2 instead.",
      "Invalid value 0 found for parameter \"communication_mode\". Using default value 1 instead.",
      "Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {}},
    {"UnchangedInterpolationOrderIsOneAboveScaleOne",
     [](const std::string& d) { return Edit(d, R"(name="input_interpolation_order" description="" value="0")", R"(name="input_interpolation_order" description="" value="2")"); },
     [](ExitInitTest& t) { static_cast<GeneralParameters&>(t).SetInteger(vr::kScale, 4); },
     [] {
         // The communication counter starts at the scale, 4 here.
         EXPECT_EQ(g_settings.communication_scale, 4);
         EXPECT_EQ(g_settings.communication_counter, 4);
         // The model declares a start value of 2, but the master never set the slot. Above scale 1
         // an unset order becomes 1.
         EXPECT_EQ(g_settings.input_interp_order, 1);
         // The extrapolation order keeps its declared 1, and no warning comes because the scale is
         // above 1.
         EXPECT_EQ(g_settings.output_extrap_order, 1);
     },
     {}, {"Using value 1 for parameter \"input_interpolation_order\"."}},
    {"ChangedInterpolationOrderStaysAboveScaleOne", Same,
     [](ExitInitTest& t) {
         auto& g = static_cast<GeneralParameters&>(t);
         // A scale above 1 brings the interpolation rules into play.
         g.SetInteger(vr::kScale, 4);
         // Set explicitly to 2, so the order stays 2.
         g.SetInteger(vr::kInterpolation, 2);
     },
     [] { EXPECT_EQ(g_settings.input_interp_order, 2); }, {}, {"Using value 2 for parameter \"input_interpolation_order\"."}},
    // An order the master sets counts as set whatever its value, also its
    // start value: the master asked for exactly that order.
    {"InterpolationOrderSetToItsStartValueIsTakenAboveScaleOne", Same,
     [](ExitInitTest& t) {
         // The scale is above 1, so an order left unset would become 1.
         auto& g = static_cast<GeneralParameters&>(t);
         g.SetInteger(vr::kScale, 4);
         // The value equals the declared start value of 0, but the explicit set makes it count.
         g.SetInteger(vr::kInterpolation, 0);
     },
     [] {
         // The setting holds 0 and not 1.
         EXPECT_EQ(g_settings.input_interp_order, 0);
         // The same 0 reaches KEI_Initialize as its interpolation argument.
         EXPECT_EQ(fakekei::LastStartUp().inputInterpolationOrder, 0);
     },
     {}, {"Using value 0 for parameter \"input_interpolation_order\"."}},
    {"ExtrapolationOrderSetToItsStartValueIsTakenAboveScaleOne",
     [](const std::string& d) { return Edit(d, R"(name="output_extrapolation_order" description="" value="1")", R"(name="output_extrapolation_order" description="" value="0")"); },
     [](ExitInitTest& t) {
         // Same rule for extrapolation, with the model's start value edited to 0 before the set.
         auto& g = static_cast<GeneralParameters&>(t);
         g.SetInteger(vr::kScale, 3);
         // The set marks the order as given by the master, so 0 stays.
         g.SetInteger(vr::kExtrapolation, 0);
     },
     [] { EXPECT_EQ(g_settings.output_extrap_order, 0); },
     {}, {"Using value 0 for parameter \"output_extrapolation_order\"."}},
    {"NegativeExtrapolationOrderIsOneAboveScaleOne", Same,
     [](ExitInitTest& t) {
         // Scale 3 is above 1, so only the validity of the value matters here.
         auto& g = static_cast<GeneralParameters&>(t);
         g.SetInteger(vr::kScale, 3);
         // Negative orders are refused, with default 1 and a warning.
         g.SetInteger(vr::kExtrapolation, -1);
     },
     [] { EXPECT_EQ(g_settings.output_extrap_order, 1); },
     {"Invalid value -1 found for parameter \"output_extrapolation_order\". Using default value 1 instead."}, {}},
    {"InvalidOrderAtScaleOneKeepsItsValue", Same,
     [](ExitInitTest& t) { static_cast<GeneralParameters&>(t).SetInteger(vr::kInterpolation, 4); },
     [] { EXPECT_EQ(g_settings.input_interp_order, 0); },
     {"Invalid value 4 found for parameter \"input_interpolation_order\". Using default value 0 instead.",
      "Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {}},
    {"ExtrapolationAtScaleOneIsStoredWithAWarning", Same,
     [](ExitInitTest& t) { static_cast<GeneralParameters&>(t).SetInteger(vr::kExtrapolation, 2); },
     [] { EXPECT_EQ(g_settings.output_extrap_order, 2); },
     {"Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {"Using value 2 for parameter \"output_extrapolation_order\"."}},
    {"ThreadCountSetByTheMasterReachesTheEnvironment", Same,
     [](ExitInitTest& t) { static_cast<GeneralParameters&>(t).SetInteger(vr::kThreadCount, 4); },
     [] {
         // A thread count other than the default is exported to the solver's environment as text.
         EXPECT_EQ(Env("OZR_KOVRA_FORCE_NTHREAD"), "4");
         // The slave records that it set the variable itself.
         EXPECT_EQ(g_setLocally.env_force_nthread_set_locally, 1u);
     },
     {"Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {"Using value \"4\" for parameter \"solver_thread_count\"."}},
    {"ThreadCountLeftAtItsDefaultSetsNothing", Same, [](ExitInitTest&) {},
     [] {
         // Left at 1, the count exports nothing, although the "Using value" report still names
         // "1".
         EXPECT_EQ(Env("OZR_KOVRA_FORCE_NTHREAD"), "<unset>");
         // Nothing is recorded as set locally.
         EXPECT_EQ(g_setLocally.env_force_nthread_set_locally, 0u);
     },
     {"Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {"Using value \"1\" for parameter \"solver_thread_count\"."}},
    {"ThreadCountBelowOneWarns", Same,
     [](ExitInitTest& t) { static_cast<GeneralParameters&>(t).SetInteger(vr::kThreadCount, 0); },
     [] { EXPECT_EQ(Env("OZR_KOVRA_FORCE_NTHREAD"), "<unset>"); },
     {"Invalid value 0 found for parameter \"solver_thread_count\". Using default value set in the model instead.",
      "Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {}},
    // Undeclared general parameters name no slot: nothing is read, the
    // setting keeps its default, nothing is reported about them.
    {"UndeclaredIntegersKeepTheDefaults",
     [](const std::string& d) {
         // With output_rate undeclared, the rate becomes 1, not the 2 the declaration would have
         // given.
         std::string doc = Edit(d, R"(<Param datatype="integer" vr="0" name="output_rate" description="results every n-th step" value="2"/>)", "");
         // With the extrapolation order undeclared, the order is 0, so the case expects no
         // extrapolation warning.
         doc = Edit(doc, R"(<Param datatype="integer" vr="5" name="output_extrapolation_order" description="" value="1"/>)", "");
         // The thread-count declaration goes too, so it is neither reported nor exported.
         return Edit(doc, R"(<Param datatype="integer" vr="7" name="solver_thread_count" description="" value="1"/>)", "");
     },
     [](ExitInitTest&) {},
     [] {
         // The fallback for an undeclared output rate is 1.
         EXPECT_EQ(g_settings.fmu_output_rate, 1);
         // The fallback for an undeclared extrapolation order is 0.
         EXPECT_EQ(g_settings.output_extrap_order, 0);
     },
     {}, {}, {"output_rate", "output_extrapolation_order", "solver_thread_count"}},
    {"UndeclaredBooleansAreOff",
     [](const std::string& d) {
         // The default model declares static analysis as true, and this edit removes that
         // declaration.
         std::string doc = Edit(d, R"(<Param datatype="boolean" vr="0" name="initial_static_analysis" description="" value="true"/>)", "");
         // initialize_inputs_to_zero is removed the same way.
         return Edit(doc, R"(<Param datatype="boolean" vr="5" name="initialize_inputs_to_zero" description="" value="false"/>)", "");
     },
     [](ExitInitTest& t) {
         // Slots 0 and 5 are undeclared: whatever they hold is never read.
         static_cast<GeneralParameters&>(t).SetBoolean(vr::kAnimation, true);
     },
     [] {
         // Undeclared, static analysis is off at start-up although the removed declaration said
         // true.
         EXPECT_EQ(fakekei::LastStartUp().staticAnalysis, 0);
         // Zeroing of the initial inputs is off as well.
         EXPECT_EQ(fakekei::LastStartUp().zeroInitialInputs, 0);
     },
     {"Extrapolation works only when communication scale is greater than 1. Outputs would not be extrapolated."},
     {}, {"initial_static_analysis", "initialize_inputs_to_zero"}},
};

// Shared driver for every row of kParameterCases.
TEST_P(GeneralParameters, BecomeTheSettings) {
    // The row chosen by the instantiation below.
    const ParameterCase& p = GetParam();
    // The default model with a native-form installation path. The row's edit is applied before
    // instantiating, and the logs are printed if instantiation fails.
    ASSERT_NE(Instantiate(p.edit(ExitInitModelInfo(nativePath(install_), PrintFileCommand(aliasOutput_)))), nullptr)
        << m_.allLogs();
    // Exit() enters initialization mode itself, so the sets land in the instantiated state.
    p.set(*this);
    // Instantiation reports are dropped, so only exit-initialization's reports are compared.
    m_.clearLogs();
    // Every row expects success; the failures have tests of their own.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The row's checks of the settings and start-up after the exit.
    p.check();
    // An exact list: an extra warning, a missing one or a changed order fails the case.
    EXPECT_EQ(Reports("WARNING"), p.warnings);
    // Each warning has a twin on standard error, ended by a newline.
    for (const std::string& w : p.warnings) EXPECT_NE(stderr_.find(w + "\n"), std::string::npos) << w;
    // Only presence is required; the order of INFO reports is not checked.
    for (const std::string& info : p.infos) EXPECT_TRUE(Reported("INFO", info)) << info << "\n" << m_.allLogs();
    // Goes through every report of the exit, not just the row's infos.
    for (const auto& r : m_.logs()) {
        // "Using value" has no twin on standard error.
        if (r.text.rfind("Using value", 0) == 0) {
            // A "Using value" report carries fmi2OK, not a warning status.
            EXPECT_EQ(r.status, fmi2OK);
            // It never has a standard-error twin, unlike the warnings.
            EXPECT_EQ(stderr_.find(r.text), std::string::npos) << r.text;
        }
    }
    // The name is searched in quotes so that a name that is part of a longer parameter name does
    // not match by accident. For example "output_rate" must not match some longer quoted name.
    for (const auto& r : m_.logs())
        for (const std::string& name : p.unmentioned)
            EXPECT_EQ(r.text.find("\"" + name + "\""), std::string::npos) << r.text;
}

// Each row becomes one test, named after its name field.
INSTANTIATE_TEST_SUITE_P(Table, GeneralParameters, ::testing::ValuesIn(kParameterCases),
                         [](const ::testing::TestParamInfo<ParameterCase>& p) { return std::string(p.param.name); });

// Plain fixture for the tests that need no parameter.
class ExitInit : public ExitInitTest {};

// Turning debug logging off silences the INFO "Using value" reports.
TEST_F(ExitInit, UsingValueReportsNeedLogging) {
    ASSERT_NE(Instantiate(), nullptr);
    // Logging is turned off before the exit, with no categories given.
    ASSERT_EQ(fmi_set_debug_logging(c_, fmi2False, 0, nullptr), fmi2OK);
    m_.clearLogs();
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // No INFO report is left. Warnings are not checked here.
    EXPECT_TRUE(Reports("INFO").empty()) << m_.allLogs();
}

// ---------------------------------------------------------------------------
// Environment variables for the solver.

TEST_F(ExitInit, TextsReachTheEnvironmentAndTerminateTakesThemOut) {
    // The default model, not visible.
    ASSERT_NE(Instantiate(), nullptr);
    // The affinity texts and the real-time switch go to three environment variables.
    SetString(vr::kAffinity0, "0-3");
    SetString(vr::kAffinity1, "4-7");
    SetString(vr::kRealTime, "on");
    // On success the variables are in the process environment.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    EXPECT_EQ(Env("QEL_KOVRA_THREAD_AFFINITY_SET0"), "0-3");
    EXPECT_EQ(Env("QEL_KOVRA_THREAD_AFFINITY_SET1"), "4-7");
    // The real-time text is exported as it is.
    EXPECT_EQ(Env("QEL_KOVRA_REAL_TIME"), "on");
    // The string parameters are reported with their value in quotes.
    EXPECT_TRUE(Reported("INFO", "Using value \"0-3\" for parameter \"thread_affinity_set0\"."));
    EXPECT_TRUE(Reported("INFO", "Using value \"on\" for parameter \"qel_kovra_realtime\"."));
    // Terminate takes the variables the slave set back out again.
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
    EXPECT_EQ(Env("QEL_KOVRA_THREAD_AFFINITY_SET0"), "<unset>");
    EXPECT_EQ(Env("QEL_KOVRA_THREAD_AFFINITY_SET1"), "<unset>");
    // All three variables are gone after terminate.
    EXPECT_EQ(Env("QEL_KOVRA_REAL_TIME"), "<unset>");
}

// Variables present before the run win over the parameters.
TEST_F(ExitInit, PresentVariablesAreLeftAlone) {
    // Set before instantiation, so the slave finds them already there.
    setEnv("QEL_KOVRA_REAL_TIME", "outside");
    setEnv("OZR_KOVRA_FORCE_NTHREAD", "2");
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    SetString(vr::kRealTime, "on");
    // 8 differs from the default count, so the slave would export it if the variable were absent.
    SetInteger(vr::kThreadCount, 8);
    // Only the exit's reports count.
    m_.clearLogs();
    // A present variable is not an error.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // Warning for the real-time variable.
    const std::string realTime =
        "Environment variable QEL_KOVRA_REAL_TIME is set. The value in the environment variable would be used "
        "rather than the parameter value.";
    // Warning for the thread-count variable.
    const std::string threads =
        "Environment variable OZR_KOVRA_FORCE_NTHREAD is set. The value in the environment variable would be "
        "used rather than the parameter value.";
    // Each present variable draws its own warning.
    EXPECT_TRUE(Reported("WARNING", realTime));
    // Same for the thread count.
    EXPECT_TRUE(Reported("WARNING", threads));
    // Unlike most warnings, these have no standard-error twin.
    EXPECT_EQ(stderr_.find("Environment variable"), std::string::npos) << "no twin";
    // Finds the real-time warning among the reports.
    for (const auto& r : m_.logs())
        if (r.text == realTime) {
            // It carries a warning status.
            EXPECT_EQ(r.status, fmi2Warning);
        }
    // Terminate removes only what the slave set.
    ASSERT_EQ(fmi_terminate(c_), fmi2OK);
    // The values from outside survive both the run and terminate.
    EXPECT_EQ(Env("QEL_KOVRA_REAL_TIME"), "outside");
    // The thread count from outside is kept too.
    EXPECT_EQ(Env("OZR_KOVRA_FORCE_NTHREAD"), "2");
}

// Environment texts have no length cap.
TEST_F(ExitInit, LongTextsReachTheEnvironmentWhole) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // 3000 characters, far beyond a fixed-size buffer of about a kilobyte.
    const std::string affinity(3000, '7');
    SetString(vr::kAffinity0, affinity.c_str());
    // The long text does not fail the exit.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The whole 3000-character text arrives, none of it cut off.
    EXPECT_EQ(Env("QEL_KOVRA_THREAD_AFFINITY_SET0"), affinity);
}

// The hostname string goes straight to KEI_Initialize.
TEST_F(ExitInit, HostnameOfTheMasterReachesTheStartUp) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // An address with a port, passed as it is.
    SetString(vr::kHostname, "10.0.0.7:4000");
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // KEI_Initialize gets exactly the text the master set.
    EXPECT_EQ(fakekei::LastStartUp().hostname, "10.0.0.7:4000");
    // The hostname is reported in quotes like the other string parameters.
    EXPECT_TRUE(Reported("INFO", "Using value \"10.0.0.7:4000\" for parameter \"kovra_hostname\"."));
}

// The hostname has room for 1023 characters.
TEST_F(ExitInit, HostnameLongerThanItsRoomKeepsTheDefault) {
    ASSERT_NE(Instantiate(), nullptr);
    // 1024 characters is one more than the room.
    const std::string host(1024, 'h');
    // Set like any other string.
    SetString(vr::kHostname, host.c_str());
    // A hostname that is too long only warns; the exit still succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The default hostname is used instead.
    EXPECT_EQ(fakekei::LastStartUp().hostname, "127.0.0.1:30001");
    // The warning text names the limit and the default.
    const std::string warning =
        "Value of parameter \"kovra_hostname\" is longer than 1023 characters. Using default value "
        "\"127.0.0.1:30001\" instead.";
    // The warning is reported to the master.
    EXPECT_TRUE(Reported("WARNING", warning)) << m_.allLogs();
    // It also has a standard-error twin.
    EXPECT_NE(stderr_.find(warning + "\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Step B: combinations of mode, solver, visibility and warm-up.

TEST_F(ExitInit, DirectModeNeedsTheCxxSolver) {
    // Mode 3 with solver selection 1 is refused before any plant call.
    ASSERT_NE(Instantiate(), nullptr);
    // Mode 3.
    SetInteger(vr::kMode, 3);
    // Selection 1 does not go with mode 3.
    SetInteger(vr::kSolverSelection, 1);
    // With logging off the two fatal reports still arrive, so error reports do not depend on debug
    // logging.
    ASSERT_EQ(fmi_set_debug_logging(c_, fmi2False, 0, nullptr), fmi2OK);
    // Only the exit's reports count.
    m_.clearLogs();
    // A refused combination ends the call fatally.
    EXPECT_EQ(Exit(), fmi2Fatal);
    // Exactly two reports: the cause and the closing report.
    ASSERT_EQ(m_.logs().size(), 2u) << m_.allLogs();
    // The first report names the refused combination.
    EXPECT_EQ(m_.logs()[0].text,
              "Invalid communication_mode and solver combination. DIRECT mode works only with CXX solver.");
    // The cause carries fatal status.
    EXPECT_EQ(m_.logs()[0].status, fmi2Fatal);
    // The second report closes the failed initialization.
    EXPECT_EQ(m_.logs()[1].text, "fmiInitializeChild: Error in initialization");
    // The closing report is fatal too.
    EXPECT_EQ(m_.logs()[1].status, fmi2Fatal);
    // It is filed under ERROR.
    EXPECT_EQ(m_.logs()[1].category, "ERROR");
    // Standard error holds only the cause; the closing report has no twin there.
    EXPECT_EQ(stderr_,
              "Invalid communication_mode and solver combination. DIRECT mode works only with CXX solver.\n");
    // The refusal comes before any call to the fake.
    EXPECT_TRUE(fakekei::Calls().empty());
}

// In mode 3 a visible instance is made hidden, and the warm-up is still asked for.
TEST_F(ExitInit, DirectModeStartsTheSolverHiddenAndAsksForTheWarmup) {
    // Instantiated visible.
    ASSERT_NE(Instantiate(true), nullptr);
    // Mode 3.
    SetInteger(vr::kMode, 3);
    // Warm-up requested.
    SetBoolean(vr::kWarmup, true);
    // A visible instance in mode 3 is not an error.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The report says "exported", while the standard-error twin below says "set". Both wordings
    // are checked as they are.
    EXPECT_TRUE(Reported("WARNING",
                         "FMU is exported to operate in DIRECT mode. Visibility cannot be set to true in the Parent. "
                         "Defaulting it to false internally."));
    // The standard-error wording, ended by a newline.
    EXPECT_NE(stderr_.find("FMU is set to operate in DIRECT mode. Visibility cannot be set to true in the Parent. "
                           "Defaulting it to false internally.\n"),
              std::string::npos);
    // The start-up gets animation 0 despite the visible instantiation.
    EXPECT_EQ(fakekei::LastStartUp().animation, 0);
    // The warm-up call reaches the fake exactly once.
    EXPECT_EQ(fakekei::Count("KEI_EnableInitialWarmupAnalysis"), 1);
}

// Outside mode 3 the visible instance stays visible, and the warm-up is dropped with a warning.
TEST_F(ExitInit, VisibleRunSkipsTheWarmup) {
    // Instantiated visible.
    ASSERT_NE(Instantiate(true), nullptr);
    // Warm-up requested.
    SetBoolean(vr::kWarmup, true);
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The warning for a warm-up that cannot run in a visible run.
    const std::string warning =
        "Initial warmup analysis is allowed only in Batch animation mode. FMU would continue to run without initial "
        "warmup.";
    // The warning is reported.
    EXPECT_TRUE(Reported("WARNING", warning));
    // It also has a standard-error twin.
    EXPECT_NE(stderr_.find(warning + "\n"), std::string::npos);
    // Visibility is kept as animation 1.
    EXPECT_EQ(fakekei::LastStartUp().animation, 1);
    // No warm-up call reaches the fake.
    EXPECT_EQ(fakekei::Count("KEI_EnableInitialWarmupAnalysis"), 0);
}

// ---------------------------------------------------------------------------
// Step D: the installation directory.

struct InstallCase {
    // Test name suffix.
    const char* name;
    // Prepares the run; gives the installation directory KEI_Initialize must
    // get ("" when the run fails).
    std::function<std::string(ExitInitTest&, std::string& model)> prepare;
    // Compared with the ERROR reports in order; the closing report is added by the test. Tokens in
    // braces are replaced by paths before the comparison.
    std::vector<std::string> errors;  // before "fmiInitializeChild: ..."
    // Each must be an INFO report and also appear on standard error.
    std::vector<std::string> infos;
};

// gtest prints the case by its name.
void PrintTo(const InstallCase& p, std::ostream* os) { *os << p.name; }

// Exposes protected members so the table's lambdas can reach them through Self().
class InstallationDirectory : public ExitInitTest, public ::testing::WithParamInterface<InstallCase> {
public:
    using ExitInitTest::install_;
    using ExitInitTest::aliasOutput_;
    using ExitInitTest::dir_;
    using ExitInitTest::MakeInstallation;
};

// The cast is valid because prepare is only called with *this of an InstallationDirectory.
InstallationDirectory& Self(ExitInitTest& t) { return static_cast<InstallationDirectory&>(t); }

// Error text that comes after a failed environment variable or a missing directory.
const char kNotFound[] = "Kovra installation directory not found";
// Error text used when neither the alias nor the exported directory gives an installation.
const char kFinal[] =
    "Kovra installation directory not found. Either the KOVRA_PATH_FOR_FMU environment variable or Kovra alias has "
    "to be defined. See Kovra help for more details.";

// Each prepare returns an empty expected path exactly when the row lists errors, and the test
// branches on that.
const InstallCase kInstallCases[] = {
    {"VariableNamingAnInstallationIsUsed",
     [](ExitInitTest& t, std::string& model) {
         // An installation separate from install_, so the result shows which source was used.
         auto other = Self(t).MakeInstallation("from_variable");
         // The environment variable is given this path in native form.
         setEnv("KOVRA_PATH_FOR_FMU", nativePath(other).c_str());
         // The exported directory in the model is still install_.
         model = ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_));
         // The variable wins: this path, not install_, must reach KEI_Initialize.
         return nativePath(other);
     },
     {},
     {"Environment variable KOVRA_PATH_FOR_FMU detected. Kovra installation at the corresponding path would be "
      "used."}},
#ifndef _WIN32
    // Windows has no empty variables: an empty value removes it.
    {"EmptyVariableNamesNothing",
     [](ExitInitTest& t, std::string& model) {
         // An empty value is kept as a variable on this platform.
         setEnv("KOVRA_PATH_FOR_FMU", "");
         // The default model.
         model = ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_));
         // Empty means the run must fail.
         return std::string();
     },
     {"Failed to locate Kovra at the path provided by environment variable KOVRA_PATH_FOR_FMU. The variable holds "
      "\"\".",
      kNotFound},
     {}},
#endif
    {"VariableNamingNothingFails",
     [](ExitInitTest& t, std::string& model) {
         // Names a path that does not exist.
         setEnv("KOVRA_PATH_FOR_FMU", nativePath(Self(t).dir_.path() / "none").c_str());
         // The default model.
         model = ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_));
         // The run must fail.
         return std::string();
     },
     {"Failed to locate Kovra at the path provided by environment variable KOVRA_PATH_FOR_FMU. The variable holds "
      "\"{none}\".",
      kNotFound},
     {}},
    // A value kept in quotes (a common mistake of "set") shows in the text.
    {"VariableKeptInQuotesIsNamed",
     [](ExitInitTest& t, std::string& model) {
         // The quotes become part of the value, so the path with its quotes does not exist.
         setEnv("KOVRA_PATH_FOR_FMU", ("\"" + nativePath(Self(t).install_) + "\"").c_str());
         // The default model.
         model = ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_));
         // The run must fail.
         return std::string();
     },
     {"Failed to locate Kovra at the path provided by environment variable KOVRA_PATH_FOR_FMU. The variable holds "
      "\"\"{install}\"\".",
      kNotFound},
     {}},
    {"VariableWithoutLauncherIsCorrupt",
     [](ExitInitTest& t, std::string& model) {
         // An existing folder with no launcher in it.
         std::filesystem::create_directories(Self(t).dir_.path() / "empty");
         // The variable names that folder.
         setEnv("KOVRA_PATH_FOR_FMU", nativePath(Self(t).dir_.path() / "empty").c_str());
         // The default model.
         model = ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_));
         // The run must fail.
         return std::string();
     },
     {"Kovra installation in the directory specified by KOVRA_PATH_FOR_FMU is corrupt: \"{empty}\""},
     {}},
    {"AliasPrintingTwoLinesGivesTheLastWithoutNewline",
     [](ExitInitTest& t, std::string& model) {
         // The alias output ends with the second installation's path.
         auto other = Self(t).MakeInstallation("from_alias");
         // Two lines, and the last one has no newline: the last line is taken whole.
         writeFile(Self(t).aliasOutput_, "/somewhere/else\n" + nativePath(other));
         // No exported directory, so only the alias can give an installation.
         model = ExitInitModelInfo("", PrintFileCommand(Self(t).aliasOutput_));
         // The last line of the alias output is expected.
         return nativePath(other);
     },
     {},
     {}},
    {"AliasLinesLoseOnlyTheirLineEnd",
     [](ExitInitTest& t, std::string& model) {
         // Another installation reached through the alias.
         auto other = Self(t).MakeInstallation("from_alias");
         // CR LF endings: each line loses its line end and nothing else.
         writeFile(Self(t).aliasOutput_, "/x\r\n" + nativePath(other) + "\r\n");
         // No exported directory.
         model = ExitInitModelInfo("", PrintFileCommand(Self(t).aliasOutput_));
         // The second line without its CR LF is expected.
         return nativePath(other);
     },
     {},
     {}},
#ifndef _WIN32
    {"AliasLinesOfAnyLengthArriveWhole",
     [](ExitInitTest& t, std::string& model) {
         // Starts from a short name and grows past a given length.
         std::string deep = "deep";
         while (deep.size() < 1500) deep += "/level_of_a_long_path";
         // A path far longer than a fixed line buffer.
         auto other = Self(t).MakeInstallation(deep);
         // One line, ended by a newline.
         writeFile(Self(t).aliasOutput_, nativePath(other) + "\n");
         // No exported directory.
         model = ExitInitModelInfo("", PrintFileCommand(Self(t).aliasOutput_));
         // The whole long path is expected, so alias lines are not cut.
         return nativePath(other);
     },
     {},
     {}},
#endif
    {"AliasPrintingNothingKeepsTheExportedDirectory",
     [](ExitInitTest& t, std::string& model) {
         // The fixture's alias output prints nothing here, so the exported directory stays.
         model = ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_));
         // The exported directory is expected.
         return nativePath(Self(t).install_);
     },
     {},
     {}},
    {"FailingAliasAndNoExportedDirectoryFails",
     [](ExitInitTest& t, std::string& model) {
         // Printing a missing file makes the alias command fail, and the exported directory is
         // empty too.
         model = ExitInitModelInfo("", PrintFileCommand(Self(t).dir_.path() / "missing.txt"));
         // The run must fail.
         return std::string();
     },
     {kFinal},
     {}},
    {"ParameterNamingAnInstallationIsUsed",
     [](ExitInitTest& t, std::string& model) {
         // An installation named by the model's own parameter.
         auto other = Self(t).MakeInstallation("from_parameter");
         // Edits the parameter's empty start value to that path.
         model = Edit(ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_)),
                      R"(name="kovra_path_for_fmu" description="" value="")",
                      "name=\"kovra_path_for_fmu\" description=\"\" value=\"" + nativePath(other) + "\"");
         // The parameter wins over the exported directory.
         return nativePath(other);
     },
     {},
     {"Parameter \"kovra_path_for_fmu\" is set. Kovra installation at the corresponding path would be used."}},
    {"ParameterWithoutLauncherIsCorrupt",
     [](ExitInitTest& t, std::string& model) {
         // An existing folder with no launcher in it.
         std::filesystem::create_directories(Self(t).dir_.path() / "empty");
         // The parameter names that folder.
         model = Edit(ExitInitModelInfo(nativePath(Self(t).install_), PrintFileCommand(Self(t).aliasOutput_)),
                      R"(name="kovra_path_for_fmu" description="" value="")",
                      "name=\"kovra_path_for_fmu\" description=\"\" value=\"" +
                          nativePath(Self(t).dir_.path() / "empty") + "\"");
         // The run must fail.
         return std::string();
     },
     {"Kovra installation in the directory specified by \"kovra_path_for_fmu\" parameter is corrupt: \"{empty}\""},
     {}},
    {"ParameterNamingNothingRunsTheAlias",
     [](ExitInitTest& t, std::string& model) {
         // An installation the alias will print.
         auto other = Self(t).MakeInstallation("from_alias");
         // The alias prints the path on one line.
         writeFile(Self(t).aliasOutput_, nativePath(other) + "\n");
         // The parameter names a folder that is missing, and the exported directory is empty.
         model = Edit(ExitInitModelInfo("", PrintFileCommand(Self(t).aliasOutput_)),
                      R"(name="kovra_path_for_fmu" description="" value="")",
                      "name=\"kovra_path_for_fmu\" description=\"\" value=\"" +
                          nativePath(Self(t).dir_.path() / "none") + "\"");
         // The alias result is expected after the parameter fails.
         return nativePath(other);
     },
     {},
     {}},
};

// Shared driver for kInstallCases.
TEST_P(InstallationDirectory, IsFoundAsTheModelSays) {
    // The chosen row.
    const InstallCase& p = GetParam();
    // Filled by prepare.
    std::string model;
    // prepare writes the model and returns the expected installation directory.
    std::string expected = p.prepare(*this, model);
    // Instantiation itself must not fail for any row.
    ASSERT_NE(Instantiate(model), nullptr) << m_.allLogs();
    // Only the exit's reports count.
    m_.clearLogs();
    // The status is judged in one of two branches below.
    fmi2Status s = Exit();
    // Infos are checked in both branches.
    for (const std::string& info : p.infos) {
        // Each info is reported.
        EXPECT_TRUE(Reported("INFO", info)) << info << "\n" << m_.allLogs();
        // Each info also has a standard-error twin.
        EXPECT_NE(stderr_.find(info + "\n"), std::string::npos) << info;
    }
    // An empty expected path means the row is a failure case.
    if (expected.empty()) {
        // A missing installation ends the call fatally.
        EXPECT_EQ(s, fmi2Fatal);
        // The texts name the value that was read.
        std::vector<std::string> errors = p.errors;
        // Replaces only the first occurrence of each token. Each text holds a token at most once.
        for (std::string& e : errors) {
            // Maps each placeholder to the native-form path it stands for.
            for (const auto& token : {std::make_pair(std::string("{none}"), nativePath(dir_.path() / "none")),
                                      std::make_pair(std::string("{empty}"), nativePath(dir_.path() / "empty")),
                                      std::make_pair(std::string("{install}"), nativePath(install_))}) {
                // Looks for the placeholder in the text.
                const std::size_t at = e.find(token.first);
                // Puts the path in the placeholder's place.
                if (at != std::string::npos) e.replace(at, token.first.size(), token.second);
            }
        }
        // The row's own errors, kept before the closing report is appended, because only these
        // have standard-error twins.
        const std::vector<std::string> reported(errors);
        // The closing report comes last.
        errors.push_back("fmiInitializeChild: Error in initialization");
        // Exact list in order.
        EXPECT_EQ(Reports("ERROR"), errors);
        // Each listed error has a twin on standard error.
        for (const std::string& e : reported) {
            // The corrupt-installation twins end with a full stop.
            bool corrupt = e.find("is corrupt") != std::string::npos;
            // Looks for the twin with the right ending.
            EXPECT_NE(stderr_.find(e + (corrupt ? ".\n" : "\n")), std::string::npos) << e << "\n" << stderr_;
        }
        // A failure here comes before the plant start.
        EXPECT_EQ(fakekei::Count("KEI_Initialize"), 0);
        // The working directory is back where the test began.
        EXPECT_EQ(Cwd(), startCwd_.string());
    } else {
        // Success rows must return fmi2OK.
        ASSERT_EQ(s, fmi2OK) << m_.allLogs();
        // The path the slave settled on reaches KEI_Initialize.
        EXPECT_EQ(fakekei::LastStartUp().installationDir, expected);
    }
}

// One test per row, named after its name field.
INSTANTIATE_TEST_SUITE_P(Table, InstallationDirectory, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase>& p) { return std::string(p.param.name); });

// The parameter names a relative folder that does not exist, and the alias is tried next.
TEST_F(ExitInit, ParameterNamingNothingReportsTheAlias) {
    // The alias command text, which the report quotes as it is.
    const std::string alias = PrintFileCommand(aliasOutput_);
    // Edits the parameter to a relative name.
    std::string model = Edit(ExitInitModelInfo(nativePath(install_), alias),
                             R"(name="kovra_path_for_fmu" description="" value="")",
                             R"(name="kovra_path_for_fmu" description="" value="no_such_dir")");
    // Instantiation succeeds.
    ASSERT_NE(Instantiate(model), nullptr);
    // The run succeeds despite the bad parameter.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The INFO text quotes the whole alias command.
    const std::string text =
        "Failed to locate Kovra at the path provided by parameter \"kovra_path_for_fmu\". Using alias " + alias +
        " instead";
    // Reported as INFO, not as a warning.
    EXPECT_TRUE(Reported("INFO", text)) << m_.allLogs();
    // The twin on standard error adds a period.
    EXPECT_NE(stderr_.find(text + ".\n"), std::string::npos) << stderr_;
    // The alias prints nothing, so the exported directory is used.
    EXPECT_EQ(fakekei::LastStartUp().installationDir, nativePath(install_));
}

#ifndef _WIN32
// While it lives no file descriptor can be opened: the shell for the alias
// command cannot be started.
class NoFreeDescriptors {
public:
    // Fills every free descriptor number so that the next open fails. The alias's shell then
    // cannot be started.
    NoFreeDescriptors() {
        // Highest descriptor number in use.
        int top = 0;
        // Each entry of /proc/self/fd is named after an open descriptor number.
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            top = std::max(top, std::atoi(e.path().filename().string().c_str()));
        // The limit is saved so the destructor can restore it.
        getrlimit(RLIMIT_NOFILE, &old_);
        // Only the soft limit changes.
        rlimit r = old_;
        // The soft limit becomes one above the highest open descriptor, so no new number can go
        // above it.
        r.rlim_cur = static_cast<rlim_t>(top) + 1;
        // Set the lowered limit.
        setrlimit(RLIMIT_NOFILE, &r);
        // Fills any free numbers below the limit, one by one, until open fails.
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers_.push_back(fd);
    }
    // Runs when the starved block ends.
    ~NoFreeDescriptors() {
        // The fillers are closed first, since each one counts against the limit.
        for (int fd : fillers_) close(fd);
        // The saved limit comes back.
        setrlimit(RLIMIT_NOFILE, &old_);
    }

private:
    // Limits in force before the constructor.
    rlimit old_{};
    // Descriptors held open to use up the free numbers.
    std::vector<int> fillers_;
};

// Fixture whose exit runs while no descriptor can be opened.
class ExitInitWithoutDescriptors : public ExitInitTest {
protected:
    // Runs the exit with every descriptor number taken.
    fmi2Status ExitWithoutDescriptors() {
        // Capture of standard error starts before the descriptors run out.
        testmaster::CaptureFd err(2);
        // Initialization mode is entered first, outside the starved block.
        fmi2Status s = Enter();
        // If entering fails, the exit is never attempted.
        if (s != fmi2OK) return s;
        {
            // Only the exit call runs without free descriptors.
            NoFreeDescriptors none;
            // The exit is called directly, not through Exit().
            s = fmi_exit_initialization_mode(c_);
        }
        // The capture is finished after the descriptors are freed again.
        stderr_ = err.finish();
        // Returns the exit's status.
        return s;
    }
};

// An alias that cannot be started falls back to the exported installation.
TEST_F(ExitInitWithoutDescriptors, AliasThatCannotStartFallsBackToTheExportedDirectory) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Only the exit's reports count.
    m_.clearLogs();
    // The exit runs without free descriptors.
    fmi2Status s = ExitWithoutDescriptors();
    // Falling back is not an error.
    ASSERT_EQ(s, fmi2OK) << m_.allLogs();
    // The text announcing the fallback.
    const std::string info = "Failed to locate Kovra using alias, trying to use Kovra from FMU exported location instead";
    // Reported as INFO.
    EXPECT_TRUE(Reported("INFO", info)) << m_.allLogs();
    // It has a standard-error twin.
    EXPECT_NE(stderr_.find(info + "\n"), std::string::npos);
    // The exported installation is used.
    EXPECT_EQ(fakekei::LastStartUp().installationDir, install_.string());
}

// The exported directory is missing as well, so the run fails.
TEST_F(ExitInitWithoutDescriptors, AliasThatCannotStartWithoutExportedDirectoryFails) {
    // The exported path in the model does not exist.
    ASSERT_NE(Instantiate(ExitInitModelInfo((dir_.path() / "none").string(), PrintFileCommand(aliasOutput_))),
              nullptr);
    // Only the exit's reports count.
    m_.clearLogs();
    // The exit runs without free descriptors.
    fmi2Status s = ExitWithoutDescriptors();
    // With no installation found, the call ends fatally.
    EXPECT_EQ(s, fmi2Fatal);
    // The short not-found text is reported, not kFinal.
    EXPECT_EQ(Reports("ERROR"), (std::vector<std::string>{"Kovra installation directory not found",
                                                          "fmiInitializeChild: Error in initialization"}));
    // The fallback INFO still comes before the failure.
    EXPECT_TRUE(Reported("INFO",
                         "Failed to locate Kovra using alias, trying to use Kovra from FMU exported location instead"));
    // No plant start.
    EXPECT_EQ(fakekei::Count("KEI_Initialize"), 0);
}

// In TCP/IP mode a missing installation is taken to be on another machine.
TEST_F(ExitInitWithoutDescriptors, TcpModeGoesOnWhenNeitherAliasNorExportedDirectoryGiveOne) {
    // The exported directory and the parameter both name folders that do not exist.
    std::string model = Edit(ExitInitModelInfo((dir_.path() / "none").string(), PrintFileCommand(aliasOutput_)),
                             R"(name="kovra_path_for_fmu" description="" value="")",
                             R"(name="kovra_path_for_fmu" description="" value="no_such_dir")");
    // Instantiation succeeds.
    ASSERT_NE(Instantiate(model), nullptr);
    // TCP/IP mode.
    SetInteger(vr::kMode, 2);
    // Only the exit's reports count.
    m_.clearLogs();
    // The exit runs without free descriptors.
    fmi2Status s = ExitWithoutDescriptors();
    // In this mode the missing installation does not fail the run.
    ASSERT_EQ(s, fmi2OK) << m_.allLogs();
    // The text for an installation assumed to be on another machine.
    const std::string info =
        "Kovra installation directory not found. Assuming it is installed on another PC since communication is set "
        "to TCP/IP";
    // Reported as INFO.
    EXPECT_TRUE(Reported("INFO", info)) << m_.allLogs();
    // It has a standard-error twin.
    EXPECT_NE(stderr_.find(info + "\n"), std::string::npos);
    // The missing exported path is passed on unchanged.
    EXPECT_EQ(fakekei::LastStartUp().installationDir, (dir_.path() / "none").string());
}
#endif

// In TCP/IP mode the alias is not run at all.
TEST_F(ExitInit, TcpModeTakesTheExportedDirectoryWithoutTheAlias) {
    // A file that exists only if the alias runs.
    const auto marker = dir_.path() / "alias_ran";
    // Empty exported directory, and an alias that would create the marker.
    ASSERT_NE(Instantiate(ExitInitModelInfo("", TouchFileCommand(marker))), nullptr);
    // TCP/IP mode.
    SetInteger(vr::kMode, 2);
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The marker is absent, so the alias never ran.
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The empty exported directory is passed on as it is.
    EXPECT_EQ(fakekei::LastStartUp().installationDir, "");
    // No error is reported.
    EXPECT_TRUE(Reports("ERROR").empty());
}

// ---------------------------------------------------------------------------
// KEI_Initialize: the 27 arguments and the working directory per mode.

struct ModeCase {
    // Test name suffix.
    const char* name;
    // Value set for communication_mode.
    int mode;
    // True when the working directory handed to the start-up comes from the model rather than the
    // resource folder.
    bool fromAppDir;
};

// gtest prints the case by its name.
void PrintTo(const ModeCase& p, std::ostream* os) { *os << p.name; }

// Runs the start-up checks once per mode.
class StartUpArguments : public ExitInitTest, public ::testing::WithParamInterface<ModeCase> {};

// Checks every argument KEI_Initialize receives, and the directory it runs in.
TEST_P(StartUpArguments, AreTheModelsAndTheSettings) {
    // The chosen mode case.
    const ModeCase& p = GetParam();
    // Gives the model a user executable name.
    std::string model = Edit(ExitInitModelInfo(nativePath(install_), PrintFileCommand(aliasOutput_)),
                             R"(<UserExe name=""/>)", R"(<UserExe name="my_solver"/>)");
    // Instantiation succeeds.
    ASSERT_NE(Instantiate(model), nullptr) << m_.allLogs();
    // Mode of the case.
    SetInteger(vr::kMode, p.mode);
    // Set explicitly, so 2 is kept and passed on.
    SetInteger(vr::kInterpolation, 2);
    // Zeroing of the initial inputs is turned on.
    SetBoolean(vr::kZeroInputs, true);
    // The start must succeed in every mode.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // Record of the fake's last start-up.
    const fakekei::StartUp u = fakekei::LastStartUp();
    // The exported installation is used.
    EXPECT_EQ(u.installationDir, nativePath(install_));
    // A name is given, so the argument is not null.
    EXPECT_FALSE(u.userExecutableNull);
    // The name edited into the model.
    EXPECT_EQ(u.userExecutable, "my_solver");
    // The output name comes from the fixture's model.
    EXPECT_EQ(u.outputName, "demo_car");
    // The model name comes from the same model.
    EXPECT_EQ(u.modelName, "demo_car");
    // Input count from the model.
    EXPECT_EQ(u.numInputs, 2);
    // Input names in model order.
    EXPECT_EQ(u.inputNames, (std::vector<std::string>{"steer", "throttle"}));
    // Input ids in the same order.
    EXPECT_EQ(u.inputIds, (std::vector<int>{11, 12}));
    // One output.
    EXPECT_EQ(u.numOutputs, 1);
    // Its name.
    EXPECT_EQ(u.outputNames, (std::vector<std::string>{"speed"}));
    // Its id.
    EXPECT_EQ(u.outputIds, (std::vector<int>{21}));
    // Not visible, so animation 0.
    EXPECT_EQ(u.animation, 0);
    // No manual start.
    EXPECT_EQ(u.manualStart, 0);
    // Simulation mode 1.
    EXPECT_EQ(u.simulationMode, 1);
    // Static analysis as declared in the default model.
    EXPECT_EQ(u.staticAnalysis, 1);
    // One command text.
    EXPECT_EQ(u.numInitCommands, 1);
    // The model's command text, passed through.
    EXPECT_EQ(u.initCommands, (std::vector<std::string>{"integrator/error=1e-4"}));
    // Selection keeps its start value.
    EXPECT_EQ(u.solverSelection, 2);
    // The default hostname is sent when none is set.
    EXPECT_EQ(u.hostname, "127.0.0.1:30001");
    // The mode as set by the master.
    EXPECT_EQ(u.communicationMode, p.mode);
    // The explicitly set order.
    EXPECT_EQ(u.inputInterpolationOrder, 2);
    // Extrapolation argument as the start-up receives it.
    EXPECT_EQ(u.inputExtrapolationOrder, 0);
    // No lead co-simulation.
    EXPECT_EQ(u.leadCosimulation, 0);
    // Plant input id.
    EXPECT_EQ(u.plantInputId, 3);
    // Plant output id.
    EXPECT_EQ(u.plantOutputId, 4);
    // Zeroing of the initial inputs is on.
    EXPECT_EQ(u.zeroInitialInputs, 1);

    // at() fails if the fake recorded no call.
    const fakekei::Call start = fakekei::Calls().at(0);
    // The first call must be the plant start.
    ASSERT_EQ(start.name, "KEI_Initialize");
    // TCP/IP hands over the model's application directory and starts from the master's folder. The
    // other modes start inside the resources.
    if (p.fromAppDir) {
        // The application directory, passed on as text.
        EXPECT_EQ(u.workingDir, "/srv/kovra/app");
        // The plant start runs in the master's folder.
        EXPECT_TRUE(std::filesystem::equivalent(start.cwd, startCwd_)) << start.cwd;
    } else {
        // The working directory handed over is the resource folder.
        EXPECT_TRUE(std::filesystem::equivalent(u.workingDir, tree_->resources())) << u.workingDir;
        // The plant start runs inside the resource folder.
        EXPECT_TRUE(std::filesystem::equivalent(start.cwd, tree_->resources())) << start.cwd;
    }
    // Whatever folder the start ran in, the master's folder is current again afterwards.
    EXPECT_EQ(Cwd(), startCwd_.string());
    // At scale 1 with no warm-up, nothing follows the first update.
    EXPECT_EQ(fakekei::Sequence(), kRunPrefix);
    // A successful exit leaves the plant marked as started.
    EXPECT_TRUE(g_run.plantStarted);
}

// Pipes, TCP/IP and direct mode, with only TCP/IP using the application directory.
INSTANTIATE_TEST_SUITE_P(PerMode, StartUpArguments,
                         ::testing::Values(ModeCase{"Pipes", 1, false}, ModeCase{"Tcp", 2, true},
                                           ModeCase{"Direct", 3, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.name); });

// With no user executable, the argument is passed as a null pointer, not an empty text.
TEST_F(ExitInit, NoUserExecutableIsNull) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The executable argument is a null pointer.
    EXPECT_TRUE(fakekei::LastStartUp().userExecutableNull);
    // Static analysis as declared.
    EXPECT_EQ(fakekei::LastStartUp().staticAnalysis, 1);
    // Zeroing of the initial inputs is off.
    EXPECT_EQ(fakekei::LastStartUp().zeroInitialInputs, 0);
}

// Inputs set before the exit go to the first output call, and its results fill the output slots.
TEST_F(ExitInit, FirstStepPutsThePlantOutputsIntoTheSlots) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // The two inputs.
    const fmi2ValueReference in[] = {0, 1};
    // Their values.
    const fmi2Real u[] = {1.5, -0.5};
    // Set before the exit.
    ASSERT_EQ(fmi_set_real(c_, in, 2, u), fmi2OK);
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The output slot.
    const fmi2ValueReference out = 2;
    // Starts from a value the fake is not expected to give.
    fmi2Real y = -1;
    // Read after the exit.
    ASSERT_EQ(fmi_get_real(c_, &out, 1, &y), fmi2OK);
    // The fake's output formula for index 0 at time 0 with these inputs.
    EXPECT_DOUBLE_EQ(y, fakekei::Output(0, 0.0, {1.5, -0.5}));
    // The third call, the Outputs@0 in kRunPrefix, received the inputs in order.
    EXPECT_EQ(fakekei::Calls().at(2).inputs, (std::vector<double>{1.5, -0.5}));
}

// With a scale above 1, the exit ends by starting the background thread.
TEST_F(ExitInit, ScaleAboveOneStartsTheThreadLast) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Scale 3.
    SetInteger(vr::kScale, 3);
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The thread runs after the exit.
    EXPECT_TRUE(g_run.threadRunning);
    // The step-history counter of the run is 1.
    EXPECT_EQ(g_history.firstNonZeroStep, 1);
    // Terminate succeeds.
    EXPECT_EQ(fmi_terminate(c_), fmi2OK);
    // Terminate stops the thread.
    EXPECT_FALSE(g_run.threadRunning);
}

// ---------------------------------------------------------------------------
// SimWB.

#ifndef _WIN32
struct SimWBCase {
    // Test name suffix.
    const char* name;
    // Text of the configuration file.
    const char* file;  // nullptr: no file
    // Expected content of Path afterwards.
    const char* path;  // Path afterwards
};

// gtest prints the case by its name.
void PrintTo(const SimWBCase& p, std::ostream* os) { *os << p.name; }

// Runs FindSimWBPath against each configuration text.
class SimWBConfiguration : public ExitInitTest, public ::testing::WithParamInterface<SimWBCase> {};

// The value after "installdir=" gets "/lib/libccur_SimWBRT.so" appended. For example
// "/usr/local/ccursim" becomes "/usr/local/ccursim/lib/libccur_SimWBRT.so", and an empty value
// gives "/lib/libccur_SimWBRT.so".
const SimWBCase kSimWBCases[] = {
    {"NoFileKeepsPath", nullptr, "/kept/lib/libccur_SimWBRT.so"},
    {"NoInstallDirLineKeepsPath", "version=3\nother=1\n", "/kept/lib/libccur_SimWBRT.so"},
    {"LineEndIsDropped", "# SimWB\ninstalldir=/usr/local/ccursim\n", "/usr/local/ccursim/lib/libccur_SimWBRT.so"},
    {"CarriageReturnIsDropped", "installdir=/usr/local/ccursim\r\n", "/usr/local/ccursim/lib/libccur_SimWBRT.so"},
    {"LastLineWithoutNewlineKeepsItsLastCharacter", "installdir=/usr/local/ccursim",
     "/usr/local/ccursim/lib/libccur_SimWBRT.so"},
    {"KeyAnywhereInTheLineAndTheFirstLineWins", "x installdir=/a\ninstalldir=/b\n", "/a/lib/libccur_SimWBRT.so"},
    {"EmptyValue", "installdir=\n", "/lib/libccur_SimWBRT.so"},
};

// Calls the path search directly, with no instance.
TEST_P(SimWBConfiguration, FillsPath) {
    // The chosen case.
    const SimWBCase& p = GetParam();
    // A known starting value shows whether FindSimWBPath left Path alone.
    std::snprintf(Path, sizeof Path, "%s", "/kept/lib/libccur_SimWBRT.so");
    // The fixture's configuration file; with no text given, no file is written.
    if (p.file) writeFile(simwbConfig_, p.file);
    // Reads the file and may overwrite Path.
    FindSimWBPath();
    // Path as the case expects.
    EXPECT_STREQ(Path, p.path);
}

INSTANTIATE_TEST_SUITE_P(Table, SimWBConfiguration, ::testing::ValuesIn(kSimWBCases),
                         [](const ::testing::TestParamInfo<SimWBCase>& p) { return std::string(p.param.name); });

// Values too long for Path's buffer are refused whole, so Path keeps whatever it held.
TEST_F(ExitInit, SimWBPathLongerThanItsRoomKeepsPath) {
    // A directory of 1010 characters after the slash.
    writeFile(simwbConfig_, "installdir=/" + std::string(1010, 'd') + "\n");
    // Path starts empty.
    Path[0] = '\0';
    // The search refuses the long value.
    FindSimWBPath();
    // Path stays empty.
    EXPECT_STREQ(Path, "");
    // 3000 characters is refused the same way.
    writeFile(simwbConfig_, "installdir=/" + std::string(3000, 'd') + "\n");
    // Path starts as "/kept".
    std::snprintf(Path, sizeof Path, "%s", "/kept");
    // The search refuses the long value.
    FindSimWBPath();
    // The earlier text survives.
    EXPECT_STREQ(Path, "/kept");
}

// A found configuration fills Path during the exit and suppresses the thread-stats warning.
TEST_F(ExitInit, SimWBFoundRecommendsDirectModeAndFeedsTheStats) {
    // A configuration with an install directory.
    writeFile(simwbConfig_, "installdir=/usr/local/ccursim\n");
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Thread stats requested.
    SetBoolean(vr::kThreadStats, true);
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // Path is built from the configured directory.
    EXPECT_STREQ(Path, "/usr/local/ccursim/lib/libccur_SimWBRT.so");
    // The text recommending direct mode.
    const std::string info =
        "DIRECT communication mode is recommended when running on Concurrent's SimWB. Other modes may result in "
        "issues.";
    // Reported as INFO.
    EXPECT_TRUE(Reported("INFO", info));
    // It has a standard-error twin.
    EXPECT_NE(stderr_.find(info + "\n"), std::string::npos);
    // The only warning is the scale-1 extrapolation one; the stats warning is absent.
    EXPECT_EQ(Reports("WARNING"),
              (std::vector<std::string>{"Extrapolation works only when communication scale is greater than 1. "
                                        "Outputs would not be extrapolated."}));
}

// With no configuration file, Path stays empty and asking for stats only warns.
TEST_F(ExitInit, NoSimWBGivesTheStatsWarning) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Thread stats requested.
    SetBoolean(vr::kThreadStats, true);
    // The missing configuration does not fail the exit.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // Path stays empty.
    EXPECT_STREQ(Path, "");
    // The warning about stats being unavailable.
    EXPECT_TRUE(Reported("WARNING",
                         "Solver thread stats are available only when running on Concurrent's SimWB. FMU would "
                         "continue without any stats."));
}
#endif

// ---------------------------------------------------------------------------
// Failures after the installation was found: each fails the call with the
// closing report, and nothing of the run is left behind.

struct FailureCase {
    // Test name suffix.
    const char* name;
    // Optional extra set before the exit. It gets the base fixture, so it uses the public
    // component().
    std::function<void(ExitInitTest&)> prepare;
    // 1-based position in the fake's call order, as the sequences show: 1 KEI_Initialize, 2
    // KEI_InitializeConditions, 3 KEI_Outputs, 4 KEI_Update, 5 KEI_EnableInitialWarmupAnalysis.
    int failAtCall;               // fake plant call that fails (0: none)
    // Makes the first allocation after arming fail.
    bool allocationFails;         // the command list cannot be had
    // Every sequence that reached KEI_Initialize ends with KEI_Terminate. The allocation case
    // makes no call at all.
    const char* sequence;         // the fake's calls
    // Each text carries its own newline and must appear on standard error as it is.
    std::vector<std::string> errors;  // before the closing report
};

// gtest prints the case by its name.
void PrintTo(const FailureCase& p, std::ostream* os) { *os << p.name; }

// Makes SetString reachable for the shared driver.
class Failures : public ExitInitTest, public ::testing::WithParamInterface<FailureCase> {
public:
    using ExitInitTest::SetString;
};

const char kCaptured[] = "Exception Captured: ";

// The cases whose names say "ReportedTwice" expect the same error text twice in a row.
const FailureCase kFailureCases[] = {
    {"PlantStartFails", nullptr, 1, false, "KEI_Initialize\nKEI_Terminate\n",
     {"Exception Captured:   KEI_Initialize: Error in initialization.\n"}},
    {"InitialConditionsFailReportedTwice", nullptr, 2, false,
     "KEI_Initialize\nKEI_InitializeConditions\nKEI_Terminate\n",
     {"Exception Captured: KEI_InitializeConditions: Kovra IC failure\n",
      "Exception Captured: KEI_InitializeConditions: Kovra IC failure\n"}},
    {"FirstStepFailsReportedTwice", nullptr, 3, false, "KEI_Initialize\nKEI_InitializeConditions\nKEI_Outputs@0\nKEI_Terminate\n",
     {"Exception Captured: KEI_Outputs: Kovra output evaluation failure at time 0.000000\n",
      "Exception Captured: KEI_Outputs: Kovra output evaluation failure at time 0.000000\n"}},
    {"WarmupFails",
     [](ExitInitTest& t) {
         // The warm-up switch, so the warm-up call is made and can fail.
         const fmi2ValueReference r = vr::kWarmup;
         // FMI true.
         const fmi2Boolean on = fmi2True;
         // Raw call through component(), because the lambda only gets the base fixture.
         fmi_set_boolean(t.component(), &r, 1, &on);
     },
     5, false, "KEI_Initialize\nKEI_InitializeConditions\nKEI_Outputs@0\nKEI_Update\nKEI_EnableInitialWarmupAnalysis\nKEI_Terminate\n",
     {"Exception Captured: KEI_EnableInitialWarmupAnalysis: Initial warm up analysis failure\n"}},
    {"CommandListCannotBeHad", nullptr, 0, true, "", {}},
};

// Each failure must roll back everything the exit had done.
TEST_P(Failures, LeaveNothingBehind) {
    // The chosen case.
    const FailureCase& p = GetParam();
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // The slave exports this variable itself, so the test can check that the rollback removes it.
    SetString(vr::kRealTime, "on");
    // The case's optional extra set.
    if (p.prepare) p.prepare(*this);
    // Only the exit's reports count.
    m_.clearLogs();
    // Armed after the sets, so only the exit's calls are counted.
    if (p.failAtCall) fakekei::FailAtCall(p.failAtCall);
    // The first allocation after this point fails.
    if (p.allocationFails) testmaster::Allocations::failAt(1);
    // Every case ends the call fatally.
    EXPECT_EQ(Exit(), fmi2Fatal);
    // The case's errors.
    std::vector<std::string> errors = p.errors;
    // The closing report comes last.
    errors.push_back("fmiInitializeChild: Error in initialization");
    // Exact list in order.
    EXPECT_EQ(Reports("ERROR"), errors) << m_.allLogs();
    // Checks the status of every ERROR report.
    for (const auto& r : m_.logs())
        if (r.category == "ERROR") {
            // Every ERROR report in these cases is fatal.
            EXPECT_EQ(r.status, fmi2Fatal);
        }
    // Each error has its twin on standard error.
    for (const std::string& e : p.errors) EXPECT_NE(stderr_.find(e), std::string::npos) << stderr_;
    // The allocation case has no listed error.
    if (p.allocationFails) {
        // Its cause shows only on standard error.
        EXPECT_NE(stderr_.find("Could not allocate memory for initialization command!\n "), std::string::npos);
    }
    // Only the closing report lacks a twin.
    EXPECT_EQ(stderr_.find("fmiInitializeChild"), std::string::npos) << "the closing report has no twin";
    // The fake was ended whenever it was started.
    EXPECT_EQ(fakekei::Sequence(), p.sequence);
    // The master's folder is current again.
    EXPECT_EQ(Cwd(), startCwd_.string());
    // Mended: the variables set here are gone, the plant is ended.
    EXPECT_EQ(Env("QEL_KOVRA_REAL_TIME"), "<unset>");
    // No variable is still recorded as set by the slave.
    EXPECT_EQ(g_setLocally.env_realtime_set_locally, 0u);
    // The plant is no longer marked as started.
    EXPECT_FALSE(g_run.plantStarted);
    // No background thread is running.
    EXPECT_FALSE(g_run.threadRunning);
    // A later terminate and free find nothing to undo.
    std::size_t calls = fakekei::Calls().size();
    // Free after the failed exit must not call the plant again.
    Free();
    // The fake's call count has not grown.
    EXPECT_EQ(fakekei::Calls().size(), calls);
    (void)kCaptured;
}

// One test per row, named after its name field.
INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// A command count above 1 is refused before the plant, and the environment is rolled back.
TEST_F(ExitInit, CommandCountAboveOneFailsBeforeThePlant) {
    // The model's count is edited to 2.
    std::string model = Edit(ExitInitModelInfo(nativePath(install_), PrintFileCommand(aliasOutput_)),
                             R"(<InitCommands number="1")", R"(<InitCommands number="2")");
    // Instantiation succeeds.
    ASSERT_NE(Instantiate(model), nullptr);
    // Exported before the refusal, then expected gone.
    SetString(vr::kAffinity0, "1");
    // Only the exit's reports count.
    m_.clearLogs();
    // The refused count ends the call fatally.
    EXPECT_EQ(Exit(), fmi2Fatal);
    // The error text names the count found.
    const std::string error =
        "Invalid number 2 of initialization commands found in modelInfo.xml. The commands are one text: the number "
        "must be 0 or 1.";
    // The cause, then the closing report.
    EXPECT_EQ(Reports("ERROR"), (std::vector<std::string>{error, "fmiInitializeChild: Error in initialization"}));
    // The cause has a standard-error twin.
    EXPECT_NE(stderr_.find(error + "\n"), std::string::npos);
    // No plant start.
    EXPECT_EQ(fakekei::Count("KEI_Initialize"), 0);
    // The working directory is back where the test began.
    EXPECT_EQ(Cwd(), startCwd_.string());
    // The variable exported during the exit is removed again.
    EXPECT_EQ(Env("QEL_KOVRA_THREAD_AFFINITY_SET0"), "<unset>");
}

// Count 0 with an empty command text is accepted.
TEST_F(ExitInit, CommandCountZeroStartsWithOneEmptyList) {
    // Replaces the whole command element.
    std::string model = Edit(ExitInitModelInfo(nativePath(install_), PrintFileCommand(aliasOutput_)),
                             R"(<InitCommands number="1" commands="integrator/error=1e-4"/>)",
                             R"(<InitCommands number="0" commands=""/>)");
    // Instantiation succeeds.
    ASSERT_NE(Instantiate(model), nullptr);
    // The exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // The start-up receives 0 commands.
    EXPECT_EQ(fakekei::LastStartUp().numInitCommands, 0);
}

#ifndef _WIN32
// The current folder is deleted while the process is still in it, so reading the working directory
// fails.
TEST_F(ExitInit, CurrentDirectoryThatIsGoneFails) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // A folder to enter and then delete.
    const auto gone = dir_.path() / "gone";
    // Created first.
    std::filesystem::create_directories(gone);
    // The process moves into it.
    std::filesystem::current_path(gone);
    // Removed while it is the current folder.
    std::filesystem::remove(gone);
    // Only the exit's reports count.
    m_.clearLogs();
    // The lost working directory ends the call fatally.
    EXPECT_EQ(Exit(), fmi2Fatal);
    // The report lacks the "!" that the standard-error line has.
    EXPECT_EQ(Reports("ERROR"), (std::vector<std::string>{"Cannot get current working directory",
                                                          "fmiInitializeChild: Error in initialization"}));
    // The standard-error line goes on after the "!" and a newline.
    EXPECT_NE(stderr_.find("Cannot get current working directory!\n "), std::string::npos);
    // No plant start.
    EXPECT_EQ(fakekei::Count("KEI_Initialize"), 0);
}
#endif

#ifdef _WIN32
// KOVRA_PATH_FOR_FMU is read with the wide functions: an installation in a
// folder the ANSI code page cannot spell ("inst_Ж漢") is used by a name that
// the slave's narrow functions reach.
TEST_F(ExitInit, VariableNamingAFolderOutsideTheCodePageIsUsed) {
    // A folder name made from UTF-8 bytes.
    const std::filesystem::path inst = dir_.path() / std::filesystem::u8path("inst_\xD0\x96\xE6\xBC\xA2");
    // The launcher lives under common in this layout.
    std::filesystem::create_directories(inst / "common");
    // A launcher that exits with 0.
    std::ofstream(inst / "common" / "ozr.bat") << "@exit /b 0\r\n";
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // The wide call stores the name as the system holds it, set after instantiation and before the
    // exit.
    ASSERT_EQ(_wputenv((L"KOVRA_PATH_FOR_FMU=" + inst.wstring()).c_str()), 0);
    // The exit reads the variable.
    const fmi2Status s = Exit();
    // Removes the variable again before any assertion can stop the test.
    _wputenv(L"KOVRA_PATH_FOR_FMU=");
    // The exit succeeds.
    ASSERT_EQ(s, fmi2OK) << m_.allLogs();
    // The path the slave handed on.
    const std::string used = fakekei::LastStartUp().installationDir;
    // The narrow file call must reach the launcher through that name.
    EXPECT_NE(GetFileAttributesA((used + "\\common\\ozr.bat").c_str()), INVALID_FILE_ATTRIBUTES) << used;
}
#endif

// The master's folder is kept as the system names it: on Windows a folder
// the ANSI code page cannot spell ("cwd_Ж漢") is returned to after the run
// and after each failure past the resource directory.
struct MasterFolderCase {
    // Test name suffix.
    const char* name;
    // Edited into the InitCommands element.
    const char* commandCount;  // the InitCommands number
    // Index of the fake call that fails.
    int failAtCall;            // of the fake solver link, 0 none
    // Status the exit must return.
    fmi2Status exit;
};

// gtest prints the case by its name.
void PrintTo(const MasterFolderCase& p, std::ostream* os) { *os << p.name; }

// Runs the folder check once per case.
class MasterFolder : public ExitInitTest, public ::testing::WithParamInterface<MasterFolderCase> {};

// Whatever the outcome, the master's folder is current again and the way back is never reported as
// failed.
TEST_P(MasterFolder, IsTheCurrentFolderAgainAfterExitInitialization) {
    // The chosen case.
    const MasterFolderCase& p = GetParam();
    // Edits the command count.
    std::string model = Edit(ExitInitModelInfo(nativePath(install_), PrintFileCommand(aliasOutput_)),
                             R"(<InitCommands number="1")",
                             std::string("<InitCommands number=\"") + p.commandCount + "\"");
    // Instantiation succeeds.
    ASSERT_NE(Instantiate(model), nullptr);
    // A folder name made from UTF-8 bytes.
    const std::filesystem::path master = dir_.path() / std::filesystem::u8path("cwd_\xD0\x96\xE6\xBC\xA2");
    // Created first.
    std::filesystem::create_directories(master);
    // Entered after instantiation, so the exit starts from it.
    std::filesystem::current_path(master);
    // Armed before the exit.
    if (p.failAtCall) fakekei::FailAtCall(p.failAtCall);
    // Only the exit's reports count.
    m_.clearLogs();
    // The case's status.
    EXPECT_EQ(Exit(), p.exit) << m_.allLogs();
    // The comparison is of paths, not of narrow texts.
    EXPECT_TRUE(std::filesystem::current_path() == master) << m_.allLogs();
    // No report about failing to go back.
    EXPECT_EQ(m_.allLogs().find("Cannot change to previous working directory"), std::string::npos)
        << m_.allLogs();
    // Nothing on standard error about it either.
    EXPECT_EQ(stderr_.find("Cannot change to previous working directory"), std::string::npos) << stderr_;
}

// A successful run, a count refused before the plant, a failed plant start and a failed first
// step.
INSTANTIATE_TEST_SUITE_P(OutsideTheCodePage, MasterFolder,
                         ::testing::Values(MasterFolderCase{"Run", "1", 0, fmi2OK},
                                           MasterFolderCase{"CommandCountRefused", "2", 0, fmi2Fatal},
                                           MasterFolderCase{"PlantStartFails", "1", 1, fmi2Fatal},
                                           MasterFolderCase{"FirstStepFails", "1", 3, fmi2Fatal}),
                         [](const ::testing::TestParamInfo<MasterFolderCase>& p) {
                             // Each case is named after its name field.
                             return std::string(p.param.name);
                         });

// A missing resource folder fails the exit before the plant start.
TEST_F(ExitInit, ResourceDirectoryThatIsGoneFails) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Kept for the record, before the folder is deleted.
    const std::string resources = nativePath(tree_->resources());
    // The resources are deleted after instantiation.
    std::filesystem::remove_all(tree_->resources());
    // Only the exit's reports count.
    m_.clearLogs();
    // The failure ends the call fatally.
    EXPECT_EQ(Exit(), fmi2Fatal);
    // The cause and the closing report.
    ASSERT_EQ(Reports("ERROR").size(), 2u) << m_.allLogs();
    // The report begins with this text, followed by a path.
    EXPECT_EQ(Reports("ERROR")[0].rfind("Cannot change to Kovra resource directory ", 0), 0u);
    // The same text is on standard error.
    EXPECT_NE(stderr_.find("Cannot change to Kovra resource directory "), std::string::npos);
    // The standard-error line ends with "!", a newline and more text.
    EXPECT_NE(stderr_.find("!\n "), std::string::npos);
    // The working directory is back where the test began.
    EXPECT_EQ(Cwd(), startCwd_.string());
    // No plant start.
    EXPECT_EQ(fakekei::Count("KEI_Initialize"), 0);
}

// A null instance is refused with fmi2Fatal and no report, and the real instance is left
// untouched.
TEST_F(ExitInit, NullInstanceIsFatalWithoutReport) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Only these calls' reports count.
    m_.clearLogs();
    // A null exit returns fatal.
    EXPECT_EQ(fmi_exit_initialization_mode(nullptr), fmi2Fatal);
    // The null exit reports nothing.
    EXPECT_TRUE(m_.logs().empty());
    // A null enter returns fatal too.
    EXPECT_EQ(fmi_enter_initialization_mode(nullptr), fmi2Fatal);
    // The real instance can still enter initialization mode.
    EXPECT_EQ(fmi_enter_initialization_mode(c_), fmi2OK);
}

// One solver session per run: a second initialization, one without
// fmi2EnterInitializationMode, or one after the end of the run, is refused in
// the state it meets; fmi2Reset ends the run and opens the next one.
struct InitializationCalls {
    // Test name suffix.
    const char* name;
    // One letter per call, in order.
    const char* calls;  // E enter, X exit, T terminate, R reset, S a step from the last end
    // One status per letter. For example "ResetBeforeExit" gives E OK, R OK, then X and S refused,
    // since the reset went back before initialization mode.
    std::vector<fmi2Status> statuses;
};

// gtest prints the case by its name.
void PrintTo(const InitializationCalls& p, std::ostream* os) { *os << p.name; }

// In "ResetAfterTerminate" the second reset is followed by X without E, so both the exit and the
// step are refused.
const InitializationCalls kInitializationCalls[] = {
    {"EnterThenExit", "EXS", {fmi2OK, fmi2OK, fmi2OK}},
    {"ExitWithoutEnter", "XS", {fmi2Error, fmi2Error}},
    {"SecondEnter", "EEXS", {fmi2OK, fmi2Error, fmi2OK, fmi2OK}},
    {"SecondExit", "EXSXS", {fmi2OK, fmi2OK, fmi2OK, fmi2Error, fmi2OK}},
    {"EnterAfterExit", "EXSES", {fmi2OK, fmi2OK, fmi2OK, fmi2Error, fmi2OK}},
    {"ResetOpensTheNextRun", "EXSREXS", {fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK}},
    // The reset leaves the instance instantiated: initialization mode is
    // entered anew before it is left.
    {"ResetAfterTerminate", "EXSTREXSRXS",
     {fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2Error, fmi2Error}},
    {"ResetBeforeExit", "ERXS", {fmi2OK, fmi2OK, fmi2Error, fmi2Error}},
    {"SecondExitAfterReset", "EXSREXSX", {fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2Error}},
    {"AfterTerminate", "EXSTEX", {fmi2OK, fmi2OK, fmi2OK, fmi2OK, fmi2Error, fmi2Error}},
    {"TerminateBeforeExit", "ETX", {fmi2OK, fmi2OK, fmi2Error}},
};

// Runs each call sequence against one instance.
class InitializationOrder : public ExitInitTest, public ::testing::WithParamInterface<InitializationCalls> {};

// Replays the sequence and counts plant starts and outputs calls.
TEST_P(InitializationOrder, StartsOneRunPerInstance) {
    // The chosen sequence.
    const InitializationCalls& p = GetParam();
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Moves on by 0.1 after every step, refused or not.
    double point = 0.0;
    // The status of each call, in order.
    std::vector<fmi2Status> statuses;
    // Standard-error lines the refusals must produce.
    std::string expectedErrors;
    // Declared but not filled by the loop.
    std::vector<std::string> expectedReports;
    // Captures standard error across the whole sequence.
    testmaster::CaptureFd err(2);
    // One call per letter.
    for (const char* k = p.calls; *k; ++k) {
        // Cleared per call, so Reports() holds only that call's reports.
        m_.clearLogs();
        // Stays fatal for a letter the switch does not know.
        fmi2Status s = fmi2Fatal;
        // Only E and X get a function name. In the table, T and R never fail, and refused steps
        // are not checked.
        const char* function = "";
        // Dispatches on the letter.
        switch (*k) {
        // Enter initialization mode.
        case 'E': s = fmi_enter_initialization_mode(c_); function = "fmi2EnterInitializationMode"; break;
        // Exit initialization mode.
        case 'X': s = fmi_exit_initialization_mode(c_); function = "fmi2ExitInitializationMode"; break;
        // Terminate.
        case 'T': s = fmi_terminate(c_); break;
        // Reset.
        case 'R': s = fmi_reset(c_); break;
        // A step of 0.1 from the last end.
        case 'S': s = fmi_do_step(c_, point, 0.1, fmi2True); point += 0.1; break;
        }
        // Kept for the comparison after the loop.
        statuses.push_back(s);
        // A refused enter or exit must explain itself.
        if (s == fmi2Error && *k != 'S') {
            // The texts of each state and call are the state table test's.
            const std::vector<std::string> errors = Reports("ERROR");
            // Exactly one report per refusal.
            ASSERT_EQ(errors.size(), 1u) << *k;
            // The report starts with the refused function's name.
            EXPECT_EQ(errors[0].rfind(std::string(function) + ": refused in state ", 0), 0u) << errors[0];
            // The standard-error form of the same report.
            expectedErrors += "ERROR: " + errors[0] + "\n";
        }
    }
    // Ends the capture after the last call.
    const std::string errText = err.finish();
    // Every call's status as the table expects.
    EXPECT_EQ(statuses, p.statuses);
    // The lines are searched as one text, so the refusals must appear back to back and in order.
    EXPECT_NE(errText.find(expectedErrors), std::string::npos) << errText;
    // The plant was started once per run, and each step after it reached it.
    int runs = 0, steps = 0;
    // For example "SecondExit" (EXSXS) has one successful exit and two successful steps, so 1
    // start and 3 outputs calls.
    for (std::size_t k = 0; k < statuses.size(); ++k) {
        // Each successful exit counts as one run.
        runs += p.calls[k] == 'X' && statuses[k] == fmi2OK;
        // Each successful step counts once.
        steps += p.calls[k] == 'S' && statuses[k] == fmi2OK;
    }
    // One plant start per successful exit.
    EXPECT_EQ(fakekei::Count("KEI_Initialize"), runs);
    // Each run makes one outputs call at exit, plus one per successful step.
    EXPECT_EQ(fakekei::Count("KEI_Outputs"), runs + steps);
}

INSTANTIATE_TEST_SUITE_P(Table, InitializationOrder, ::testing::ValuesIn(kInitializationCalls),
                         [](const ::testing::TestParamInfo<InitializationCalls>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Sets after initialization: no path takes a parameter to a running plant.

struct LateSet {
    // Test name suffix.
    const char* name;
    // Picks the setter and getter.
    int datatype;
    // Value references written in one call.
    std::vector<fmi2ValueReference> vrs;
    // Integers and booleans are converted to fmi2Integer for the call.
    std::vector<double> values;  // reals, integers, booleans (0 or 1)
    // The string case sends this one text.
    const char* text;            // strings
    // Also the name the refusal report must quote.
    const char* refused;         // the parameter the refusal names; NULL: accepted
};

// gtest prints the case by its name.
void PrintTo(const LateSet& p, std::ostream* os) { *os << p.name; }

// Boolean vr 4 is free in the default model: the pause switch goes there.
constexpr fmi2ValueReference kPauseVr = 4;

// A refused call names the first parameter among its references, even when inputs come before it.
const LateSet kLateSets[] = {
    {"RealParameter", DT_REAL, {vr::kInitialSpeed}, {20.0}, nullptr, "initialSpeed"},
    {"IntegerParameter", DT_INTEGER, {vr::kScale}, {5}, nullptr, "communication_scale"},
    {"BooleanParameter", DT_BOOLEAN, {vr::kStaticAnalysis}, {0}, nullptr, "initial_static_analysis"},
    {"StringParameter", DT_STRING, {vr::kHostname}, {}, "elsewhere:1", "kovra_hostname"},
    {"ParameterSetToTheValueItHolds", DT_INTEGER, {vr::kScale}, {1}, nullptr, "communication_scale"},
    {"Input", DT_REAL, {0}, {2.5}, nullptr, nullptr},
    {"UndeclaredSlot", DT_INTEGER, {6}, {9}, nullptr, nullptr},
    // Every step reads the pause switch: it stays a switch of the run.
    {"PauseSwitch", DT_BOOLEAN, {kPauseVr}, {1}, nullptr, nullptr},
    // All elements are checked before any is stored: the input keeps its value too.
    {"InputsWithAParameterAmongThem", DT_REAL, {0, vr::kInitialSpeed, 1}, {2.5, 20.0, -1.0}, nullptr,
     "initialSpeed"},
    {"BothInputsAsOneRun", DT_REAL, {0, 1}, {2.5, -1.0}, nullptr, nullptr},
    // A run that starts among the inputs is still checked past their end.
    {"ARunFromTheInputsOnToAParameter", DT_REAL, {1, 2, vr::kInitialSpeed}, {-1.0, 7.0, 20.0}, nullptr,
     "initialSpeed"},
};

// Compares slot values before and after a set made once the plant runs.
class SetAfterInitialization : public ExitInitTest, public ::testing::WithParamInterface<LateSet> {
protected:
    // The values of the case's slots, as texts.
    std::vector<std::string> Values(const LateSet& p) {
        // One text per reference.
        std::vector<std::string> out;
        // Each slot is read on its own.
        for (fmi2ValueReference r : p.vrs) {
            // Stays empty if a read fails.
            char text[64] = "";
            // Reals as %.17g, so a double prints the same way when read back.
            if (p.datatype == DT_REAL) {
                // The value read.
                fmi2Real v = 0;
                // The read must succeed.
                EXPECT_EQ(fmi_get_real(c_, &r, 1, &v), fmi2OK);
                // Printed.
                std::snprintf(text, sizeof text, "%.17g", v);
            } else if (p.datatype == DT_INTEGER) {
                // The value read.
                fmi2Integer v = 0;
                // The read must succeed.
                EXPECT_EQ(fmi_get_integer(c_, &r, 1, &v), fmi2OK);
                // Printed with %d.
                std::snprintf(text, sizeof text, "%d", v);
            } else if (p.datatype == DT_BOOLEAN) {
                // The value read.
                fmi2Boolean v = 0;
                // The read must succeed.
                EXPECT_EQ(fmi_get_boolean(c_, &r, 1, &v), fmi2OK);
                // Printed with %d.
                std::snprintf(text, sizeof text, "%d", v);
            } else {
                // The value read.
                fmi2String v = nullptr;
                // The read must succeed.
                EXPECT_EQ(fmi_get_string(c_, &r, 1, &v), fmi2OK);
                // A null string is turned into "<null>" so it can still be compared.
                out.push_back(v ? v : "<null>");
                // The text is already stored.
                continue;
            }
            // Stored after printing.
            out.push_back(text);
        }
        // The slot values as texts.
        return out;
    }

    // Writes all of the case's references in one call.
    fmi2Status Set(const LateSet& p) {
        // One count for every type.
        const std::size_t n = p.vrs.size();
        // Reals go through directly.
        if (p.datatype == DT_REAL) return fmi_set_real(c_, p.vrs.data(), n, p.values.data());
        // The string case.
        if (p.datatype == DT_STRING) {
            // The only text.
            const fmi2String t = p.text;
            // Only one text exists, so the string case is used with a single reference.
            return fmi_set_string(c_, p.vrs.data(), n, &t);
        }
        // Shared by integers and booleans.
        std::vector<fmi2Integer> ints(p.values.begin(), p.values.end());
        // Integers.
        if (p.datatype == DT_INTEGER) return fmi_set_integer(c_, p.vrs.data(), n, ints.data());
        // Booleans use the same converted array.
        return fmi_set_boolean(c_, p.vrs.data(), n, ints.data());
    }
};

// After the exit, parameters are refused; inputs, undeclared slots and the pause switch are taken.
TEST_P(SetAfterInitialization, ChangesOnlyWhatTheRunReads) {
    // The chosen case.
    const LateSet& p = GetParam();
    // The default model.
    std::string doc = ExitInitModelInfo(nativePath(install_), PrintFileCommand(aliasOutput_));
    // The pause switch is declared only for this test, at boolean reference 4.
    doc = Edit(doc, "</GeneralParams>", R"(<Param datatype="boolean" vr="4" name="pause_simulation" description="" value="false"/>
    </GeneralParams>)");
    // Instantiation succeeds.
    ASSERT_NE(Instantiate(doc), nullptr) << m_.allLogs();
    // The plant is running after the exit.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // Taken after the exit, so a refused set must leave exactly these.
    const std::vector<std::string> before = Values(p);
    // Only the set's reports count.
    m_.clearLogs();
    // Captures only the set.
    testmaster::CaptureFd err(2);
    // Writes the case's slots.
    const fmi2Status s = Set(p);
    // Ends the capture.
    const std::string errText = err.finish();
    // Slot values after the set.
    const std::vector<std::string> after = Values(p);
    // Accepted sets are checked here; refused ones below.
    if (!p.refused) {
        // The set succeeds.
        EXPECT_EQ(s, fmi2OK) << m_.allLogs();
        // An accepted set reports nothing.
        EXPECT_TRUE(m_.logs().empty()) << m_.allLogs();
        // The values written, as texts.
        std::vector<std::string> wanted;
        // One text per value written.
        for (double v : p.values) {
            // Room for one value.
            char text[64];
            // "%.0f" prints the integer and boolean values the same way the %d reads print them.
            std::snprintf(text, sizeof text, p.datatype == DT_REAL ? "%.17g" : "%.0f", v);
            // Stored in order.
            wanted.push_back(text);
        }
        // Each slot now holds the value written.
        EXPECT_EQ(after, wanted);
        // Accepted cases end here.
        return;
    }
    // A parameter among the references refuses the whole call.
    EXPECT_EQ(s, fmi2Error);
    // Not even the inputs in the same call change.
    EXPECT_EQ(after, before);
    // The name of the refused setter, by type.
    const char* function = p.datatype == DT_REAL      ? "fmi2SetReal"
                           : p.datatype == DT_INTEGER ? "fmi2SetInteger"
                           : p.datatype == DT_BOOLEAN ? "fmi2SetBoolean"
                                                      : "fmi2SetString";
    // The report quotes the first parameter among the references.
    const std::string text = std::string(function) + ": \"" + p.refused +
                             "\" is a parameter, and parameters apply at initialization: it cannot be set "
                             "after fmi2ExitInitializationMode. No value of this call was set.";
    // The refusal is the only ERROR report.
    EXPECT_EQ(Reports("ERROR"), std::vector<std::string>{text});
    // It appears on standard error with an "ERROR: " prefix.
    EXPECT_NE(errText.find("ERROR: " + text + "\n"), std::string::npos) << errText;
    // It is the only report of any kind.
    ASSERT_EQ(m_.logs().size(), 1u);
    // It carries error status, not fatal.
    EXPECT_EQ(m_.logs()[0].status, fmi2Error);
}

// One test per row, named after its name field.
INSTANTIATE_TEST_SUITE_P(Table, SetAfterInitialization, ::testing::ValuesIn(kLateSets),
                         [](const ::testing::TestParamInfo<LateSet>& p) { return std::string(p.param.name); });

// Before the end of initialization every parameter takes the master's value.
TEST_F(ExitInit, ParametersAreSettableUntilTheEndOfInitialization) {
    // The default model.
    ASSERT_NE(Instantiate(), nullptr);
    // Initialization mode is entered first.
    ASSERT_EQ(fmi_enter_initialization_mode(c_), fmi2OK);
    // A real parameter.
    const fmi2ValueReference r = vr::kInitialSpeed;
    // A value to write.
    const fmi2Real v = 12.0;
    // Accepted before the exit.
    EXPECT_EQ(fmi_set_real(c_, &r, 1, &v), fmi2OK);
    // An integer parameter can also be set before the exit.
    SetInteger(vr::kScale, 1);
    // The value read back.
    fmi2Real got = 0;
    // The read succeeds.
    ASSERT_EQ(fmi_get_real(c_, &r, 1, &got), fmi2OK);
    // The stored value is the one the master wrote.
    EXPECT_EQ(got, 12.0);
}

// A failed first instance freed without terminate leaves no variable and no plant for the next
// one.
TEST_F(ExitInit, SecondInstanceFindsACleanProcess) {
    // The first instance.
    ASSERT_NE(Instantiate(), nullptr);
    // The first instance's value.
    SetString(vr::kRealTime, "first");
    // Initial conditions fail, after the plant has started.
    fakekei::FailAtCall(2);
    // The failure ends the call fatally.
    EXPECT_EQ(Exit(), fmi2Fatal);
    Free();  // a master that skips fmi2Terminate after the error
    // Clears the fake's record of calls before the second instance.
    fakekei::Reset();
    // The second instance.
    ASSERT_NE(Instantiate(), nullptr);
    // The second instance's value.
    SetString(vr::kRealTime, "second");
    // Only the second exit's reports count.
    m_.clearLogs();
    // The second exit succeeds.
    ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
    // "second" was exported, so the first run's variable was no longer present.
    EXPECT_EQ(Env("QEL_KOVRA_REAL_TIME"), "second");
    // Only the scale-1 extrapolation warning may appear. A leftover variable would add the "is
    // set" warning.
    EXPECT_TRUE(Reports("WARNING").size() <= 1u) << m_.allLogs();
}

}  // namespace
