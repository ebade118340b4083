// The parameter-setting step end to end: the script runs through the stand-in
// installation's launcher and products in a temporary resource directory,
// one process per scenario. Whatever fails, the shipped files come back byte
// for byte.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "fmu2_modelInfo.h"
#include "fmu_batch.h"
#include "process_runner.h"
#include "slave_state.h"
#include "test_master.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

// Equals the name WriteScript builds for the default model demo_car, that is, demo_car +
// "_fmu_param.cmd". The log name below is the script name plus ".log".
const char kScript[] = "demo_car_fmu_param.cmd";
const char kLog[] = "demo_car_fmu_param.cmd.log";
// Every failure case in the table below expects this warning last, after the one that names the
// cause.
const char kNotSet[] =
    "Error in setting FMU parameters. Model will continue to run with default values.";
const char kLogError[] =
    "Error occurred when trying to set parameters. Check demo_car_fmu_param.cmd.log for more "
    "information.";
const char kNoLog[] = "Failed to read log file after analysis.";
const char kCrashed[] = "The Kovra product ended abnormally while setting FMU parameters.";
// Gives the warning for a regenerated file that a run left empty or did not leave; for example,
// NotLeft("demo_car.kvd") names the dataset.
std::string NotLeft(const char* file) {
    return std::string("The Kovra product left no ") + file + " after setting FMU parameters.";
}
const char kNoInstallation[] =
    "Could not find Kovra installation on this PC. Cannot set FMU parameters.";

// Members are destroyed in reverse order, so scene_ goes first: it restores the working directory
// and frees the instance before the installation and record folders are removed.
class BatchRun : public ::testing::Test {
protected:
    // Clears any scenario an earlier test left in the environment. The record path lies in a fresh
    // folder, so the record file exists only if the program ran during this test.
    void SetUp() override {
        testmaster::setEnv("KOVRA_STANDIN_SCENARIO", nullptr);
        record_ = testmaster::nativePath(records_.path() / "record");
        testmaster::setEnv("KOVRA_STANDIN_RECORD", record_.c_str());
    }
    // The instance is created before Ship writes the model files, as when a master opens a folder
    // that already holds them. A failed ASSERT ends only Make, and the caller then works on a
    // scene without an instance.
    void Make(const ModelOptions& o = ModelOptions()) {
        options_ = o;
        scene_.reset(new Scene(o));
        ASSERT_NE(scene_->instance(), nullptr);
        scene_->Ship();
    }
    Scene& scene() { return *scene_; }
    // Clears the logs first, so Warnings and ExpectWarnings only see what this call produced.
    int Run(const std::string& installationDirectory) {
        scene_->master().clearLogs();
        testmaster::CaptureFd err(2);
        int r = RunParameterSettingStep(scene_->instance(), installationDirectory);
        errText_ = err.finish();
        return r;
    }
    // Uses the native form of the copied installation, so the path holding a blank and a ';' is
    // what the step receives.
    int Run() { return Run(installation_.dir()); }
    std::string Record() const { return testmaster::readFile(record_); }
    // Warnings to the logger, and the same texts on standard error.
    void ExpectWarnings(const std::vector<std::string>& texts) {
        EXPECT_EQ(Warnings(scene_->master()), texts);
        std::string twins;
        for (const std::string& t : texts) twins += t + "\n";
        EXPECT_NE(errText_.find(twins), std::string::npos) << errText_;
    }
    // The checks follow the product type that Make received. Product 0 ships only the dataset and
    // the .cmd file; the others also ship command files and the animation folder, and none of
    // these may still exist as an _ori backup or marker.
    void ExpectShipped() {
        Scene& s = *scene_;
        const std::string m = s.model();
        EXPECT_EQ(s.read(m + ".kvd"), kShippedKvd);
        if (options_.product == 0) {
            EXPECT_EQ(s.read(m + ".cmd"), kShippedCmd);
            EXPECT_FALSE(s.exists(m + ".cmd_ori"));
        } else {
            EXPECT_EQ(s.read(m + ".kcf"), kShippedKcf);
            EXPECT_EQ(s.read(m + "_controls.kcf"), kShippedControlsKcf);
            EXPECT_EQ(s.read("rtanimation/kovrart_xsv_animation.cfg"), kShippedAnimation);
            EXPECT_FALSE(s.exists("rtanimation/standin_marker"));
            EXPECT_FALSE(s.exists("rtanimation_ori"));
            EXPECT_FALSE(s.exists(m + ".kcf_ori"));
            EXPECT_FALSE(s.exists(m + "_controls.kcf_ori"));
        }
        EXPECT_FALSE(s.exists(m + ".kvd_ori"));
    }

