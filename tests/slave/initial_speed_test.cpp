// The initial-speed step end to end: a changed initial speed, in the event
// file's units, reaches the stand-in product through the installation's
// launcher, in a temporary resource directory, one process per scenario.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "comma_locale.h"
#include "fmu2_modelInfo.h"
#include "fmu_initial_speed.h"
#include "slave_state.h"
#include "standin_cipher.h"
#include "test_master.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

// Script file the step writes in the scene directory; tests check its presence and its exact text.
const char kScript[] = "demo_car_brenn_param.cmd";
// Warning texts, each expected once among the logger reports and also on standard error.
const char kNoInstallation[] =
    "Could not find Kovra installation on this PC. Cannot update initial speed.";
const char kNotWritten[] =
    "Error in updating initial speed. Model will continue to run with default value.";
const char kNoKcf[] = "Failed to read demo_car.kcf file to retrieve xml name.";

// Model unit block in millimetre and second; against the event file's metre and second the factor
// is 0.001, so 27777.5 mm/s becomes 27.7775 m/s.
const char kModelMillimetreSecond[] =
    "! demo car\nUNITS/\n, FORCE = NEWTON\n, MASS = KILOGRAM\n, LENGTH = MILLIMETER\n"
    ", TIME = SECOND\n!\nPART/1\n";

std::string Setting(const char* name, const char* current) {
    return std::string("  <UnitSetting\n     name=\"") + name + "\"\n     current=\"" + current +
           "\" />\n";
}

// Force and mass are fixed; only length and time vary between tests.
std::string EventFile(const char* length, const char* time) {
    return "<Event>\n" + Setting("force", "newton") + Setting("mass", "kg") +
           Setting("length", length) + Setting("time", time) + "</Event>\n";
}

// The exact four-line script expected, with the value as the step writes it, e.g. "27.777500".
std::string ScriptFor(const std::string& xml, const std::string& value) {
    return "brenn analysis full_vehicle dcf_update &\n   dcf_file=\"" + xml +
           ".xml\" &\n   params=\"initialSpeed\" &\n   value=\"" + value + "\"\n";
}

// Expected opening lines of the record: the launcher and its arguments one a line, with "-c" after
// the launcher outside Windows.
std::string Argv(const std::string& launcher, const char* product, const char* ruWord) {
#ifdef _WIN32
    return launcher + "\n" + product + "\n" + ruWord + "\nb\n" + kScript + "\nexit\n";
#else
    return launcher + "\n-c\n" + product + "\n" + ruWord + "\nb\n" + kScript + "\nexit\n";
#endif
}

