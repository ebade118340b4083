// A model parameter the master changes before exit-initialization: the
// stand-in Brenn product runs in batch first and regenerates the model file,
// and the solver then starts on the new one; after it no parameter changes.
// One process per scenario.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "demo_fixture.h"

namespace {

constexpr fmi2ValueReference kMass = 3, kGear = 6;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DemoParameter : public demo::LinuxDemoFixture {
protected:
    void SetUp() override {
        demo::LinuxDemoFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The product's record goes into the solver's journal: one file
        // shows which ran first.
        testmaster::setEnv("KOVRA_STANDIN_RECORD", journal_.string().c_str());
    }
    void TearDown() override {
        demo::LinuxDemoFixture::TearDown();
        testmaster::setEnv("KOVRA_STANDIN_RECORD", nullptr);
    }
};

TEST_F(DemoParameter, ChangedMassRegeneratesTheModelFileBeforeTheSolverStarts) {
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    const fmi2Real mass = 0.25;
    ASSERT_EQ(fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass), fmi2OK);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    ASSERT_EQ(Step(0.01, 0.01), fmi2OK) << m_.allLogs();
    EXPECT_DOUBLE_EQ(Speed(), demo::closedForm(0.01, 0.5, 0.25));
    End();
    ExpectNothingLeft();
    EXPECT_EQ(m_.allLogs().find("WARNING] Error in setting FMU parameters"), std::string::npos) << m_.allLogs();

    // The product ran in batch on the slave's script, in the resources...
    const std::string j = journal();
    const std::size_t run = j.find("\nbrenn\nru-brenn\nb\ndemo_car_fmu_param.cmd\nexit\ncwd=" + resources().string() + "\n");
    ASSERT_NE(run, std::string::npos) << j;
    // ...and wrote the new model file, whose mass the solver starts on.
    const std::string kvd = testmaster::readFile(resources() / "demo_car.kvd");
    EXPECT_EQ(kvd.rfind("! standin generated\n", 0), 0u) << kvd;
    EXPECT_TRUE(Holds(kvd, "mass real 2.50000000000000000e-01")) << kvd;
    const std::size_t start = j.find(" START argv=");
    ASSERT_NE(start, std::string::npos) << j;
    EXPECT_LT(run, start) << j;
    EXPECT_TRUE(Holds(j, "CMD ReadKvd text=\"demo_car\"\n")) << j;
    EXPECT_TRUE(Holds(j, " SEND code=2 n=1 status=1 ")) << j;
}

// Without HOME the product runs with HOME=/tmp, which the slave takes out
// again at terminate.
TEST_F(DemoParameter, ProductRunsWithATemporaryHomeWhenThereIsNone) {
    testmaster::setEnv("HOME", nullptr);
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    const fmi2Real mass = 0.5;
    ASSERT_EQ(fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass), fmi2OK);
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    End();
    ExpectNothingLeft();
    EXPECT_TRUE(Holds(journal(), "\ndemo_car_fmu_param.cmd\nexit\ncwd=" + resources().string() + "\nHOME=/tmp\n"))
        << journal();
    EXPECT_EQ(std::getenv("HOME"), nullptr);
}

// A set equal to the start value changes no model parameter: no product runs.
class DemoUnchangedParameter : public DemoParameter, public ::testing::WithParamInterface<bool> {};

TEST_P(DemoUnchangedParameter, RunsNoProductAndKeepsTheShippedFile) {
    const std::string shipped = testmaster::readFile(resources() / "demo_car.kvd");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    if (GetParam()) {
        const fmi2Real mass = 0.1;
        ASSERT_EQ(fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass), fmi2OK);
        SetInteger(kGear, 3);
    }
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    End();
    ExpectNothingLeft();
    EXPECT_FALSE(Holds(journal(), "demo_car_fmu_param.cmd\nexit\n")) << journal();
    EXPECT_EQ(testmaster::readFile(resources() / "demo_car.kvd"), shipped);
}

INSTANTIATE_TEST_SUITE_P(Sets, DemoUnchangedParameter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "SetToTheStartValues" : "LeftAlone";
                         });