    testmaster::TempDir records_;
    std::string record_;
    Installation installation_;
    ModelOptions options_;
    std::unique_ptr<Scene> scene_;
    std::string errText_;
};

// Expects the recorded argument list to begin with the launcher path and the product words, one
// per line. It also expects the regenerated files, the _ori backups of what was shipped, and the
// script and its log still present.
TEST_F(BatchRun, AChangedRealRegeneratesTheModelFilesThroughTheLauncher) {
    Make();
#ifndef _WIN32
    // With HOME unset, the step has to provide one itself. The checks below expect the program to
    // have seen HOME=/tmp, the flag to be 1, and HOME to still be /tmp in this process afterwards.
    testmaster::setEnv("HOME", nullptr);
#endif
    // 12.625 has an exact binary form, so its 17-digit scientific rendering in the record,
    // 1.26250000000000000e+01, has no rounding noise to compare against.
    scene().setReal(R_PARAMETER, 12.625);
    EXPECT_EQ(Run(), 0) << scene().master().allLogs() << errText_;
    ExpectWarnings({});

#ifdef _WIN32
    // Without the -c that the other platform passes, the launcher receives the same words.
    std::string argv = installation_.launcher() + "\nbrenn\nru-brenn\nb\n" + kScript + "\nexit\n";
#else
    std::string argv = installation_.launcher() + "\n-c\nbrenn\nru-brenn\nb\n" + kScript + "\nexit\n";
#endif
    std::string record = Record();
    EXPECT_EQ(record.substr(0, argv.size()), argv) << record;
    EXPECT_NE(record.find("cwd="), std::string::npos);
#ifndef _WIN32
    EXPECT_NE(record.find("\nHOME=/tmp\n"), std::string::npos) << record;
    EXPECT_EQ(g_setLocally.env_home_set_locally, 1u);
    EXPECT_STREQ(std::getenv("HOME"), "/tmp");
#endif

    // The applied line names the parameter wheel_mass with a leading dot and the keyword real. For
    // product 0 the test below expects real_value instead.
    const std::string applied = "applied .wheel_mass real 1.26250000000000000e+01\n";
    EXPECT_EQ(scene().read("demo_car.kvd"),
              "! standin generated\n" + applied + "! postprocessed ignore=\n");
    EXPECT_EQ(scene().read("demo_car.kcf"), "! standin generated\n" + applied +
                                                "string/1, string=demo_car_events.xml, "
                                                "label=events\n! postprocessed\n");
    // Each shipped file and the animation folder are kept as _ori backups holding the shipped
    // text.
    EXPECT_EQ(scene().read("demo_car.kvd_ori"), kShippedKvd);
    EXPECT_EQ(scene().read("demo_car.kcf_ori"), kShippedKcf);
    EXPECT_EQ(scene().read("demo_car_controls.kcf_ori"), kShippedControlsKcf);
    EXPECT_EQ(scene().read("rtanimation_ori/kovrart_xsv_animation.cfg"), kShippedAnimation);
    EXPECT_FALSE(scene().exists("demo_car.kvd_bak"));
    // The script and its log stay.
    EXPECT_TRUE(scene().exists(kScript));
    EXPECT_EQ(scene().read(kLog), "Opened the assembly demo_car_asy.asy successfully.\n");
}

