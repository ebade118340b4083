// demo_car.fmu through FMI 2.0's co-simulation state table: in each state an
// instance reaches, each call that starts, changes or steps a run is allowed
// and works, or is refused with a text naming the call and the state and
// changes nothing; reads and ends are allowed everywhere. And fmi2Reset: the
// next run is a fresh instance's. One process per scenario.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

enum State { kInstantiated, kInitializationMode, kStepComplete, kTerminated, kError, kFatal, kStates };
const char* const kStateNames[] = {"instantiated", "initializationMode", "stepComplete",
                                   "terminated",   "error",              "fatal"};
const char* const kStateTitles[] = {"Instantiated", "InitializationMode", "StepComplete",
                                    "Terminated",   "Error",              "Fatal"};

// Undeclared slots of the demo model (strings counted up to 3 here).
constexpr fmi2ValueReference kFreeInteger = 7, kFreeBoolean = 5, kFreeString = 2, kMass = 3,
                             kSolverSelection = 1;

enum Call {
    kSetupExperiment,
    kEnter,
    kExit,
    kDoStep,
    kSetReal,
    kSetInteger,
    kSetBoolean,
    kSetString,
    kSetRealInputDerivatives,
    kGetReal,
    kTerminate,
    kReset,
    kFreeInstance,
};

// The table: per call, the states that allow it in the order of State
// ('x' allowed, '-' refused), its name and where it belongs as a refusal
// says.
struct CallRow {
    const char* allowed;
    Call call;
    const char* function;
    const char* where;
};

const char kValuesWhere[] =
    "values are set after fmi2Instantiate or fmi2Reset and between steps, until the run ends or fails";

const CallRow kTable[] = {
    // instantiated, initializationMode, stepComplete, terminated, error, fatal
    {"x-----", kSetupExperiment, "fmi2SetupExperiment",
     "the experiment is set up after fmi2Instantiate or fmi2Reset, before fmi2EnterInitializationMode"},
    {"x-----", kEnter, "fmi2EnterInitializationMode",
     "initialization mode is entered once, after fmi2Instantiate or fmi2Reset"},
    {"-x----", kExit, "fmi2ExitInitializationMode",
     "initialization mode is left once, after fmi2EnterInitializationMode"},
    {"--x---", kDoStep, "fmi2DoStep", "steps come between fmi2ExitInitializationMode and fmi2Terminate"},
    {"xxx---", kSetReal, "fmi2SetReal", kValuesWhere},
    {"xxx---", kSetInteger, "fmi2SetInteger", kValuesWhere},
    {"xxx---", kSetBoolean, "fmi2SetBoolean", kValuesWhere},
    {"xxx---", kSetString, "fmi2SetString", kValuesWhere},
    {"-xx---", kSetRealInputDerivatives, "fmi2SetRealInputDerivatives",
     "input derivatives are set in initialization mode and between steps"},
    // Reads and ends: lenient where the standard is stricter.
    {"xxxxxx", kGetReal, "fmi2GetReal", ""},
    {"xxxxxx", kTerminate, "fmi2Terminate", ""},
    {"xxxxxx", kReset, "fmi2Reset", ""},
    {"xxxxxx", kFreeInstance, "fmi2FreeInstance", ""},
};

struct Row {
    State state;
    const CallRow* call;
    bool allowed() const { return call->allowed[state] == 'x'; }
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const CallRow& c : kTable)
        for (int s = 0; s < kStates; ++s) rows.push_back({static_cast<State>(s), &c});
    return rows;
}

void PrintTo(const Row& r, std::ostream* os) { *os << kStateTitles[r.state] << " " << r.call->function; }

// The refusal's text.
std::string Refusal(const char* function, State state, const char* where) {
    std::string text = std::string(function) + ": refused in state " + kStateNames[state] + "; " + where + ".";
    if (state >= kTerminated) text += " fmi2Reset starts a new run.";
    return text;
}

