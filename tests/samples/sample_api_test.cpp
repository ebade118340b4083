// Instantiation, value access, status queries, video data and the step
// arguments of the sample units.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sample_fixture.h"

namespace samples {
namespace {

using testmaster::Allocations;
using testmaster::Master;
using SampleApi = SampleTest;

TEST_P(SampleApi, InstantiationRefusesWithItsTexts) {
    Master m;
    // Clears the logs before each attempt, so logs()[0] is always the entry that attempt wrote.
    auto instantiate = [&](const char* name, fmi2Type type, const char* guid) {
        m.clearLogs();
        return fmi().Instantiate(name, type, guid, "", m.callbacks(), fmi2False, fmi2False);
    };
    // A GUID other than the unit's is refused with one error entry that names both the given and
    // the expected GUID, under the instance name and the "error" category.
    EXPECT_EQ(instantiate("i", fmi2CoSimulation, "{00000000-0000-0000-0000-000000000000}"), nullptr);
    ASSERT_EQ(m.logs().size(), 1u);
    EXPECT_EQ(m.logs()[0].text,
              std::string("[CoSimulation]: Inconsistent GUID "
                          "{00000000-0000-0000-0000-000000000000}. Expected ") +
                  u().guid + ".");
    EXPECT_EQ(m.logs()[0].status, fmi2Error);
    EXPECT_EQ(m.logs()[0].category, "error");
    EXPECT_EQ(m.logs()[0].instance, "i");

    // Another unit's GUID is just as wrong.
    const char* other = u().id == std::string("Sorvel") ? unit("Command_Sorvel").guid : unit("Sorvel").guid;
    EXPECT_EQ(instantiate("i", fmi2CoSimulation, other), nullptr);
    // A null GUID appears as (null) in the same text.
    EXPECT_EQ(instantiate("i", fmi2CoSimulation, nullptr), nullptr);
    EXPECT_EQ(m.logs().at(0).text,
              std::string("[CoSimulation]: Inconsistent GUID (null). Expected ") + u().guid + ".");
    // An empty and a null instance name give the same text; the bracketed prefix follows the
    // fmi2Type, not the failure.
    EXPECT_EQ(instantiate("", fmi2ModelExchange, u().guid), nullptr);
    EXPECT_EQ(m.logs().at(0).text, "[ModelExchange]: Instance name is not found.");
    EXPECT_EQ(instantiate(nullptr, fmi2CoSimulation, u().guid), nullptr);
    EXPECT_EQ(m.logs().at(0).text, "[CoSimulation]: Instance name is not found.");

    // Changes made through editCallbacks stay in m.callbacks(), so freeMemory is still null for
    // the next refusal.
    m.editCallbacks().freeMemory = nullptr;
    EXPECT_EQ(instantiate("i", fmi2CoSimulation, u().guid), nullptr);
    EXPECT_EQ(m.logs().at(0).text, "[CoSimulation]: Callback function is not found.");
    // With the logger null as well, the refusal has no logger to write to and the list stays
    // empty.
    m.editCallbacks().logger = nullptr;
    EXPECT_EQ(instantiate("i", fmi2CoSimulation, u().guid), nullptr);
    EXPECT_TRUE(m.logs().empty());
}

// Every block taken by instantiation: a failure of any one leaves nothing behind.
TEST_P(SampleApi, FailedAllocationGivesEverythingBack) {
    // Blocks taken by one successful instantiation of each type: four for co-simulation, five for
    // model exchange.
    const struct {
        fmi2Type type;
        int blocks;
    } kinds[] = {{fmi2CoSimulation, 4}, {fmi2ModelExchange, 5}};
    for (const auto& kind : kinds) {
        // Fails the n-th allocation for n from 1 up to the block count, so each block in turn is
        // the one that fails.
        for (int n = 1; n <= kind.blocks; ++n) {
            Master m;
            // Snapshot taken before the call; an equal count afterwards means every block taken
            // before the failure was given back.
            const std::size_t live = Allocations::live();
            Allocations::failAt(static_cast<std::size_t>(n));
            fmi2Component c =
                fmi().Instantiate("i", kind.type, u().guid, "", m.callbacks(), fmi2False, fmi2False);
            // Switched off right after the call so that nothing in the checks below is made to
            // fail.
            Allocations::failAt(0);
            EXPECT_EQ(c, nullptr) << n;
            EXPECT_EQ(Allocations::live(), live) << n;
            // A fresh Master in each round makes the refusal its only log entry.
            ASSERT_EQ(m.logs().size(), 1u) << n;
            EXPECT_EQ(m.logs()[0].text, kind.type == fmi2CoSimulation
                                            ? "[CoSimulation]: Cannot allocate memory."
                                            : "[ModelExchange]: Cannot allocate memory.");
        }
    }
}

TEST_P(SampleApi, ValueReferencesAreCheckedAgainstTheirCounts) {
    Session s(fmi(), u(), "i", fmi2CoSimulation, true);
    // nr - 1 is the last legal real reference; with logging on, the read also logs the value with
    // %.16g.
    unsigned vr = u().nr - 1;
    double v = 0;
    EXPECT_EQ(fmi().GetReal(s.c(), &vr, 1, &v), fmi2OK);
    char logged[64];
    std::snprintf(logged, sizeof logged, "fmi2GetReal: #r%u# = %.16g", vr, v);
    EXPECT_EQ(s.master().logs().back().text, logged);
    // nr itself is the first reference past the reals, and both get and set refuse it.
    vr = u().nr;
    EXPECT_EQ(fmi().GetReal(s.c(), &vr, 1, &v), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2GetReal]: Illegal value reference " + std::to_string(vr) + ".");
    EXPECT_EQ(fmi().SetReal(s.c(), &vr, 1, &v), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2SetReal]: Illegal value reference " + std::to_string(vr) + ".");
    // 5 * nz lies past the integer references, while the bookkeeping at 3 * nz + k can still be
    // read.
    vr = 5 * u().nz;
    int i = 0;
    EXPECT_EQ(fmi().GetInteger(s.c(), &vr, 1, &i), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2GetInteger]: Illegal value reference " + std::to_string(vr) + ".");
    vr = 0;
    fmi2Boolean b = 0;
    // Reference 0 is refused for booleans.
    EXPECT_EQ(fmi().GetBoolean(s.c(), &vr, 1, &b), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2GetBoolean]: Illegal value reference 0.");
    // With nvr = 0 no reference is checked, so the same reference 0 passes.
    EXPECT_EQ(fmi().GetBoolean(s.c(), &vr, 0, &b), fmi2OK);
    EXPECT_EQ(fmi().SetBoolean(s.c(), &vr, 1, &b), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2SetBoolean]: Illegal value reference 0.");
    fmi2String str = nullptr;
    // Strings refuse reference 7 for both get and set.
    vr = 7;
    EXPECT_EQ(fmi().GetString(s.c(), &vr, 1, &str), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2GetString]: Illegal value reference 7.");
    EXPECT_EQ(fmi().SetString(s.c(), &vr, 1, &str), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2SetString]: Illegal value reference 7.");
    // A null vr or value array is named in the text; a null component fails with no checked text.
    EXPECT_EQ(fmi().GetReal(s.c(), nullptr, 1, &v), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2GetReal]: Invalid argument vr[] = NULL.");
    EXPECT_EQ(fmi().SetReal(s.c(), &vr, 1, nullptr), fmi2Error);
    EXPECT_EQ(s.texts("error").back(), "[fmi2SetReal]: Invalid argument value[] = NULL.");
    EXPECT_EQ(fmi().GetReal(nullptr, &vr, 1, &v), fmi2Error);
}

TEST_P(SampleApi, RelationBookkeepingNamesTheRelationVariables) {
    Session s(fmi(), u());
    for (unsigned k = 0; k < u().nz; ++k) {
        // For k in [0, nz), integer 3 * nz + k holds the variable number of relation k; with nz =
        // 2, references 6 and 7 give firstRelation and firstRelation + 1.
        unsigned vr = 3 * u().nz + k;
        int ref = -1;
        ASSERT_EQ(fmi().GetInteger(s.c(), &vr, 1, &ref), fmi2OK);
        EXPECT_EQ(ref, static_cast<int>(u().firstRelation + k));
        // Integer k holds the state of the relation itself.
        vr = k;
        ASSERT_EQ(fmi().GetInteger(s.c(), &vr, 1, &ref), fmi2OK);
        EXPECT_EQ(ref, 1);  // every relation holds at t = 0
    }
}

// The relation variables come from the model, not from the importer's integers.
TEST_P(SampleApi, OverwrittenBookkeepingCannotRedirectTheRelations) {
    Session s(fmi(), u());
    stabilize(s);
    std::vector<unsigned> vr;
    std::vector<int> junk;
    // Writes 1 << 30, that is 1073741824, into each bookkeeping integer, and the set itself is
    // accepted.
    for (unsigned k = 0; k < u().nz; ++k) {
        vr.push_back(3 * u().nz + k);
        junk.push_back(1 << 30);
    }
    ASSERT_EQ(fmi().SetInteger(s.c(), vr.data(), vr.size(), junk.data()), fmi2OK);
    ASSERT_EQ(s.initialize(), fmi2OK);
    ASSERT_EQ(s.stepTo(4.0), fmi2OK);
    // At t = 4 the relation t < 3 at firstRelation reads 0, so the model switched its own relation
    // and never used the written numbers.
    EXPECT_EQ(s.get(u().firstRelation), 0.0);
}

TEST_P(SampleApi, ParametersAreFixedAfterInitialization) {
    Session s(fmi(), u());
    stabilize(s);
    ASSERT_EQ(s.initialize(), fmi2OK);
    // Setting a parameter to the value it already has passes with no error entry.
    EXPECT_EQ(s.set(u().tmm, s.get(u().tmm)), fmi2OK);
    EXPECT_TRUE(s.texts("error").empty());
    // A new value is refused and the stored 800 stays.
    EXPECT_EQ(s.set(u().tmm, 900), fmi2Error);
    ASSERT_EQ(s.texts("error").size(), 1u);
    EXPECT_EQ(s.texts("error")[0],
              "fmi2SetReal: attempt to change fixed parameter after initialization.");
    EXPECT_EQ(s.get(u().tmm), 800);
    EXPECT_EQ(s.set(u().d, 1.0), fmi2Error);  // the first derivative is fixed too
    // Inputs can still be set after initialization.
    EXPECT_EQ(s.set(u().input1, 1.0), fmi2OK);
}

TEST_P(SampleApi, StatusQueriesAndUnsupportedCalls) {
    Session s(fmi(), u(), "i", fmi2CoSimulation, true);
    EXPECT_STREQ(fmi().GetTypesPlatform(), "default");
    EXPECT_STREQ(fmi().GetVersion(), "2.0");
    fmi2Boolean terminated = fmi2True;
    // A running instance reports fmi2Terminated as false; fmi2DoStepStatus is not answered by the
    // boolean query.
    EXPECT_EQ(fmi().GetBooleanStatus(s.c(), fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2False);
    EXPECT_EQ(fmi().GetBooleanStatus(s.c(), fmi2DoStepStatus, &terminated), fmi2Discard);
    fmi2Real last = -1;
    // The logs are cleared before each query, so texts("error") holds the text of that query
    // alone.
    s.master().clearLogs();
    // No step has returned fmi2Discard, so the last successful time is refused and last keeps -1.
    EXPECT_EQ(fmi().GetRealStatus(s.c(), fmi2LastSuccessfulTime, &last), fmi2Discard);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(s.texts("error"), std::vector<std::string>{
        "[fmi2GetRealStatus]: Can be called with fmi2LastSuccessfulTime when fmi2DoStep "
        "returned fmi2Discard. This is not the case."});
    fmi2Status st = fmi2OK;
    s.master().clearLogs();
    EXPECT_EQ(fmi().GetStatus(s.c(), fmi2DoStepStatus, &st), fmi2Discard);
    EXPECT_EQ(s.texts("error"), std::vector<std::string>{
        "[fmi2GetStatus]: Can be called with fmi2DoStepStatus when fmi2DoStep returned "
        "fmi2Pending. This is not the case."});
    fmi2Integer iv = 0;
    // The integer query refuses fmi2DoStepStatus as well.
    EXPECT_EQ(fmi().GetIntegerStatus(s.c(), fmi2DoStepStatus, &iv), fmi2Discard);
    fmi2String sv = nullptr;
    s.master().clearLogs();
    EXPECT_EQ(fmi().GetStringStatus(s.c(), fmi2PendingStatus, &sv), fmi2Discard);
    EXPECT_EQ(s.texts("error"), std::vector<std::string>{
        "[fmi2GetStringStatus]: Can be called with fmi2PendingStatus when fmi2DoStep returned "
        "fmi2Pending. This is not the case."});

    s.master().clearLogs();
    // No fmi2DoStep has returned fmi2Pending, so CancelStep is an error.
    EXPECT_EQ(fmi().CancelStep(s.c()), fmi2Error);
    EXPECT_EQ(s.texts("error"), std::vector<std::string>{
        "fmi2CancelStep: Can be called when fmi2DoStep returned fmi2Pending. This is not the case."});
    unsigned vr[2] = {u().input1, u().input2};
    int order[2] = {1, 1};
    double values[2] = {7, 7};
    s.master().clearLogs();
    // Input derivatives are ignored with a warning, and because logging is on the call also logs
    // its nvr.
    EXPECT_EQ(fmi().SetRealInputDerivatives(s.c(), vr, 2, order, values), fmi2Warning);
    EXPECT_EQ(s.texts("warning"), std::vector<std::string>{
        "fmi2SetRealInputDerivatives: ignoring function call. This model cannot interpolate "
        "inputs: canInterpolateInputs = \"fmi2False\""});
    EXPECT_EQ(s.texts("log"), std::vector<std::string>{"fmi2SetRealInputDerivatives: nvr= 2"});
    EXPECT_EQ(s.master().logs().back().status, fmi2Error);
    s.master().clearLogs();
    // The output derivatives come back as zeros in values along with the warning; a null values
    // array gets the same warning.
    EXPECT_EQ(fmi().GetRealOutputDerivatives(s.c(), vr, 2, order, values), fmi2Warning);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(values[1], 0.0);
    EXPECT_EQ(s.texts("warning"), std::vector<std::string>{
        "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot compute "
        "derivatives of outputs: MaxOutputDerivativeOrder=\"0\""});
    EXPECT_EQ(fmi().GetRealOutputDerivatives(s.c(), vr, 2, order, nullptr), fmi2Warning);
    // Directional derivatives are an error.
    EXPECT_EQ(fmi().GetDirectionalDerivative(s.c(), vr, 1, vr, 1, values, values), fmi2Error);
}

TEST_P(SampleApi, CategoryListSwitchesLoggingOn) {
    Session s(fmi(), u());
    const fmi2String categories[] = {"log"};
    // loggingOn is false, but the category list alone switches logging on.
    ASSERT_EQ(fmi().SetDebugLogging(s.c(), fmi2False, 1, categories), fmi2OK);
    EXPECT_TRUE(s.master().logs().empty());  // logging was off when called
    ASSERT_EQ(fmi().Terminate(s.c()), fmi2OK);
    EXPECT_EQ(s.texts("log"), std::vector<std::string>{"fmi2Terminate"});
    // With no categories, logging goes off, yet this call is still logged because logging was on
    // when it started.
    ASSERT_EQ(fmi().SetDebugLogging(s.c(), fmi2False, 0, nullptr), fmi2OK);
    EXPECT_EQ(s.texts("log").back(), "fmi2SetDebugLogging: loggingOn = 0");
    ASSERT_EQ(fmi().Reset(s.c()), fmi2OK);
    // Reset logs nothing, so the count stays at 2: fmi2Terminate and the SetDebugLogging line.
    EXPECT_EQ(s.texts("log").size(), 2u);
}

TEST_P(SampleApi, VideoBlocksAreDeliveredOnce) {
    Session s(fmi(), u());
    int length = -1;
    // Before initialization mode no block is pending: length comes back 0 with a warning, and
    // videoData leaves the buffer untouched at -7.
    EXPECT_EQ(fmi().videoDataLength(s.c(), &length), fmi2Warning);
    EXPECT_EQ(length, 0);
    std::vector<double> block(64, -7);
    EXPECT_EQ(fmi().videoData(s.c(), block.data()), fmi2Error);
    EXPECT_EQ(block[0], -7);

    ASSERT_EQ(fmi().EnterInitializationMode(s.c()), fmi2OK);
    // Entering initialization mode readies the parameter block of videoParameters doubles: nv,
    // then np, then the np values of references nv + 1 to nv + np.
    ASSERT_EQ(fmi().videoDataLength(s.c(), &length), fmi2OK);
    EXPECT_EQ(length, u().videoParameters);
    ASSERT_EQ(fmi().videoData(s.c(), block.data()), fmi2OK);
    EXPECT_EQ(block[0], u().nv);
    EXPECT_EQ(block[1], u().np);
    EXPECT_EQ(block[2], s.get(u().nv + 1));
    EXPECT_EQ(block[1 + u().np], s.get(u().nv + u().np));
    // Each block is delivered once; after it is read, the length drops to 0 with a warning.
    EXPECT_EQ(fmi().videoDataLength(s.c(), &length), fmi2Warning);
    EXPECT_EQ(length, 0);

    stabilize(s);
    ASSERT_EQ(fmi().ExitInitializationMode(s.c()), fmi2OK);
    ASSERT_EQ(s.stepTo(0.5), fmi2OK);
    // After a step the variable block holds the values of references 0 to nv, and a second read of
    // it is an error.
    ASSERT_EQ(fmi().videoDataLength(s.c(), &length), fmi2OK);
    EXPECT_EQ(length, u().videoVariables);
    ASSERT_EQ(fmi().videoData(s.c(), block.data()), fmi2OK);
    EXPECT_EQ(block[0], s.get(0));
    EXPECT_EQ(block[u().nv], s.get(u().nv));
    EXPECT_EQ(fmi().videoData(s.c(), block.data()), fmi2Error);

    // NULL arguments fail cleanly.
    EXPECT_EQ(fmi().videoDataLength(nullptr, &length), fmi2Error);
    // A null component still writes 0 into length, which held videoVariables before this call.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(fmi().videoDataLength(s.c(), nullptr), fmi2Error);
    EXPECT_EQ(fmi().videoData(nullptr, block.data()), fmi2Error);
    EXPECT_EQ(fmi().videoData(s.c(), nullptr), fmi2Error);
}

// A getter that evaluates in initialization mode and fails ends the
// simulation; leaving initialization afterwards must not report success.
TEST_P(SampleApi, ExitInitializationAfterAFailedGetterFails) {
    Session s(fmi(), u());
    ASSERT_EQ(fmi().EnterInitializationMode(s.c()), fmi2OK);
    // With TMM = -1 the limiter assertion -TMM <= TMM reads 1 <= -1, so it fails once evaluated.
    ASSERT_EQ(s.set(u().tmm, -1), fmi2OK);
    double v = 0;
    unsigned vr = u().output;
    // The read evaluates in initialization mode and fails; the exit then repeats the same
    // termination text under its own prefix.
    EXPECT_EQ(fmi().GetReal(s.c(), &vr, 1, &v), fmi2Error);
    EXPECT_EQ(fmi().ExitInitializationMode(s.c()), fmi2Error);
    const std::string text =
        "Simulation terminated at t=0.0000000000000000e+00: error running events\n";
    EXPECT_EQ(s.texts("error"), (std::vector<std::string>{"[fmi2GetReal]: " + text,
                                                          "[fmi2ExitInitializationMode]: " + text}));
}

// An importer sets a termination flag it should not: the next event ends the run.
struct TerminationCase {
    // Value written into the termination variable after initialization.
    double flag;
    bool assertion;  // 1 is the limiter assertion; other codes carry no text
};
// 1.0 carries the limiter assertion text; 2.5 and 1e300 carry none and report unknown error.
const TerminationCase kTerminations[] = {{1.0, true}, {2.5, false}, {1e300, false}};

TEST_P(SampleApi, TerminationFlagEndsTheRunAtTheNextEvent) {
    // Each flag gets a fresh, stabilized session, so the runs share no state.
    for (const TerminationCase& tc : kTerminations) {
        Session s(fmi(), u());
        stabilize(s);
        ASSERT_EQ(s.initialize(), fmi2OK);
        ASSERT_EQ(s.set(u().termination, tc.flag), fmi2OK);
        // The step ends at the next event with fmi2Discard, and leaves one termination log line
        // and one warning.
        EXPECT_EQ(s.stepTo(1.0), fmi2Discard);
        const auto logs = s.texts("log");
        ASSERT_EQ(logs.size(), 1u) << s.master().allLogs();
        EXPECT_EQ(logs[0].rfind("fmi2DoStep: model requested termination at t = 0.0", 0), 0u);
        const auto warnings = s.texts("warning");
        ASSERT_EQ(warnings.size(), 1u);
        fmi2Boolean terminated = fmi2False;
        fmi().GetBooleanStatus(s.c(), fmi2Terminated, &terminated);
        EXPECT_EQ(terminated, fmi2True);
        int length = 0;
        // The termination message is the pending video block: block[0] comes first and the text
        // starts at block[1].
        ASSERT_EQ(fmi().videoDataLength(s.c(), &length), fmi2OK);
        // length counts doubles, so the vector holds length * 8 bytes for the header and the text.
        std::vector<double> block(static_cast<size_t>(length));
        ASSERT_EQ(fmi().videoData(s.c(), block.data()), fmi2OK);
        const std::string message(reinterpret_cast<const char*>(block.data() + 1));
        if (!tc.assertion) {
            EXPECT_EQ(message, "unknown error");
            continue;
        }
        // Only Command_Sorvel's text names the Command path; the message must start with the time
        // line, end with this text and match the warning.
        const std::string assertion =
            u().id == std::string("Command_Sorvel")
                ? "Modelica assertion (-Main.Command.TMM <= Main.Command.TMM) failed in "
                  "Main.Command.Sorvel.L2: Limiter: limits must be consistent; however, uMax "
                  "(=800) < uMin (=-800)\n"
                : "Modelica assertion (-Main.TMM <= Main.TMM) failed in Main.Sorvel.L2: Limiter: "
                  "limits must be consistent; however, uMax (=800) < uMin (=-800)\n";
        EXPECT_EQ(message.rfind("Simulation terminated at t=", 0), 0u) << message;
        EXPECT_EQ(message.substr(message.size() - assertion.size()), assertion);
        EXPECT_EQ(warnings[0], "[fmi2DoStep]: " + message);
    }
}

// Model Exchange keeps the values set before initialization as start values
// and applies them over the model's own when initialization evaluates.
TEST_P(SampleApi, ModelExchangeInstanceAppliesItsStartValues) {
    Session s(fmi(), u(), "me", fmi2ModelExchange);
    ASSERT_NE(s.c(), nullptr);
    // Set before initialization, 700 must survive the evaluation that initialization runs.
    ASSERT_EQ(s.set(u().tmm, 700), fmi2OK);
    ASSERT_EQ(s.initialize(), fmi2OK) << s.master().allLogs();
    EXPECT_EQ(s.get(u().tmm), 700);
    EXPECT_EQ(s.get(u().cmdDivisor), 1.0);  // from the model's start values
    // Terminate and Reset both succeed on a model-exchange instance.
    EXPECT_EQ(fmi().Terminate(s.c()), fmi2OK);
    EXPECT_EQ(fmi().Reset(s.c()), fmi2OK);
}

// A time that no step can reach is refused before the model moves.
TEST_P(SampleApi, NonFiniteCommunicationPointsAreRefused) {
    const double kBad[] = {INFINITY, -INFINITY, NAN};
    for (double tc : kBad) {
        Session s(fmi(), u());
        stabilize(s);
        ASSERT_EQ(s.initialize(), fmi2OK);
        EXPECT_EQ(fmi().DoStep(s.c(), tc, 0.01, fmi2True), fmi2Error) << tc;
        char text[128];
        // The expected text uses the same %g format as the refusal, so it matches however the
        // platform prints inf and nan.
        std::snprintf(text, sizeof text,
                      "fmi2DoStep: currentCommunicationPoint = %g is out of range.", tc);
        EXPECT_EQ(s.texts("error"), std::vector<std::string>{text});
        // Time stays 0 and the output stays finite, so nothing moved before the refusal.
        EXPECT_EQ(s.get(0), 0.0) << tc;
        EXPECT_TRUE(std::isfinite(s.get(u().output))) << tc;
        // The refusal ends nothing: the next step runs.
        EXPECT_EQ(fmi().DoStep(s.c(), 0.0, 0.001, fmi2True), fmi2OK) << tc;
        // A time of 0.001 shows the next step started from 0.
        EXPECT_EQ(s.get(0), 0.001) << tc;
    }
}

// A refused call marks the instance (state 8) but blocks nothing: leaving
// initialization still initializes, later reads are evaluated afresh, the
// parameters stay fixed and a terminated run stays terminated.
TEST_P(SampleApi, RefusedCallBlocksNothing) {
    // A set with a reference past the reals: refused before any evaluation.
    unsigned bad = u().nr;
    double v = 0;
    // ASSERT_EQ inside the lambda returns only from the lambda, so the test goes on after a
    // refusal that did not happen.
    auto refuse = [&](Session& s) { ASSERT_EQ(fmi().SetReal(s.c(), &bad, 1, &v), fmi2Error); };
    {
        // TMM = -1 combined with a refusal: leaving initialization still evaluates and fails with
        // the termination text, so the refusal hides nothing. The session is freed at the end of
        // the block.
        Session s(fmi(), u());
        ASSERT_EQ(fmi().SetupExperiment(s.c(), fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(fmi().EnterInitializationMode(s.c()), fmi2OK);
        ASSERT_EQ(s.set(u().tmm, -1), fmi2OK);
        refuse(s);
        EXPECT_EQ(fmi().ExitInitializationMode(s.c()), fmi2Error) << s.master().allLogs();
        EXPECT_EQ(s.texts("error").back(),
                  "[fmi2ExitInitializationMode]: Simulation terminated at "
                  "t=0.0000000000000000e+00: error running events\n");
    }
    // A stabilized session with a refusal in initialization mode still initializes and steps to
    // 1.0.
    Session s(fmi(), u());
    stabilize(s);
    ASSERT_EQ(fmi().SetupExperiment(s.c(), fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(fmi().EnterInitializationMode(s.c()), fmi2OK);
    refuse(s);
    ASSERT_EQ(fmi().ExitInitializationMode(s.c()), fmi2OK);
    ASSERT_EQ(s.stepTo(1.0), fmi2OK) << s.master().allLogs();

    // A refusal after a step does not stop the next read from evaluating again with input1 = 3.
    refuse(s);
    const double before = s.get(u().output);
    ASSERT_EQ(s.set(u().input1, 3.0), fmi2OK);
    EXPECT_NE(s.get(u().output), before);  // evaluated with the new input
    refuse(s);
    // Parameters stay fixed after refusals too.
    EXPECT_EQ(s.set(u().tmm, 900), fmi2Error);
    EXPECT_EQ(s.texts("error").back(),
              "fmi2SetReal: attempt to change fixed parameter after initialization.");
    EXPECT_EQ(s.get(u().tmm), 800);

    ASSERT_EQ(fmi().Terminate(s.c()), fmi2OK);
    // After Terminate, a refusal leaves the terminated status in place, and the last successful
    // time equals the session's time.
    refuse(s);
    fmi2Boolean terminated = fmi2False;
    EXPECT_EQ(fmi().GetBooleanStatus(s.c(), fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2True);
    fmi2Real last = 0;
    EXPECT_EQ(fmi().GetRealStatus(s.c(), fmi2LastSuccessfulTime, &last), fmi2OK);
    EXPECT_EQ(last, s.time());
}

// A set that leaves every value as it is keeps the evaluated values. The
// probe: a new start time does not invalidate them, so only a re-evaluation
// would see that the relation t < 3 no longer holds at t = 5.
TEST_P(SampleApi, SetOfUnchangedValuesKeepsTheModelValid) {
    struct Case {
        const char* name;
        bool changed;
        // Captureless lambdas convert to this function pointer.
        fmi2Status (*set)(Session&, const UnitInfo&);
    };
    const Case kCases[] = {
        {"real unchanged", false, [](Session& s, const UnitInfo& u) { return s.set(u.tmm, 800); }},
        {"integer unchanged", false,
         [](Session& s, const UnitInfo& u) {
             unsigned vr = 2 * u.nz;  // relation bookkeeping that is always 0
             int zero = 0;
             return s.fmi().SetInteger(s.c(), &vr, 1, &zero);
         }},
        {"real changed", true, [](Session& s, const UnitInfo& u) { return s.set(u.tmm, 801); }},
    };
    for (const Case& c : kCases) {
        Session s(fmi(), u());
        // Start time 0 comes first, so entering initialization evaluates the relation t < 3 at t =
        // 0 and holds 1.
        ASSERT_EQ(fmi().SetupExperiment(s.c(), fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(fmi().EnterInitializationMode(s.c()), fmi2OK);
        ASSERT_EQ(s.get(u().firstRelation), 1.0);  // initialized at t = 0
        // Moving the start to 5 is accepted without discarding the evaluated values.
        ASSERT_EQ(fmi().SetupExperiment(s.c(), fmi2False, 0, 5.0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(c.set(s, u()), fmi2OK) << c.name;
        // The unchanged sets keep the held 1; the changed real evaluates again at t = 5, where t <
        // 3 is false, and gives 0.
        EXPECT_EQ(s.get(u().firstRelation), c.changed ? 0.0 : 1.0) << c.name;
    }
}

// Freeing is the last call an instance takes: a second free of the same
// pointer, or a pointer never handed out, is ignored with a line on
// standard error.
TEST_P(SampleApi, FreeOfAnUnknownInstanceIsIgnored) {
    Session s(fmi(), u(), "i", fmi2CoSimulation, true);
    Session other(fmi(), u(), "other");
    // The released handle is freed by hand below.
    fmi2Component freed = s.release();
    // Cleared so that the log list holds only what FreeInstance writes.
    s.master().clearLogs();
    testmaster::CaptureFd err(2);
    // The first free is valid and logs fmi2FreeInstance; the second free of the same pointer and
    // the free of a buffer never handed out each print one line, two lines in all.
    fmi().FreeInstance(freed);
    fmi().FreeInstance(freed);
    std::vector<unsigned char> neverHandedOut(16384, 0);
    fmi().FreeInstance(neverHandedOut.data());
    const std::string text = err.finish();
    EXPECT_EQ(text,
              "ERROR: fmi2FreeInstance called with an unknown instance; ignored.\n"
              "ERROR: fmi2FreeInstance called with an unknown instance; ignored.\n");
    EXPECT_EQ(s.texts("log"), (std::vector<std::string>{"fmi2FreeInstance"}));
    // The other instance is still live and freed once.
    EXPECT_EQ(other.set(u().input1, 1.0), fmi2OK);
    other.free();
    // The allocation count returns to the fixture's live_, so each instance was freed once.
    EXPECT_EQ(testmaster::Allocations::live(), live_);
}

// One instantiation per unit, named by unitName.
INSTANTIATE_TEST_SUITE_P(Sample, SampleApi, ::testing::ValuesIn(units()), unitName);

// Step arguments, checked on the unit with a lag: T = r[36]/r[35] = 0.01
// and a constant lag input of 1 make the lag state after one step
// 1 - (1 - dt/T)^n, which tells the sub-step count n and size dt.
struct SubSteps {
    double h;
    int n;
};
// Each count is the ceiling of h / 0.001: 0.0105 / 0.001 = 10.5 gives 11 sub-steps of about
// 0.000955, while 1e-13 takes a single sub-step.
const SubSteps kSubSteps[] = {{0.01, 10}, {0.0105, 11}, {0.001, 1}, {1e-13, 1}};

class SampleStep : public SampleTest {
protected:
    // Builds a session for the lag checks: r[35] = 10 gives T = r[36]/r[35] = 0.01, and stopTime
    // is passed on to initialize.
    std::unique_ptr<Session> lagSession(double stopTime = -1) {
        auto s = std::make_unique<Session>(fmi(), u());
        EXPECT_EQ(s->set(35, 10), fmi2OK);
        EXPECT_EQ(s->set(40, 1), fmi2OK);  // command offset: lag input 1 while t < 0.05
        EXPECT_EQ(s->initialize(stopTime), fmi2OK);
        return s;
    }
};

TEST_P(SampleStep, SubStepsOfAtMostAThousandth) {
    for (const SubSteps& c : kSubSteps) {
        auto s = lagSession();
        ASSERT_EQ(fmi().DoStep(s->c(), 0.0, c.h, fmi2True), fmi2OK) << c.h;
        const double dt = c.h / c.n;
        // For h = 0.01: dt = 0.001, 1 - dt/T = 0.9, and the lag state is 1 - 0.9^10, about 0.651.
        EXPECT_NEAR(s->get(1), 1 - std::pow(1 - dt / 0.01, c.n), 1e-13) << c.h;
        // Time lands on h itself, within 1e-15, whatever the sub-step count.
        EXPECT_NEAR(s->get(0), c.h, 1e-15) << c.h;
    }
}

TEST_P(SampleStep, UnusableStepSizesAreRefused) {
    const double kBad[] = {-0.01, NAN, INFINITY, 1e300};
    for (double h : kBad) {
        auto s = lagSession();
        // Negative, NaN, infinite and huge step sizes are refused with the %g text, and time stays
        // 0.
        EXPECT_EQ(fmi().DoStep(s->c(), 0.0, h, fmi2True), fmi2Error) << h;
        char text[128];
        std::snprintf(text, sizeof text, "fmi2DoStep: communicationStepSize = %g is out of range.", h);
        EXPECT_EQ(s->texts("error"), std::vector<std::string>{text});
        EXPECT_EQ(s->get(0), 0.0);
    }
}

TEST_P(SampleStep, StopTimeAllowsRoundingButNotMore) {
    auto s = lagSession(0.3);
    EXPECT_EQ(fmi().DoStep(s->c(), 0.0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi().DoStep(s->c(), 0.1, 0.1, fmi2True), fmi2OK);
    // Checks the premise: in doubles, 0.2 + 0.1 lands about 5.6e-17 above 0.3, so the next step
    // passes the stop time by rounding alone.
    ASSERT_GT(0.2 + 0.1, 0.3);
    EXPECT_EQ(fmi().DoStep(s->c(), 0.2, 0.1, fmi2True), fmi2OK);  // ends at 0.30000000000000004
    EXPECT_EQ(fmi().DoStep(s->c(), 0.25, 0.05, fmi2True), fmi2OK);  // exactly at the stop time
    EXPECT_TRUE(s->texts("error").empty());
    // 0.3 + 0.0005 = 0.3005 goes far beyond rounding and is refused, with both numbers in the
    // text.
    EXPECT_EQ(fmi().DoStep(s->c(), 0.3, 0.0005, fmi2True), fmi2Error);
    EXPECT_EQ(s->texts("error"),
              std::vector<std::string>{"fmi2DoStep: currentCommunicationPoint + "
                                       "communicationStepSize = 0.3005 exceeds stopTime = 0.3."});
}

TEST_P(SampleStep, CrossingOfTimeBelowThreeTogglesItsRelation) {
    // Logging is on so that the state-event line is captured.
    Session s(fmi(), u(), "i", fmi2CoSimulation, true);
    stabilize(s);
    ASSERT_EQ(s.set(46, 5), fmi2OK);  // height of the step at t = 3
    ASSERT_EQ(s.initialize(), fmi2OK);
    ASSERT_EQ(s.stepTo(2.99), fmi2OK);
    // At 2.99 the step has not happened yet: r[8] = 0 and r[15] = 1.
    EXPECT_EQ(s.get(8), 0.0);
    EXPECT_EQ(s.get(15), 1.0);
    s.master().clearLogs();
    // The step over t = 3 switches both values; sub-steps of 0.001 put the single logged state
    // event at 3.001.
    ASSERT_EQ(s.stepTo(3.01), fmi2OK);
    EXPECT_EQ(s.get(8), 5.0);
    EXPECT_EQ(s.get(15), 0.0);
    std::vector<std::string> events;
    for (const std::string& t : s.texts("log"))
        if (t.find("state event") != std::string::npos) events.push_back(t);
    EXPECT_EQ(events, std::vector<std::string>{"fmi2DoStep: state event at 3.001, z0 crosses zero -\\-"});
}

TEST_P(SampleStep, InstantLagFollowsItsInput) {
    Session s(fmi(), u());
    ASSERT_EQ(s.set(36, 0), fmi2OK);  // T falls back to 1e-13
    ASSERT_EQ(s.set(40, 1), fmi2OK);
    ASSERT_EQ(s.initialize(), fmi2OK);
    // With T = 1e-13, r[3] equals the input 1 at once, r[52] is 1 / 1e-13 and r[5] is 100 times
    // that.
    EXPECT_EQ(s.get(3), 1.0);
    EXPECT_EQ(s.get(52), 1.0 / 1e-13);
    EXPECT_EQ(s.get(5), 100 * 1.0 / 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleStep, ::testing::Values(unit("Sorvel_ondesign")),
                         unitName);

// The model-specific edge cases.
TEST(SampleModels, CommandStepAddsThreeTenthsOfTheBound) {
    const UnitInfo& u = unit("Command_Sorvel");
    // These tests load the named unit's binary themselves, because they run outside the
    // parameterized suites.
    UnitFiles files = locate(u, kUnpack);
    Binary b(files.binary);
    ASSERT_TRUE(b.library.loaded());
    Session s(b, u);
    ASSERT_EQ(s.set(u.lagDivisor, 100), fmi2OK);  // see SampleTest::stabilize
    ASSERT_EQ(s.initialize(), fmi2OK);
    // Until 1.4, r[7] is 0; by 2.0 it is 240, three tenths of the bound 800.
    ASSERT_EQ(s.stepTo(1.4), fmi2OK);
    EXPECT_EQ(s.get(7), 0.0);
    ASSERT_EQ(s.stepTo(2.0), fmi2OK);
    EXPECT_EQ(s.get(7), 240.0);
}

TEST(SampleModels, SorvelFirstStateNeverChanges) {
    const UnitInfo& u = unit("Sorvel");
    UnitFiles files = locate(u, kUnpack);
    Binary b(files.binary);
    ASSERT_TRUE(b.library.loaded());
    Session s(b, u);
    // r[1] set to 5 before initialization still reads 5 at the stop time, and d reads 0.
    ASSERT_EQ(s.set(1, 5.0), fmi2OK);
    ASSERT_EQ(s.initialize(), fmi2OK);
    ASSERT_EQ(s.stepTo(u.stopTime), fmi2OK);
    EXPECT_EQ(s.get(1), 5.0);
    EXPECT_EQ(s.get(u.d), 0.0);
}

}  // namespace
}  // namespace samples