class InitialSpeed : public ::testing::Test {
protected:
    // Clears variables a previous test may have set and points the record at a fresh directory, so
    // Ran() means this test's run happened.
    void SetUp() override {
        testmaster::setEnv("KOVRA_STANDIN_SCENARIO", nullptr);
        testmaster::setEnv("OZR_USER_PLUGIN_DIR", nullptr);
        record_ = testmaster::nativePath(records_.path() / "record");
        testmaster::setEnv("KOVRA_STANDIN_RECORD", record_.c_str());
    }
    // Restores the C locale after the comma-decimal test has switched it.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    // A shipped model in millimetre per second with its event file in metre
    // per second.
    void Make(int product = 1) {
        ModelOptions o;
        o.product = product;
        scene_.reset(new Scene(o));
        ASSERT_NE(scene_->instance(), nullptr);
        Ship();
    }
    // An instance of a modelInfo.xml of our own in a resource directory of ours.
    void MakeFrom(const std::string& modelInfo) {
        // resources_ is declared before scene_, so the scene is destroyed before its resource
        // directory goes away.
        resources_.reset(new testmaster::TempDir);
        testmaster::writeFile(resources_->path() / "m" / "resources" / "modelInfo.xml", modelInfo);
        scene_.reset(new Scene(resources_->path() / "m" / "resources"));
        ASSERT_NE(scene_->instance(), nullptr);
        Ship();
    }
    // Every scene starts from the millimetre model and the metre-per-second event file.
    void Ship() {
        scene_->Ship();
        scene_->write("demo_car.kvd", kModelMillimetreSecond);
        scene_->write("demo_car_events.xml", EventFile("meter", "second"));
    }
    Scene& scene() { return *scene_; }
    void SetSpeed(double v) { scene_->setReal(0, v); }
    void LogOn() { scene_->instance()->loggingOn = 1; }
    void Run(const std::string& installationDirectory) {
        // Logs are cleared first so Reports() holds only this run, and file descriptor 2 is
        // captured for the step alone.
        scene_->master().clearLogs();
        testmaster::CaptureFd err(2);
        RunInitialSpeedStep(scene_->instance(), installationDirectory);
        errText_ = err.finish();
    }
    void Run() { Run(installation_.dir()); }
    bool Ran() const { return fs::exists(record_); }
    std::string Record() const { return Ran() ? testmaster::readFile(record_) : ""; }
    // The logger's reports as "<status> <category> <text>".
    std::vector<std::string> Reports() const {
        std::vector<std::string> texts;
        for (const auto& r : scene_->master().logs())
            texts.push_back(std::to_string(r.status) + " " + r.category + " " + r.text);
        return texts;
    }
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }
    static std::string Warning(const std::string& text) { return "1 WARNING " + text; }
    static std::string Info(const std::string& value) {
        return "0 INFO Using value \"" + value + "\" for initial speed.";
    }
    // The value reached the event file through the product, and the script
    // was exactly the four lines.
    void ExpectUpdated(const std::string& xml, const std::string& value) {
        EXPECT_EQ(scene().read(kScript), ScriptFor(xml, value));
        EXPECT_NE(Record().find("dcf_update file=" + xml + ".xml param=initialSpeed value=" +
                                value + "\n"),
                  std::string::npos)
            << "record: " << Record() << "\nstandard error: " << errText_
            << "\nreports: " << Joined(Reports());
        // The product leaves the value in a side file next to the event xml, ending in a newline.
        EXPECT_EQ(scene().read(xml + ".xml.initialSpeed"), value + "\n");
    }

    testmaster::TempDir records_;
    std::string record_;
    Installation installation_;
    std::unique_ptr<testmaster::TempDir> resources_;
    std::unique_ptr<Scene> scene_;
    std::string errText_;
};

TEST_F(InitialSpeed, AChangedSpeedReachesTheEventFileInItsUnits) {
    Make();
#ifndef _WIN32
    // With HOME unset the step sets it to /tmp for the run and marks it as set locally.
    testmaster::setEnv("HOME", nullptr);
#endif
    LogOn();
    // 27777.5 × 0.001 = 27.7775, written with six decimals as 27.777500.
    SetSpeed(27777.5);  // mm/s
    Run();
    ExpectUpdated("demo_car_events", "27.777500");
    EXPECT_EQ(Reports(), std::vector<std::string>{Info("27.777500")}) << errText_;

    std::string record = Record();
    std::string argv = Argv(installation_.launcher(), "brenn", "ru-brenn");
    EXPECT_EQ(record.substr(0, argv.size()), argv) << record;
#ifndef _WIN32
    EXPECT_NE(record.find("\nHOME=/tmp\n"), std::string::npos) << record;
    EXPECT_EQ(g_setLocally.env_home_set_locally, 1u);
#endif
    // Nothing backed up, nothing regenerated.
    EXPECT_EQ(scene().read("demo_car.kvd"), kModelMillimetreSecond);
    // The command file is the shipped one, untouched by the step.
    EXPECT_EQ(scene().read("demo_car.kcf"), kShippedKcf);
    EXPECT_FALSE(scene().exists("demo_car.kvd_ori"));
    EXPECT_FALSE(scene().exists("demo_car.kcf_ori"));
}

TEST_F(InitialSpeed, TheDrivetrainProductRunsGyrelOnTheSameScript) {
    // Product 2 runs a different product word with the same script; without loggingOn no INFO is
    // reported.
    Make(2);
    SetSpeed(1500.0);
    Run();
    ExpectUpdated("demo_car_events", "1.500000");
    std::string argv = Argv(installation_.launcher(), "gyrel", "ru-gyrel");
    EXPECT_EQ(Record().substr(0, argv.size()), argv) << Record();
    EXPECT_EQ(Reports(), std::vector<std::string>{}) << "no INFO without loggingOn";
}