#ifndef _WIN32
// A HOME that is already set must reach the program unchanged, and the flag for a locally set HOME
// stays 0.
TEST_F(BatchRun, APresentHomeIsLeftAlone) {
    Make();
    testmaster::setEnv("HOME", "/home/someone");
    scene().setReal(R_PARAMETER, 1.5);
    EXPECT_EQ(Run(), 0) << errText_;
    EXPECT_NE(Record().find("\nHOME=/home/someone\n"), std::string::npos);
    EXPECT_EQ(g_setLocally.env_home_set_locally, 0u);
}
#endif

// Repeats the regeneration checks for product types 0, 1 and 2.
class BatchRunProduct : public BatchRun, public ::testing::WithParamInterface<int> {};

TEST_P(BatchRunProduct, RegeneratesItsFiles) {
    ModelOptions o;
    o.product = GetParam();
    Make(o);
    scene().setReal(R_PARAMETER, 12.625);
    EXPECT_EQ(Run(), 0) << errText_;
    ExpectWarnings({});
    // Indexed by the product value. This is only valid for the values 0 to 2 that the
    // instantiation below supplies.
    const char* words[] = {"plenk\nru-standard\n", "brenn\nru-brenn\n", "gyrel\nru-gyrel\n"};
    EXPECT_NE(Record().find(words[o.product]), std::string::npos) << Record();
    // For product 0 the .cmd file keeps its shipped text with the applied lines appended, while
    // the dataset is rewritten whole.
    if (o.product == 0) {
        const std::string applied = "applied .wheel_mass real_value 1.26250000000000000e+01\n";
        EXPECT_EQ(scene().read("demo_car.cmd"),
                  std::string(kShippedCmd) + "! standin generated\n" + applied);
        EXPECT_EQ(scene().read("demo_car.kvd"), "! standin generated\n" + applied);
        EXPECT_EQ(scene().read("demo_car.cmd_ori"), kShippedCmd);
    } else {
        EXPECT_NE(scene().read("demo_car.kvd").find("applied .wheel_mass real "), std::string::npos);
        EXPECT_EQ(scene().read("demo_car.kvd_ori"), kShippedKvd);
    }
}

// Nothing changed: no run, and what an earlier instance's run left is
// replaced by the shipped files from their backups.
TEST_P(BatchRunProduct, NothingChangedRunsNothingAndBringsTheShippedFilesBack) {
    // Fakes an earlier instance's run by writing _ori backups holding the shipped text next to
    // regenerated files. No parameter is set, so the step must only restore.
    ModelOptions o;
    o.product = GetParam();
    Make(o);
    scene().write("demo_car.kvd_ori", kShippedKvd);
    scene().write("demo_car.kvd", "! regenerated earlier\n");
    if (o.product == 0) {
        scene().write("demo_car.cmd_ori", kShippedCmd);
        scene().write("demo_car.cmd", "! regenerated earlier\n");
    } else {
        scene().write("demo_car.kcf_ori", kShippedKcf);
        scene().write("demo_car.kcf", "! regenerated earlier\n");
    }
    EXPECT_EQ(Run(), 0);
    ExpectWarnings({});
    // The record file is absent, which shows that no program was started, while the script is
    // still written.
    EXPECT_FALSE(fs::exists(record_)) << "the product did not run";
    EXPECT_TRUE(scene().exists(kScript));
    ExpectShipped();
}

// Indexes the parameter into the three names, so it is only valid for values 0 to 2.
std::string ProductName(const ::testing::TestParamInfo<int>& info) {
    const char* const products[] = {"plenk", "brenn", "gyrel"};
    return products[info.param];
}

INSTANTIATE_TEST_SUITE_P(ProductTypes, BatchRunProduct, ::testing::Values(0, 1, 2), ProductName);