class DemoState : public demo::DemoFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        demo::DemoFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A third, undeclared string.
        EditModelInfo(R"(value="4,8,6,2")", R"(value="4,8,6,3")");
    }

    // Brings a new instance into the state; the last step ended at next_.
    void Reach(State state) {
        if (state == kError) testmaster::setEnv("KOVRA_STANDIN_FAULT", "8#2:status=0");
        ASSERT_NE(Start(state == kFatal ? 3 : 1, 1), nullptr) << m_.allLogs();
        if (state == kInstantiated) return;
        if (state == kInitializationMode) {
            ASSERT_EQ(Enter(), fmi2OK) << m_.allLogs();
            return;
        }
        if (state == kFatal) {
            // The direct mode needs the other solver: exit-initialization
            // fails before any plant.
            SetInteger(kSolverSelection, 1);
            ASSERT_EQ(ExitInit(), fmi2Fatal) << m_.allLogs();
            return;
        }
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        next_ = 0.0;
        if (state == kError) {
            ASSERT_EQ(Step(0.0, 0.01), fmi2Error) << m_.allLogs();
            // The next run's solver runs without the fault.
            testmaster::setEnv("KOVRA_STANDIN_FAULT", nullptr);
        }
        if (state == kTerminated) {
            ASSERT_EQ(fn<fmi2TerminateTYPE>("fmi2Terminate")(c_), fmi2OK);
        }
    }

    fmi2Status Enter() { return fn<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c_); }
    fmi2Status Exit() { return fn<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c_); }

    // What the calls of the table change, read back (the lenient reads).
    struct Values {
        double input = 0, mass = 0;
        int integer = 0, boolean = 0;
        std::string text;
        bool operator==(const Values& o) const {
            return input == o.input && mass == o.mass && integer == o.integer && boolean == o.boolean &&
                   text == o.text;
        }
    };
    Values Read() {
        Values v;
        const fmi2ValueReference in = demo::kInputs[0];
        EXPECT_EQ(fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &in, 1, &v.input), fmi2OK);
        EXPECT_EQ(fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &kMass, 1, &v.mass), fmi2OK);
        fmi2Integer i = -1;
        EXPECT_EQ(fn<fmi2GetIntegerTYPE>("fmi2GetInteger")(c_, &kFreeInteger, 1, &i), fmi2OK);
        v.integer = i;
        fmi2Boolean b = -1;
        EXPECT_EQ(fn<fmi2GetBooleanTYPE>("fmi2GetBoolean")(c_, &kFreeBoolean, 1, &b), fmi2OK);
        v.boolean = b;
        fmi2String s = nullptr;
        EXPECT_EQ(fn<fmi2GetStringTYPE>("fmi2GetString")(c_, &kFreeString, 1, &s), fmi2OK);
        v.text = s ? s : "<none>";
        return v;
    }

    // The call of the table, with the values that tell whether it was taken.
    fmi2Status Make(Call call) {
        const fmi2Real input = 0.75, zero = 0.0;
        const fmi2Integer integer = 42, order = 1;
        const fmi2Boolean boolean = fmi2True;
        const fmi2String text = "set";
        switch (call) {
        case kSetupExperiment:
            return fn<fmi2SetupExperimentTYPE>("fmi2SetupExperiment")(c_, fmi2False, 0.0, 5.0, fmi2False, 0.0);
        case kEnter: return Enter();
        case kExit: return Exit();
        case kDoStep: {
            const fmi2Status s = Step(next_, 0.01);
            if (s == fmi2OK) next_ += 0.01;
            return s;
        }
        case kSetReal: return fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &demo::kInputs[0], 1, &input);
        case kSetInteger: return fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &kFreeInteger, 1, &integer);
        case kSetBoolean: return fn<fmi2SetBooleanTYPE>("fmi2SetBoolean")(c_, &kFreeBoolean, 1, &boolean);
        case kSetString: return fn<fmi2SetStringTYPE>("fmi2SetString")(c_, &kFreeString, 1, &text);
        case kSetRealInputDerivatives:
            return fn<fmi2SetRealInputDerivativesTYPE>("fmi2SetRealInputDerivatives")(c_, &demo::kInputs[0], 1,
                                                                                      &order, &zero);
        case kGetReal: {
            // Before initialization too: the start value.
            fmi2Real mass = -1;
            const fmi2Status s = fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &kMass, 1, &mass);
            EXPECT_EQ(mass, 0.1);
            return s;
        }
        case kTerminate: return fn<fmi2TerminateTYPE>("fmi2Terminate")(c_);
        case kReset: return Reset();
        case kFreeInstance: FreeOnly(); return fmi2OK;
        }
        return fmi2Fatal;
    }

    // The state the instance is in after an allowed call.
    static State After(State state, Call call) {
        switch (call) {
        case kEnter: return kInitializationMode;
        case kExit: return kStepComplete;
        case kTerminate: return kTerminated;
        case kReset: return kInstantiated;
        default: return state;
        }
    }

    // The instance is in the state, and the run goes on from it as the table
    // has it: a run not begun yet starts at `start` and steps; a running one
    // steps on from where it was; an ended or failed one refuses the step and
    // fmi2Reset gives a fresh run.
    void ExpectToGoOnFrom(State state, double start) {
        m_.clearLogs();
        if (state >= kTerminated) {
            testmaster::CaptureFd err(2);
            EXPECT_EQ(Step(next_, 0.01), fmi2Error);
            const std::string errText = err.finish();
            const std::string text = Refusal("fmi2DoStep", state, "steps come between fmi2ExitInitializationMode and fmi2Terminate");
            ASSERT_EQ(m_.logs().size(), 1u) << m_.allLogs();
            EXPECT_EQ(m_.logs()[0].text, text);
            EXPECT_NE(errText.find("ERROR: " + text + "\n"), std::string::npos) << errText;
            ASSERT_EQ(Reset(), fmi2OK) << m_.allLogs();
            state = kInstantiated;
            start = 0.0;
        }
        if (state == kInstantiated) {
            SetInputs(0.5, 0.25);
            ASSERT_EQ(Enter(), fmi2OK) << m_.allLogs();
        }
        if (state <= kInitializationMode) {
            ASSERT_EQ(Exit(), fmi2OK) << m_.allLogs();
            EXPECT_DOUBLE_EQ(LastSuccessfulTime(), start);
            next_ = start;
        }
        fmi2Real u0 = 0;
        fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &demo::kInputs[0], 1, &u0);
        ASSERT_EQ(Step(next_, 0.01), fmi2OK) << m_.allLogs();
        EXPECT_NEAR(Speed(), demo::closedForm(next_, u0, 0.25), 1e-9);
        EXPECT_DOUBLE_EQ(LastSuccessfulTime(), next_);
    }

    double next_ = 0.0;
};