// Parameters apply at initialization: a set in the middle of the run is
// refused and changes nothing, the inputs stay settable, and the solver sees
// only the steps.
TEST_F(DemoParameter, MassAndGearSetMidRunAreRefusedAndInputsStaySettable) {
    const std::string shipped = testmaster::readFile(resources() / "demo_car.kvd");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    auto setReal = fn<fmi2SetRealTYPE>("fmi2SetReal");
    auto setInteger = fn<fmi2SetIntegerTYPE>("fmi2SetInteger");
    for (int k = 1; k <= 4; ++k) {
        const double tc = 0.01 * k, u[] = {0.1 * k, -0.05 * k};
        if (k == 3) {
            m_.clearLogs();
            const fmi2Real mass = 0.25;
            const fmi2Integer gear = 5;
            EXPECT_EQ(setReal(c_, &kMass, 1, &mass), fmi2Error);
            EXPECT_EQ(setInteger(c_, &kGear, 1, &gear), fmi2Error);
            fmi2Real massNow = -1;
            fmi2Integer gearNow = -1;
            ASSERT_EQ(fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &kMass, 1, &massNow), fmi2OK);
            ASSERT_EQ(fn<fmi2GetIntegerTYPE>("fmi2GetInteger")(c_, &kGear, 1, &gearNow), fmi2OK);
            EXPECT_EQ(massNow, 0.1);
            EXPECT_EQ(gearNow, 3);
            const std::string logs = m_.allLogs();
            EXPECT_TRUE(Holds(logs, "fmi2SetReal: \"mass\" is a parameter, and parameters apply at initialization"))
                << logs;
            EXPECT_TRUE(Holds(logs, "fmi2SetInteger: \"gear\" is a parameter, and parameters apply at initialization"))
                << logs;
        }
        ASSERT_EQ(setReal(c_, demo::kInputs, 2, u), fmi2OK) << m_.allLogs();
        ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
        EXPECT_DOUBLE_EQ(Speed(), demo::closedForm(tc, u[0], u[1])) << tc;
    }
    End();
    ExpectNothingLeft();
    EXPECT_EQ(Commands(), demo::startUpAndSteps(4, true));
    EXPECT_FALSE(Holds(journal(), "demo_car_fmu_param.cmd")) << journal();
    EXPECT_EQ(testmaster::readFile(resources() / "demo_car.kvd"), shipped);
}

// The model files of the resource folder and their backups: name and
// content (a folder: the names below it).
std::map<std::string, std::string> ModelFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("demo_car.k", 0) != 0 && name.rfind("demo_car_controls", 0) != 0 &&
            name.rfind("rtanimation", 0) != 0 && name.find("_ori") == std::string::npos)
            continue;
        std::string content;
        if (e.is_directory()) {
            for (const auto& inner : std::filesystem::recursive_directory_iterator(e.path()))
                content += inner.path().lexically_relative(e.path()).string() + "\n";
        } else {
            content = testmaster::readFile(e.path());
        }
        files[name] = content;
    }
    return files;
}

// One instance swept over its parameters with a reset between the runs;
// the demo ships no command files and no animation folder, so each run
// generates them. No run's output becomes the backup of a shipped file, and
// every restore (after a failed run, or for a run on the start values)
// leaves the model files as shipped.
struct SweepCase {
    const char* name;
    const char* secondRun;  // KOVRA_STANDIN_SCENARIO of the second run
    bool secondRestores;    // the second run fails, and its files are restored
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class DemoParameterSweep : public DemoParameter, public ::testing::WithParamInterface<SweepCase> {
protected:
    fmi2Status Reset() { return fn<fmi2ResetTYPE>("fmi2Reset")(c_); }
    void RunWith(double mass, int gear) {
        const fmi2Real m = mass;
        ASSERT_EQ(fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &m), fmi2OK);
        SetInteger(kGear, gear);
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        ASSERT_EQ(Step(0.01, 0.01), fmi2OK) << m_.allLogs();
        ASSERT_EQ(fn<fmi2TerminateTYPE>("fmi2Terminate")(c_), fmi2OK);
    }
    void TearDown() override {
        testmaster::setEnv("KOVRA_STANDIN_SCENARIO", nullptr);
        DemoParameter::TearDown();
    }
};

TEST_P(DemoParameterSweep, NoRunsOutputPassesForAShippedFile) {
    const std::map<std::string, std::string> shipped = ModelFiles(resources());
    ASSERT_EQ(shipped.count("demo_car.kcf"), 0u);
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();

    RunWith(0.25, 4);
    ASSERT_TRUE(std::filesystem::exists(resources() / "demo_car.kcf")) << journal();
    ASSERT_EQ(Reset(), fmi2OK) << m_.allLogs();

    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", GetParam().secondRun);
    RunWith(0.5, 5);
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", nullptr);
    std::map<std::string, std::string> after = ModelFiles(resources());
    if (GetParam().secondRestores) {
        EXPECT_EQ(after, shipped);
    } else {
        EXPECT_EQ(after.count("demo_car.kcf_ori"), 0u);
        EXPECT_EQ(after.count("demo_car_controls.kcf_ori"), 0u);
        EXPECT_EQ(after.count("rtanimation_ori"), 0u);
        EXPECT_EQ(after["demo_car.kvd_ori"], shipped.at("demo_car.kvd"));
    }
    ASSERT_EQ(Reset(), fmi2OK) << m_.allLogs();

    // Every parameter at its start value: no product runs, and the model
    // runs on the files as shipped.
    ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
    EXPECT_EQ(ModelFiles(resources()), shipped);
    End();
    ExpectNothingLeft();
    const std::string j = journal();
    std::size_t runs = 0;
    for (std::size_t at = j.find("\ndemo_car_fmu_param.cmd\nexit\n"); at != std::string::npos;
         at = j.find("\ndemo_car_fmu_param.cmd\nexit\n", at + 1))
        ++runs;
    EXPECT_EQ(runs, 2u) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, DemoParameterSweep,
    ::testing::Values(SweepCase{"SecondRunSucceeding", nullptr, false},
                      SweepCase{"SecondRunFailing", "analysis_fail", true}),
    [](const ::testing::TestParamInfo<SweepCase>& p) { return std::string(p.param.name); });

}  // namespace