// A model that ships no second command file and no animation folder: each
// run generates them, a later instance (as a later master on the folder would)
// never backs one run's output up as shipped, and every restore removes
// them again.
struct UnshippedCase {
    // Names the test instance through the lambda in the instantiation below and through PrintTo.
    const char* name;
    const char* secondRun;  // KOVRA_STANDIN_SCENARIO of the second run
    // The value Run must return for the second instance.
    int secondResult;
};
// gtest uses this to print a case by its name rather than by its bytes.
void PrintTo(const UnshippedCase& c, std::ostream* os) { *os << c.name; }

class BatchRunUnshipped : public BatchRun, public ::testing::WithParamInterface<UnshippedCase> {
protected:
    // The model files as shipped, and no backup.
    void ExpectAsShipped() {
        // The controls file and the animation folder must be gone too, since this model was made
        // without them, and no backup of any kind may remain.
        EXPECT_EQ(scene().read("demo_car.kvd"), kShippedKvd);
        EXPECT_EQ(scene().read("demo_car.kcf"), kShippedKcf);
        for (const char* name : {"demo_car_controls.kcf", "rtanimation", "demo_car.kvd_ori",
                                 "demo_car.kcf_ori", "demo_car_controls.kcf_ori", "rtanimation_ori",
                                 "demo_car_not_shipped_ori"})
            EXPECT_FALSE(scene().exists(name)) << name;
    }
};

// Makes a model without the controls file and the animation folder. The first instance's run
// generates both, and the second and third instances must never treat that output as shipped.
TEST_P(BatchRunUnshipped, NoRunsOutputBecomesABackupAndRestoresRemoveIt) {
    Make();
    std::error_code ec;
    // Removes them through the working directory, which is the resources folder while the scene
    // lives.
    for (const char* name : {"demo_car_controls.kcf", "rtanimation"})
        fs::remove_all(fs::path(testmaster::nativePath(fs::current_path() / name)), ec);
    scene().setBoolean(B_ANIMATION, true);  // the run exports the animation folder too
    scene().setReal(R_PARAMETER, 2.0);
    ASSERT_EQ(Run(), 0) << errText_;
    ASSERT_TRUE(scene().exists("demo_car_controls.kcf"));
    ASSERT_TRUE(scene().exists("rtanimation/kovrart_xsv_animation.cfg"));

    // Freeing before Reinstantiate is the order Reinstantiate needs. The new instance sees the
    // first run's generated files in the same folder.
    fmi_free_instance(scene().instance());
    scene().Reinstantiate();
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", GetParam().secondRun);
    scene().setBoolean(B_ANIMATION, true);
    scene().setReal(R_PARAMETER, 3.0);
    EXPECT_EQ(Run(), GetParam().secondResult) << errText_;
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", nullptr);
    // Whether the second run succeeds or fails, the generated items never get _ori backups. A
    // failing run leaves the folder as shipped; a succeeding one keeps the shipped demo_car.kcf as
    // its backup.
    EXPECT_FALSE(scene().exists("demo_car_controls.kcf_ori"));
    EXPECT_FALSE(scene().exists("rtanimation_ori"));
    if (GetParam().secondResult != 0)
        ExpectAsShipped();
    else
        EXPECT_EQ(scene().read("demo_car.kcf_ori"), kShippedKcf);

    // Nothing changed: no run, the files as shipped.
    fmi_free_instance(scene().instance());
    // A third instance changes nothing, so the step only restores and must remove what earlier
    // runs generated.
    scene().Reinstantiate();
    EXPECT_EQ(Run(), 0) << errText_;
    ExpectAsShipped();
}