TEST_P(DemoState, CallIsAllowedOrRefusedAsTheTableHasIt) {
    const Row& row = GetParam();
    Reach(row.state);
    if (HasFatalFailure()) return;
    const Values before = Read();
    const std::size_t commands = Commands().size();
    m_.clearLogs();
    testmaster::CaptureFd err(2);
    const fmi2Status status = Make(row.call->call);
    const std::string errText = err.finish();

    if (row.call->call == kFreeInstance) {
        ExpectNothingLeft();
        return;
    }
    if (!row.allowed()) {
        EXPECT_EQ(status, fmi2Error);
        const std::string text = Refusal(row.call->function, row.state, row.call->where);
        ASSERT_EQ(m_.logs().size(), 1u) << m_.allLogs();
        EXPECT_EQ(m_.logs()[0].status, fmi2Error);
        EXPECT_EQ(m_.logs()[0].category, "ERROR");
        EXPECT_EQ(m_.logs()[0].instance, "demo");
        EXPECT_EQ(m_.logs()[0].text, text);
        EXPECT_EQ(errText, "ERROR: " + text + "\n");
        // Nothing changed: no value, no command to the plant, not the state
        // nor the start of the run.
        EXPECT_TRUE(Read() == before);
        EXPECT_EQ(Commands().size(), commands) << journal();
        ExpectToGoOnFrom(row.state, 0.0);
        return;
    }
    EXPECT_EQ(status, fmi2OK) << m_.allLogs();
    const Values after = Read();
    switch (row.call->call) {
    case kSetReal: EXPECT_EQ(after.input, 0.75); break;
    case kSetInteger: EXPECT_EQ(after.integer, 42); break;
    case kSetBoolean: EXPECT_EQ(after.boolean, fmi2True); break;
    case kSetString: EXPECT_EQ(after.text, "set"); break;
    default: break;
    }
    ExpectToGoOnFrom(After(row.state, row.call->call), row.call->call == kSetupExperiment ? 5.0 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, DemoState, ::testing::ValuesIn(Rows()), [](const ::testing::TestParamInfo<Row>& p) {
    return std::string(kStateTitles[p.param.state]) + "_" + (p.param.call->function + 4);
});

// ---------------------------------------------------------------------------
// fmi2Reset: the next run is the one a fresh instance would make.

class DemoReset : public demo::DemoFixture {
protected:
    fmi2Status SetupExperiment(double start) {
        return fn<fmi2SetupExperimentTYPE>("fmi2SetupExperiment")(c_, fmi2True, 1e-6, start, fmi2True, start + 1.0);
    }
    int Boolean(fmi2ValueReference r) {
        fmi2Boolean v = -1;
        EXPECT_EQ(fn<fmi2GetBooleanTYPE>("fmi2GetBoolean")(c_, &r, 1, &v), fmi2OK);
        return v;
    }
    std::vector<std::string> Warnings() const {
        std::vector<std::string> texts;
        for (const auto& r : m_.logs())
            if (r.category == "WARNING") texts.push_back(r.text);
        return texts;
    }
};

// A master that skips fmi2SetupExperiment after the reset starts where a new
// instance starts: at 0.
TEST_F(DemoReset, RunWithoutSetupExperimentAfterAResetStartsAtZero) {
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(SetupExperiment(2.0), fmi2OK);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    EXPECT_DOUBLE_EQ(LastSuccessfulTime(), 2.0);
    ASSERT_EQ(Step(2.0, 0.01), fmi2OK) << m_.allLogs();
    ASSERT_EQ(Reset(), fmi2OK) << m_.allLogs();
    SetInputs(0.5, 0.25);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    EXPECT_DOUBLE_EQ(LastSuccessfulTime(), 0.0);
    EXPECT_NEAR(Speed(), demo::closedForm(0.0, 0.5, 0.25), 1e-9);
    StepsWithChangingInputs(3);
    End();
    ExpectNothingLeft();
}

// Slots that modelInfo.xml does not declare, beyond the declared ones, hold
// what the master set until the reset; then 0 as in a new instance.
TEST_F(DemoReset, UndeclaredSlotsBeyondTheDeclaredOnesAreZeroAfterIt) {
    // A fifth real, beyond the declared mass at 3.
    EditModelInfo(R"(value="4,8,6,2")", R"(value="5,8,6,2")");
    const fmi2ValueReference flag = 5, extra = 4;
    for (bool run : {false, true}) {
        SCOPED_TRACE(run ? "set between steps" : "set before the run");
        ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
        if (run) {
            ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
            ASSERT_EQ(Step(0.0, 0.01), fmi2OK) << m_.allLogs();
        }
        SetInteger(7, 42);
        const fmi2Boolean on = fmi2True;
        ASSERT_EQ(fn<fmi2SetBooleanTYPE>("fmi2SetBoolean")(c_, &flag, 1, &on), fmi2OK);
        const fmi2Real value = 2.5;
        ASSERT_EQ(fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &extra, 1, &value), fmi2OK);
        EXPECT_EQ(Integer(7), 42);
        EXPECT_EQ(Boolean(5), fmi2True);
        EXPECT_EQ(Outputs({extra}), std::vector<double>{2.5});
        ASSERT_EQ(Reset(), fmi2OK) << m_.allLogs();
        EXPECT_EQ(Integer(7), 0);
        EXPECT_EQ(Boolean(5), fmi2False);
        EXPECT_EQ(Outputs({extra}), std::vector<double>{0.0});
        // The declared ones are at their start values.
        EXPECT_EQ(Integer(demo::kMode), 1);
        End();
        ExpectNothingLeft();
    }
}