TEST_F(InitialSpeed, TheFactorCombinesLengthAndTime) {
    Make();
    scene().write("demo_car.kvd",
                  "UNITS/\n, FORCE = NEWTON\n, MASS = KILOGRAM\n, LENGTH = METER\n"
                  ", TIME = SECOND\n");
    scene().write("demo_car_events.xml", EventFile("kilometer", "hour"));
    // Model in metre and second, event file in kilometre and hour: 25 m/s × 3.6 = 90 km/h.
    SetSpeed(25.0);  // m/s
    Run();
    ExpectUpdated("demo_car_events", "90.000000");
}

#ifndef _WIN32
TEST_F(InitialSpeed, APresentHomeIsLeftAlone) {
    Make();
    testmaster::setEnv("HOME", "/home/someone");
    SetSpeed(1000.0);
    Run();
    // A HOME already set reaches the run unchanged and is not marked as set locally.
    EXPECT_NE(Record().find("\nHOME=/home/someone\n"), std::string::npos) << Record();
    EXPECT_EQ(g_setLocally.env_home_set_locally, 0u);
}
#endif

TEST_F(InitialSpeed, ACommaDecimalLocaleStillWritesAPoint) {
    std::string why;
    // Skips where no comma-decimal locale exists; otherwise the value must still be written as
    // 27.777500.
    if (!UseCommaDecimalLocale(&why)) GTEST_SKIP() << "no comma-decimal locale here: " << why;
    Make();
    LogOn();
    SetSpeed(27777.5);
    Run();
    ExpectUpdated("demo_car_events", "27.777500");
    EXPECT_EQ(Reports(), std::vector<std::string>{Info("27.777500")});
}

TEST_F(InitialSpeed, AnEncryptedModelFileGivesItsUnits) {
    Make();
    testmaster::TempDir hooks;
    testmaster::setEnv("ENCRYPT_STANDIN_LOG", (hooks.path() / "hooks.log").string().c_str());
    testmaster::setEnv("ENCRYPT_STANDIN_FAULT", nullptr);
    // Points the plugin folder at the decryption library so the encrypted model can give its
    // units.
    testmaster::setEnv("OZR_USER_PLUGIN_DIR", testmaster::nativePath(ENCRYPT_STANDIN_DIR).c_str());
    fs::remove(scene().dir() / "demo_car.kvd");
    scene().write("demo_car.kvde", Encrypted(kModelMillimetreSecond));
    SetSpeed(27777.5);
    Run();
    ExpectUpdated("demo_car_events", "27.777500");
    // The hook log shows one init and one term, the latter reporting six calls.
    EXPECT_EQ(testmaster::readFile(hooks.path() / "hooks.log"), "init\nterm calls=6\n");
    EXPECT_FALSE(scene().exists("demo_car.kvd"));
}

// Each read the factor needs that fails leaves it at 1.0: the speed goes
// through as the master gave it.
struct UnitFailure {
    const char* name;
    const char* removed;   // a file removed before the run ("" none)
    // Any non-empty text turns on the encrypted model; plugins then names the library folder, and
    // empty leaves none set.
    const char* kvde;      // an encrypted model file and the library folder
    const char* plugins;
    const char* kcf;       // replaces the command file ("" keeps it)
    // Empty when the command file names no event set; the script then names just ".xml".
    const char* xml;       // the event xml name the script then names
};

void PrintTo(const UnitFailure& k, std::ostream* os) { *os << k.name; }

class InitialSpeedUnitFailure : public InitialSpeed,
                                public ::testing::WithParamInterface<UnitFailure> {};