// The analysis_fail scenario makes the second run fail, so Run returns -1 there.
INSTANTIATE_TEST_SUITE_P(Runs, BatchRunUnshipped,
                         ::testing::Values(UnshippedCase{"SecondRunSucceeding", nullptr, 0},
                                           UnshippedCase{"SecondRunFailing", "analysis_fail", -1}),
                         [](const ::testing::TestParamInfo<UnshippedCase>& p) { return std::string(p.param.name); });

// Expects the export to add a FRAME_RATE line to the animation settings and to keep the shipped
// folder as rtanimation_ori.
TEST_F(BatchRun, TheAnimationExportWritesTheAnimationFolder) {
    Make();
    scene().setBoolean(B_ANIMATION, true);  // on, and not on at export: the run is needed
    EXPECT_EQ(Run(), 0) << errText_;
    EXPECT_EQ(scene().read("rtanimation/kovrart_xsv_animation.cfg"),
              "[SETTINGS]\nANIMATION = 'OFF'\nFRAME_RATE = 30\n");
    EXPECT_EQ(scene().read("rtanimation_ori/kovrart_xsv_animation.cfg"), kShippedAnimation);
}

// With scenario exit=3 the program ends with a non-zero code, but its log holds no error. The step
// still returns 0, with no warning and regenerated files.
TEST_F(BatchRun, ANonZeroExitWithACleanLogSucceeds) {
    Make();
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", "exit=3");
    scene().setReal(R_PARAMETER, 2.0);
    EXPECT_EQ(Run(), 0);
    ExpectWarnings({});
    EXPECT_EQ(scene().read("demo_car.kvd_ori"), kShippedKvd);
    EXPECT_NE(scene().read("demo_car.kvd").find("applied .wheel_mass real "), std::string::npos);
}

// One row per failure: scenario and removed are either empty or set. product defaults to 1, and
// only the viewer case sets 0.
struct FailureCase {
    const char* name;
    const char* scenario;
    const char* removed;  // a file the script needs, removed before the run
    const char* logLine;  // expected in the log ("" for none)
    std::vector<std::string> warnings;
    int product = 1;
};

void PrintTo(const FailureCase& k, std::ostream* os) { *os << k.name; }

class BatchRunFailure : public BatchRun, public ::testing::WithParamInterface<FailureCase> {};

// Every row sets a parameter, expects -1 and the listed warnings, and expects the shipped files
// back. The log line is checked only when the row gives one.
TEST_P(BatchRunFailure, RestoresTheShippedFiles) {
    const FailureCase& k = GetParam();
#ifdef _WIN32
    // rfind with position 0 tests for a prefix, so both "crash" and "crash_mid_write" are skipped
    // on Windows.
    if (std::string(k.scenario).rfind("crash", 0) == 0)
        GTEST_SKIP() << "abort ends a Windows program with exit code 3, an exit like any other";
#endif
    ModelOptions o;
    o.product = k.product;
    Make(o);
    // An empty scenario leaves the variable as SetUp cleared it, and an empty removed name removes
    // nothing; both are tested through their first character.
    if (*k.scenario) testmaster::setEnv("KOVRA_STANDIN_SCENARIO", k.scenario);
    if (*k.removed) fs::remove(scene().dir() / k.removed);
    // A log of an earlier run must not pass for this one.
    scene().write(kLog, "Opened the assembly demo_car_asy.asy successfully.\n");
    // A changed parameter is what makes the step run at all.
    scene().setReal(R_PARAMETER, 12.625);
    EXPECT_EQ(Run(), -1);
    ExpectWarnings(k.warnings);
    ExpectShipped();
    if (*k.logLine) {
        EXPECT_NE(scene().read(kLog).find(k.logLine), std::string::npos) << scene().read(kLog);
    }
}