// The settings that exit-initialization took over from the last run's
// parameters go back to modelInfo.xml's: an invalid value in the next run
// falls back to modelInfo.xml's default, not to the last run's value.
TEST_F(DemoReset, InvalidParametersOfTheNextRunFallBackToTheModelsDefaults) {
    constexpr fmi2ValueReference kRate = 0, kExtrapolation = 5;
    ASSERT_NE(Start(1, 3), nullptr) << m_.allLogs();
    SetInteger(kExtrapolation, 2);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    StepsAtScaleThree();
    ASSERT_EQ(Reset(), fmi2OK) << m_.allLogs();
    SetInteger(demo::kScale, 0);
    SetInteger(kExtrapolation, -1);
    SetInteger(kRate, 2);
    SetInputs(0.5, 0.25);
    m_.clearLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    EXPECT_EQ(Warnings(), (std::vector<std::string>{
                              "Invalid value 0 found for parameter \"communication_scale\". Using default value 1 "
                              "instead.",
                              "Invalid value -1 found for parameter \"output_extrapolation_order\". Using default "
                              "value 0 instead.",
                          }))
        << m_.allLogs();
    // Scale 1: each step evaluates, its output is the plant's.
    StepsWithChangingInputs(4);
    End();
    ExpectNothingLeft();
    // The second run's commands are a first run's at scale 1.
    std::vector<std::string> commands = Commands();
    std::size_t second = 0;
    for (std::size_t i = 1; i < commands.size(); ++i)
        if (commands[i] == "Init") second = i;
    ASSERT_GT(second, 0u) << journal();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<long>(second), commands.end()),
              demo::startUpAndSteps(4, true))
        << journal();
}

}  // namespace