TEST_P(InitialSpeedUnitFailure, GivesTheFactorOne) {
    const UnitFailure& k = GetParam();
    Make();
    // Event units that would give a factor far from 1.0 if they were used.
    scene().write("demo_car_events.xml", EventFile("kilometer", "hour"));
    if (*k.removed) fs::remove(scene().dir() / k.removed);
    if (*k.kvde) {
        fs::remove(scene().dir() / "demo_car.kvd");
        scene().write("demo_car.kvde", Encrypted(kModelMillimetreSecond));
        // Unsetting the hook log keeps this case from writing one.
        testmaster::setEnv("ENCRYPT_STANDIN_LOG", nullptr);
        if (*k.plugins) testmaster::setEnv("OZR_USER_PLUGIN_DIR", testmaster::nativePath(k.plugins).c_str());
    }
    if (*k.kcf) scene().write("demo_car.kcf", k.kcf);
    LogOn();
    SetSpeed(12.5);
    Run();
    ExpectUpdated(k.xml, "12.500000");
    EXPECT_EQ(Reports(), std::vector<std::string>{Info("12.500000")}) << errText_;
}

// One case per read: model file, event file, event name in the command file, decryption library
// and its function.
INSTANTIATE_TEST_SUITE_P(
    Reads, InitialSpeedUnitFailure,
    ::testing::Values(
        UnitFailure{"no_model_file", "demo_car.kvd", "", "", "", "demo_car_events"},
        UnitFailure{"no_event_file", "demo_car_events.xml", "", "", "", "demo_car_events"},
        UnitFailure{"no_event_xml_name", "", "", "", "! no event set\n", ""},
        UnitFailure{"no_decryption_library", "", "encrypted", "", "", "demo_car_events"},
        UnitFailure{"no_decryption_function", "", "encrypted", ENCRYPT_STANDIN_NOSYM_DIR, "",
                    "demo_car_events"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(InitialSpeed, TheModelFileReadFailureIsOnStandardError) {
    Make();
    fs::remove(scene().dir() / "demo_car.kvd");
    SetSpeed(12.5);
    Run();
    // The model read failure goes to standard error even though the step still runs.
    EXPECT_NE(errText_.find("ERROR: Cannot open model file demo_car.kvd.\n"), std::string::npos)
        << errText_;
}

// Skips with their warnings (to the logger and on standard error); no script
// and no run.
enum Given { STANDIN, NONE, EMPTY_FOLDER };

// A case that must end before any script is written or any run starts.
struct Skip {
    const char* name;
    int product;
    bool change;          // the master changes the initial speed
    Given installation;   // the installation directory given
    const char* removed;  // a file removed before the run
    // Each warning is expected once in the logger, in this order, and the same lines together on
    // standard error.
    std::vector<std::string> warnings;
};

void PrintTo(const Skip& k, std::ostream* os) { *os << k.name; }

class InitialSpeedSkip : public InitialSpeed, public ::testing::WithParamInterface<Skip> {};

TEST_P(InitialSpeedSkip, RunsNothing) {
    const Skip& k = GetParam();
    Make(k.product);
    if (*k.removed) fs::remove(scene().dir() / k.removed);
    LogOn();
    if (k.change) SetSpeed(12.5);
    // Created in every case; only EMPTY_FOLDER passes it, as an installation without a launcher.
    testmaster::TempDir empty;
    switch (k.installation) {
    case STANDIN: Run(); break;
    case NONE: Run(std::string()); break;
    case EMPTY_FOLDER: Run(testmaster::nativePath(empty.path())); break;
    }
    std::vector<std::string> expected;
    std::string twins;
    for (const std::string& w : k.warnings) {
        expected.push_back(Warning(w));
        twins += w + "\n";
    }
    EXPECT_EQ(Reports(), expected);
    // One search for all lines joined, so standard error must hold them consecutively and in
    // order.
    EXPECT_NE(errText_.find(twins), std::string::npos) << errText_;
    EXPECT_FALSE(scene().exists(kScript));
    EXPECT_FALSE(Ran());
}

// Product 0 and an unchanged speed skip without a warning; a missing command file gives its
// warning twice before the installation warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialSpeedSkip,
    ::testing::Values(Skip{"viewer_product", 0, true, STANDIN, "", {}},
                      Skip{"speed_not_changed", 1, false, STANDIN, "", {}},
                      Skip{"no_installation", 1, true, NONE, "", {kNoInstallation}},
                      Skip{"no_launcher", 1, true, EMPTY_FOLDER, "", {kNoInstallation}},
                      Skip{"no_command_file", 1, true, STANDIN, "demo_car.kcf",
                           {kNoKcf, kNoKcf, kNoInstallation}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(InitialSpeed, AnUndeclaredSpeedSkipsTheStep) {
    // No initialSpeed; real slot 0 is a changed model parameter instead.
    std::string info = ModelInfo(ModelOptions());
    const std::string speed =
        R"(      <Param datatype="real" vr="0" name="initialSpeed" description="" value="10"/>)"
        "\n";
    ASSERT_NE(info.find(speed), std::string::npos);
    info.erase(info.find(speed), speed.size());
    const std::string note = R"(vr="6" name="misc.note_real")";
    ASSERT_NE(info.find(note), std::string::npos);
    info.replace(info.find(note), note.size(), R"(vr="0" name="misc.note_real")");
    MakeFrom(info);
    ASSERT_EQ(Data.generalParams[GP_INITIAL_SPEED].declared, 0u);
    LogOn();
    SetSpeed(12.5);
    ASSERT_EQ(scene().instance()->reals[0].changed, 1u);
    Run();
    EXPECT_EQ(Reports(), std::vector<std::string>{});
    EXPECT_FALSE(scene().exists(kScript));
    EXPECT_FALSE(Ran());
}

TEST_F(InitialSpeed, AScriptThatCannotBeCreatedRunsNothing) {
    Make();
    // A directory at the script's path makes creating the file fail.
    fs::create_directories(scene().dir() / kScript);  // a folder where the script goes
    SetSpeed(12.5);
    Run();
    EXPECT_EQ(Reports(), std::vector<std::string>{Warning(kNotWritten)});
    EXPECT_NE(errText_.find(std::string(kNotWritten) + "\n"), std::string::npos) << errText_;
    EXPECT_FALSE(Ran());
}

#ifndef _WIN32
// The value is used only by a run that ran: a launcher that cannot start
// logs no value.
TEST_F(InitialSpeed, ALauncherThatCannotStartUsesNoValue) {
    Make();
    // Read and write only, no execute bit, so the launcher cannot start and no INFO is logged.
    fs::permissions(installation_.path() / "ozr", fs::perms::owner_read | fs::perms::owner_write);
    LogOn();
    SetSpeed(27777.5);
    Run();
    EXPECT_EQ(Reports(), std::vector<std::string>{});
    EXPECT_FALSE(Ran());
}

// A launcher script without "#!" runs under /bin/sh, as the solver start
// runs it.
TEST_F(InitialSpeed, ALauncherScriptWithoutItsInterpreterLineRuns) {
    Make();
    const fs::path launcher = installation_.path() / "ozr";
    const std::string text = testmaster::readFile(launcher);
    // Drops the first line, the interpreter line, and restores execute permission below.
    testmaster::writeFile(launcher, text.substr(text.find('\n') + 1));
    fs::permissions(launcher, fs::perms::owner_all);
    LogOn();
    SetSpeed(27777.5);
    Run();
    ExpectUpdated("demo_car_events", "27.777500");
    EXPECT_EQ(Reports(), std::vector<std::string>{Info("27.777500")}) << errText_;
}

TEST_F(InitialSpeed, AScriptWriteThatFailsRunsNothingAndLeavesNoScript) {
    Make();
    // Opening /dev/full succeeds but writing fails, which tests the write path rather than the
    // open.
    fs::create_symlink("/dev/full", scene().dir() / kScript);
    SetSpeed(12.5);
    Run();
    EXPECT_EQ(Reports(), std::vector<std::string>{Warning(kNotWritten)});
    EXPECT_FALSE(Ran());
    // symlink_status looks at the link itself, so this shows the failed script was removed rather
    // than its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scene().dir() / kScript)));
}
#endif

// The product's status and log are not examined: a failing run changes
// nothing of the step.
TEST_F(InitialSpeed, AFailingProductIsNotJudged) {
    Make();
    // The run exits with status 3, yet the step reports the value and makes no backup.
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", "exit=3");
    LogOn();
    SetSpeed(27777.5);
    Run();
    ExpectUpdated("demo_car_events", "27.777500");
    EXPECT_EQ(Reports(), std::vector<std::string>{Info("27.777500")});
    EXPECT_FALSE(scene().exists("demo_car.kvd_ori"));
}

}  // namespace