// The scenario rows inject faults through the environment variable. The three rows with an empty
// scenario instead remove an input file that the script needs.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, BatchRunFailure,
    ::testing::Values(
        FailureCase{"nolog", "nolog", "", "", {kNoLog, kNotSet}},
        // A clean log does not make up for a product that died.
        FailureCase{"crash", "crash", "", "", {kCrashed, kNotSet}},
        FailureCase{"crash_mid_write", "crash_mid_write", "", "", {kCrashed, kNotSet}},
        FailureCase{"garbage_then_error", "garbage_then_error", "", "ERROR:standin injected",
                    {kLogError, kNotSet}},
        FailureCase{"asy_missing", "asy_missing", "",
                    "ERROR:Could not open assembly demo_car_asy.asy.", {kLogError, kNotSet}},
        FailureCase{"not_full_vehicle", "not_full_vehicle", "",
                    "ERROR:demo_car_asy.asy is not a full_vehicle assembly. Parameters cannot be "
                    "modified.",
                    {kLogError, kNotSet}},
        FailureCase{"analysis_fail", "analysis_fail", "",
                    "ERROR:Files only analysis did not succeed.", {kLogError, kNotSet}},
        FailureCase{"road_data_missing", "", "road.rdf",
                    "ERROR:RDF file required for SDI analysis not found. Parameters cannot be "
                    "modified.",
                    {kLogError, kNotSet}},
        FailureCase{"event_xml_missing", "", "demo_car_events.xml",
                    "ERROR:XML file required for SDI analysis not found. Parameters cannot be "
                    "modified.",
                    {kLogError, kNotSet}},
        FailureCase{"assembly_file_missing", "", "demo_car_asy.asy",
                    "ERROR:Could not open assembly demo_car_asy.asy.", {kLogError, kNotSet}},
        // Every file a run regenerates is checked, not only the dataset.
        FailureCase{"dataset_left_empty", "empty=demo_car.kvd", "", "", {NotLeft("demo_car.kvd"), kNotSet}},
        FailureCase{"command_file_left_empty", "empty=demo_car.kcf", "", "",
                    {NotLeft("demo_car.kcf"), kNotSet}},
        FailureCase{"controls_command_file_missing", "missing=demo_car_controls.kcf", "", "",
                    {NotLeft("demo_car_controls.kcf"), kNotSet}},
        FailureCase{"viewer_command_file_left_empty", "empty=demo_car.cmd", "", "",
                    {NotLeft("demo_car.cmd"), kNotSet}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The second instance changes a different parameter, so its dataset must differ from the first
// run's, while the _ori backups still hold the shipped text.
TEST_F(BatchRun, ASecondInstanceKeepsTheFirstBackups) {
    Make();
    scene().setReal(R_PARAMETER, 1.0);
    ASSERT_EQ(Run(), 0) << errText_;
    std::string firstKvd = scene().read("demo_car.kvd");
    // The second instance in the same resource directory.
    fmi_free_instance(scene().instance());
    scene().Reinstantiate();
    scene().setReal(R_PART, 3.0);
    ASSERT_EQ(Run(), 0) << errText_;
    EXPECT_EQ(scene().read("demo_car.kvd_ori"), kShippedKvd);
    EXPECT_EQ(scene().read("demo_car.kcf_ori"), kShippedKcf);
    EXPECT_NE(scene().read("demo_car.kvd"), firstKvd);
    // And a failing third run returns to the shipped files, not the first run's.
    fmi_free_instance(scene().instance());
    scene().Reinstantiate();
    scene().setReal(R_PART, 4.0);
    // A failing third run must restore from the _ori backups and not from the first run's output.
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", "garbage_then_error");
    EXPECT_EQ(Run(), -1);
    ExpectShipped();
}

TEST_F(BatchRun, AScriptThatCannotBeWrittenRunsNothing) {
    Make();
    // A folder in place of the script makes the write fail before anything is renamed or run.
    fs::create_directories(scene().dir() / kScript);  // a folder where the script goes
    scene().setReal(R_PARAMETER, 1.0);
    EXPECT_EQ(Run(), -1);
    ExpectWarnings({"Failed to write file for setting FMU parameters.", kNotSet});
    EXPECT_FALSE(fs::exists(record_));
    ExpectShipped();
}

// An empty directory and a missing folder inside the installation are both treated as no
// installation. Each gives 0 and one warning, no script is written, and nothing runs.
TEST_F(BatchRun, WithoutAnInstallationTheStepIsSkipped) {
    Make();
    scene().setReal(R_PARAMETER, 1.0);
    for (const std::string& dir : {std::string(), testmaster::nativePath(installation_.path() / "none")}) {
        EXPECT_EQ(Run(dir), 0);
        ExpectWarnings({kNoInstallation});
    }
    EXPECT_FALSE(scene().exists(kScript));
    EXPECT_FALSE(fs::exists(record_));
    ExpectShipped();
}

// Without model parameters no script is written at all. This differs from an unchanged model with
// parameters, where the script is still written.
TEST_F(BatchRun, AModelWithoutModelParametersSkipsTheStepSilently) {
    ModelOptions o;
    o.withModelParams = false;
    Make(o);
    EXPECT_EQ(Run(), 0);
    ExpectWarnings({});
    EXPECT_FALSE(scene().exists(kScript));
}

// The stand-in's own check of the scripts: a statement it does not know fails
// the run, so a writer's typo shows end to end.
TEST_F(BatchRun, AnUnknownStatementFailsTheRun) {
    // Runs the launcher directly with the resources folder as the working directory. The
    // misspelled "updat" does not change the exit code, which stays 0; the error shows only in the
    // log.
    Make();
    scene().write("typo.cmd",
                  "file text open file_name = \"typo.cmd.log\" open_mode = overwrite\n"
                  "brenn standard_interface updat object = .x parameters = \"real\"\n");
    int r = RunProcess(
#ifdef _WIN32
        {installation_.launcher(), "brenn", "ru-brenn", "b", "typo.cmd", "exit"},
#else
        {installation_.launcher(), "-c", "brenn", "ru-brenn", "b", "typo.cmd", "exit"},
#endif
        testmaster::nativePath(scene().dir()));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(scene().read("typo.cmd.log"),
              "ERROR:standin unknown statement: brenn standard_interface updat object = .x "
              "parameters = \"real\"\n");
}

#ifndef _WIN32
// With read and write bits only, the launcher cannot be executed, so no log appears and the step
// reports kNoLog before kNotSet.
TEST_F(BatchRun, ALauncherThatCannotStartRestoresTheFiles) {
    Make();
    fs::permissions(installation_.path() / "ozr", fs::perms::owner_read | fs::perms::owner_write);
    scene().setReal(R_PARAMETER, 1.0);
    EXPECT_EQ(Run(), -1);
    ExpectWarnings({kNoLog, kNotSet});
    ExpectShipped();
}

// A launcher script without "#!" runs under /bin/sh with the same arguments,
// as the solver start runs it.
TEST_F(BatchRun, ALauncherScriptWithoutItsInterpreterLineRunsUnderTheShell) {
    // Requires the launcher to begin with "#!", drops that first line, and makes the rest
    // executable again. The recorded arguments, with -c, must match the normal run.
    Make();
    const fs::path launcher = installation_.path() / "ozr";
    const std::string text = testmaster::readFile(launcher);
    ASSERT_EQ(text.rfind("#!", 0), 0u);
    testmaster::writeFile(launcher, text.substr(text.find('\n') + 1));
    fs::permissions(launcher, fs::perms::owner_all);
    scene().setReal(R_PARAMETER, 12.625);
    EXPECT_EQ(Run(), 0) << scene().master().allLogs() << errText_;
    ExpectWarnings({});
    const std::string argv =
        installation_.launcher() + "\n-c\nbrenn\nru-brenn\nb\n" + kScript + "\nexit\n";
    EXPECT_EQ(Record().substr(0, argv.size()), argv) << Record();
    EXPECT_EQ(scene().read("demo_car.kvd_ori"), kShippedKvd);
    EXPECT_EQ(scene().read("demo_car.kvd").rfind("! standin generated\n", 0), 0u);
}

TEST_F(BatchRun, AScriptWriteThatFailsLeavesNoScript) {
    Make();
    // Every write through a link to /dev/full fails for lack of space, so the script write fails
    // after the file was opened.
    fs::create_symlink("/dev/full", scene().dir() / kScript);
    scene().setReal(R_PARAMETER, 1.0);
    EXPECT_EQ(Run(), -1);
    ExpectWarnings({"Failed to write file for setting FMU parameters.", kNotSet});
    EXPECT_FALSE(fs::exists(record_));
    ExpectShipped();
}

// Whether other users may enter `dir` and every folder above it.
bool EnterableByOthers(const fs::path& dir, std::string& why) {
    for (fs::path p = fs::absolute(dir);; p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
            why = p.string() + " cannot be entered by other users";
            return false;
        }
        if (p == p.root_path() || p.parent_path() == p) return true;
    }
}

// Run as an unprivileged user (a forked child of this test) in a sticky
// resource directory whose model files belong to root: a backup rename is
// refused, so nothing may run and what was moved goes back. Everything the
// child reaches lies under the system temp folder, never in the build tree.
TEST_F(BatchRun, ARefusedBackupRunsNothingAndMovesNothing) {
    // Root is needed both to chown a file and to drop the child to user 65534.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    Make();
    fs::path dir = scene().dir();
    std::string why;
    // The test's own folders below the system temp folder open to others;
    // the temp folder and those above it must be so already.
    const fs::path temp = fs::temp_directory_path();
    // Only folders below the system temp folder are opened, adding read and execute for others up
    // to but not including temp. The whole chain is then checked, and the test is skipped if any
    // folder blocks the child.
    for (const fs::path& reached : {dir, records_.path(), installation_.path()}) {
        if (reached.string().rfind(temp.string(), 0) == 0)
            for (fs::path p = reached; p != temp && p != p.root_path(); p = p.parent_path())
                fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        if (!EnterableByOthers(reached, why)) GTEST_SKIP() << why;
    }
    const std::string kcf = (dir / "demo_car.kcf").string();
    // The first entry may move (it belongs to the user), the second may not.
    ASSERT_EQ(chown(kcf.c_str(), 65534, 65534), 0);
    // In a sticky folder a user may only rename or remove entries it owns, so the child can move
    // demo_car.kcf but not the root-owned files.
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    // Opens the record folder fully so a started program could still write its record, which the
    // parent then sees.
    fs::permissions(records_.path(), fs::perms::all);
    scene().setReal(R_PARAMETER, 1.0);

    // Flushes stdio so buffered output is not written twice, once by each process after fork.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups are dropped before the user ID, because once the user ID is no longer root the
        // group IDs can no longer be changed. Exit code 2 marks this failure for the parent.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        testmaster::CaptureFd err(2);
        const int r = Run();
        err.finish();
        const std::vector<std::string> warnings = Warnings(scene().master());
        // Exits with 0 only if the run failed and the last warning is kNotSet. _exit skips atexit
        // handlers and the destructors of the copied fixture, so the child removes none of the
        // parent's temporary folders.
        _exit(r == -1 && !warnings.empty() && warnings.back() == kNotSet ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Separates a failed user switch from a wrong outcome of the run itself.
    ASSERT_NE(WEXITSTATUS(status), 2) << "the child could not change to user 65534";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run did not fail as a refused backup";
    // The child could write the script, since the folder is writable by all, but no program ran,
    // no log was written, and every rename was undone.
    EXPECT_TRUE(scene().exists(kScript)) << "the unprivileged side wrote its script";
    EXPECT_FALSE(fs::exists(record_)) << "the product ran";
    EXPECT_FALSE(scene().exists(std::string(kLog)));
    ExpectShipped();
}
#endif

}  // namespace
