// The merge of changed "RTA:" parameters into the real-time animation
// settings file, and the display-variable step after it, on an instance
// made from a packed model with the resource directory as working directory.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "rt_animation_merge.h"
#include "slave_fixture.h"
#include "slave_state.h"
#include "native_text.h"
#include "test_master.h"

using namespace slavetest;
using testmaster::CaptureFd;
using testmaster::Master;

namespace fs = std::filesystem;

namespace {

// Reals: frame_rate 0 and initialSpeed 1 general, inputs 2 and 3, output 4,
// mass 5 a model parameter. Integers: camera_count 6, gear 7. Booleans:
// animation 1, show_road 2, abs 4. Strings: kovra_hostname 0, view_mode 1, road 2.
std::string MergeModelInfo() {
    // Parameters whose description starts with "RTA:" are the animation parameters, and the word
    // after the colon is the keyword of their settings line. For example, frame_rate at real 0
    // maps to FRAME_RATE. mass and road carry that prefix too but lie under ModelParams, where the
    // tests expect them to be ignored.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<ModelInfo>
  <fmiInformation fmiVersion="2.0" guid="{8c4e810f-3df3-4a00-8276-176fa3c9f000}" modelIdentifier="demo_car" product="Kovra Brenn 2022.4"/>
  <VendorSpecificInfo>
    <ExportDir windows_name="" linux_name="/opt/kovra/2022.4"/>
  </VendorSpecificInfo>
  <Inputs number="2" id="11,12" vr="2,3" names="steer,throttle"/>
  <Outputs number="1" id="21" vr="4" names="speed"/>
  <ModelCounts number="4" value="6,8,6,3" names="reals,integers,booleans,strings"/>
  <Parameters>
    <GeneralParams>
      <Param datatype="real" vr="0" name="frame_rate" description="RTA:FRAME_RATE" value="30"/>
      <Param datatype="real" vr="1" name="initialSpeed" description="speed at start" value="10"/>
      <Param datatype="integer" vr="2" name="communication_mode" description="" value="1"/>
      <Param datatype="integer" vr="6" name="camera_count" description="RTA:CAMERA_COUNT" value="1"/>
      <Param datatype="boolean" vr="1" name="animation" description="RTA:ANIMATION" value="false"/>
      <Param datatype="boolean" vr="2" name="show_road" description="RTA:SHOW_ROAD" value="true"/>
      <Param datatype="string" vr="0" name="kovra_hostname" description="" value="127.0.0.1:30001"/>
      <Param datatype="string" vr="1" name="view_mode" description="RTA:VIEW_MODE" value="FULL"/>
    </GeneralParams>
    <ModelParams>
      <Param datatype="real" vr="5" name="mass" description="RTA:MASS" value="0.1"/>
      <Param datatype="integer" vr="7" name="gear" description="PARAMETER_VARIABLE:.demo_car.gear" value="3"/>
      <Param datatype="boolean" vr="4" name="abs" description="PARAMETER_VARIABLE:.demo_car.abs" value="true"/>
      <Param datatype="string" vr="2" name="road" description="RTA:ROAD" value="flat.rdf"/>
    </ModelParams>
  </Parameters>
</ModelInfo>
)";
}

// The settings lines are indented and have one space before '='. This lets a test tell a rewritten
// [SETTINGS] section, stripped and with two spaces before '=', from the [OUTPUT] section, which is
// copied as it stands even though it repeats FRAME_RATE.
const char* const kSettings =
    "  ! animation settings\n"
    "  [SETTINGS]\n"
    "  ! camera\n"
    "  VIEW_MODE = 'FULL'\n"
    "  FRAME_RATE = 30\n"
    "  ANIMATION = 'OFF'\n"
    "  CAMERA_COUNT = 1\n"
    "  SHOW_ROAD = 'ON'\n"
    "  MASS = 1\n"
    "  ROAD = 'flat.rdf'\n"
    "  [OUTPUT]\n"
    "  FRAME_RATE = 30\n";

// Expected both on standard error and as a WARNING log to the master whenever the file cannot be
// merged: an unwritable backup or a missing settings file.
const char* const kMergeFailed = "Setting RT animation parameters failed. Default values would be used.";

// Each test gets a fresh FmuTree and one instance named "car" made from it. While the test runs,
// the working directory is the tree's resources directory, which is why the step's messages name
// ./rtanimation/... paths.
class RtaMerge : public ::testing::Test {
protected:
    // Wrapped because an ASSERT inside start returns only from start; without the wrapper the test
    // body would run with a null instance.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(MergeModelInfo())); }
    // previous_ is set only after instantiation succeeded. If the ASSERT fails, it stays empty and
    // TearDown leaves the working directory alone.
    void start(const std::string& modelInfo) {
        tree_.reset(new FmuTree(modelInfo));
        const std::string location = testmaster::fileUri(tree_->resources());
        // The cast lets tests read instance slots directly, as UndeclaredAnimationIsOff does with
        // c_->booleans.
        c_ = static_cast<FmuInstance*>(fmi_instantiate("car", fmi2CoSimulation, kGuid, location.c_str(),
                                                       m_.callbacks(), fmi2False, fmi2False));
        ASSERT_NE(c_, nullptr) << m_.allLogs();
        previous_ = fs::current_path();
        fs::current_path(tree_->resources());
    }
    // Each half of the teardown runs only if start got that far, so an aborted start is still torn
    // down cleanly.
    void TearDown() override {
        if (!previous_.empty()) fs::current_path(previous_);
        if (c_) fmi_free_instance(c_);
    }
    // The existence of this directory decides whether the merge and display steps run at all; see
    // NoDirectoryNoStep and NoDirectoryNoDisplayStep.
    fs::path dir() const { return tree_->resources() / "rtanimation"; }
    std::string settingsFile() const { return (dir() / "kovrart_xsv_animation.cfg").string(); }
    // The merge writes the file's previous contents here before rewriting the settings file.
    std::string backupFile() const { return (dir() / "kovrart_xsv_animation_bak.cfg").string(); }
    void writeSettings(const std::string& text) const {
        fs::create_directories(dir());
        testmaster::writeFile(settingsFile(), text);
    }
    std::string settings() const { return testmaster::readFile(settingsFile()); }
    // Counts regular files and directories. After a good merge the expected 2 are the settings
    // file and its backup; any temporary file left by the rewrite would raise the count.
    std::size_t filesInDir() const {
        std::size_t n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(dir())) n += e.is_regular_file() || e.is_directory();
        return n;
    }
    // Each setter asserts fmi2OK. As with start, a failed ASSERT returns only from the helper.
    void setReal(fmi2ValueReference vr, double v) { ASSERT_EQ(fmi_set_real(c_, &vr, 1, &v), fmi2OK); }
    void setInteger(fmi2ValueReference vr, int v) { ASSERT_EQ(fmi_set_integer(c_, &vr, 1, &v), fmi2OK); }
    void setBoolean(fmi2ValueReference vr, bool v) {
        fmi2Boolean b = v ? fmi2True : fmi2False;
        ASSERT_EQ(fmi_set_boolean(c_, &vr, 1, &b), fmi2OK);
    }
    // fmi_set_string takes an array of string pointers, so the address of the single pointer v
    // serves as a one-element array.
    void setString(fmi2ValueReference vr, const char* v) { ASSERT_EQ(fmi_set_string(c_, &vr, 1, &v), fmi2OK); }
    // Runs the steps; gives what they wrote on standard output and error.
    void run(const char* simwbPath = "") {
        // Descriptors 1 and 2 are captured around the call, so output written by the step itself,
        // not through the logger, is caught too.
        CaptureFd out(1), err(2);
        // An empty simwbPath makes the display step do nothing, as the NoSimWB row shows.
        UpdateRtAnimation(c_, simwbPath);
        err_ = err.finish();
        out_ = out.finish();
    }
    // A record counts only if status, category, exact text and the instance name given at
    // instantiation all match. A message repeated twice makes the count 2.
    int warnings(const std::string& text) const {
        int n = 0;
        for (const testmaster::LogRecord& r : m_.logs())
            n += r.status == fmi2Warning && r.category == "WARNING" && r.text == text && r.instance == "car";
        return n;
    }

    Master m_;
    std::unique_ptr<FmuTree> tree_;
    // Null until start succeeds; TearDown frees it only then.
    FmuInstance* c_ = nullptr;
    // Empty means the working directory was never changed.
    fs::path previous_;
    std::string out_, err_;
};

TEST_F(RtaMerge, ChangedParametersReachTheirSettings) {
    writeSettings(kSettings);
    setReal(0, 60.0);
    setInteger(6, 3);
    setBoolean(1, true);
    setBoolean(2, false);
    setString(1, "ORBIT");
    setReal(5, 2.0);         // a model parameter: not an animation setting
    setString(2, "hill.rdf");  // likewise
    run();
    // Five general parameters changed, so [SETTINGS] is rewritten with indentation dropped and
    // "KEY  = value". The real 60.0 is written as 60.000000, booleans become 'ON'/'OFF', and
    // strings are single-quoted. MASS and ROAD keep their old values because their parameters are
    // model parameters.
    EXPECT_EQ(settings(), Native("! animation settings\n"
                                 "[SETTINGS]\n"
                                 "! camera\n"
                                 "VIEW_MODE  = 'ORBIT'\n"
                                 "FRAME_RATE  = 60.000000\n"
                                 "ANIMATION  = 'ON'\n"
                                 "CAMERA_COUNT  = 3\n"
                                 "SHOW_ROAD  = 'OFF'\n"
                                 "MASS  = 1\n"
                                 "ROAD  = 'flat.rdf'\n"
                                 "[OUTPUT]\n"
                                 "  FRAME_RATE = 30\n"));
    EXPECT_EQ(testmaster::readFile(backupFile()), Native(kSettings));
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
    // After a good merge the directory holds only the settings file and its backup.
    EXPECT_EQ(filesInDir(), 2u) << "no temporary file left";
}

TEST_F(RtaMerge, NothingChangedTouchesNothing) {
    writeSettings(kSettings);
    setReal(5, 2.0);
    run();
    // Compared without Native: an unchanged file keeps even its original indentation, and no
    // backup is made.
    EXPECT_EQ(settings(), kSettings);
    EXPECT_FALSE(fs::exists(backupFile()));
}

// Without the rtanimation directory nothing is created and nothing is printed, though a parameter
// changed.
TEST_F(RtaMerge, NoDirectoryNoStep) {
    setReal(0, 60.0);
    run();
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
}

TEST_F(RtaMerge, ParameterNamedAsNoKeywordChangesNothingAndSaysNothing) {
    writeSettings("[SETTINGS]\nFRAME_RATE = 30\n");
    setInteger(6, 3);
    run();
    // A change with no matching keyword still rewrites the file, so the section appears in normal
    // form, yet nothing is logged or printed.
    EXPECT_EQ(settings(), Native("[SETTINGS]\nFRAME_RATE  = 30\n")) << "the section in normal form";
    EXPECT_EQ(out_, "");
    EXPECT_EQ(m_.logs().size(), 0u) << m_.allLogs();
}

// A value with a line break is refused alone: VIEW_MODE keeps 'FULL' while FRAME_RATE still takes
// 25.000000 in the same run.
TEST_F(RtaMerge, LineBreakInAStringIsNotMerged) {
    writeSettings(kSettings);
    setString(1, "ORBIT\nINJECTED = 1");
    setReal(0, 25.0);
    run();
    const std::string text = settings();
    EXPECT_NE(text.find("VIEW_MODE  = 'FULL'"), std::string::npos) << text;
    EXPECT_EQ(text.find("INJECTED"), std::string::npos) << text;
    EXPECT_NE(text.find("FRAME_RATE  = 25.000000"), std::string::npos) << text;
    const char* const warning = "Invalid String parameter \"view_mode\" encountered. Value would not be modified.";
    EXPECT_EQ(err_, std::string(warning) + "\n");
    EXPECT_EQ(warnings(warning), 1) << m_.allLogs();
}

TEST_F(RtaMerge, UnwritableBackupKeepsTheFileAndWarns) {
    writeSettings(kSettings);
    // A directory at the backup path makes opening the backup for writing fail.
    fs::create_directory(backupFile());
    setReal(0, 60.0);
    run();
    EXPECT_EQ(settings(), kSettings);
    // The message goes to standard output and names the path relative to the working directory
    // that start set.
    EXPECT_EQ(out_, "Cannot open the file ./rtanimation/kovrart_xsv_animation_bak.cfg\n");
    EXPECT_EQ(err_, std::string(kMergeFailed) + "\n");
    EXPECT_EQ(warnings(kMergeFailed), 1) << m_.allLogs();
    EXPECT_EQ(filesInDir(), 2u) << "no temporary file left";
}

TEST_F(RtaMerge, MissingSettingsFileWarns) {
    fs::create_directories(dir());
    setReal(0, 60.0);
    run();
    const std::string cannot = "Cannot open the file ./rtanimation/kovrart_xsv_animation.cfg\n";
    // The open failure is printed twice, yet warned once. No backup or temporary file is left, so
    // the directory stays empty.
    EXPECT_EQ(out_, cannot + cannot);
    EXPECT_EQ(warnings(kMergeFailed), 1) << m_.allLogs();
    EXPECT_EQ(filesInDir(), 0u);
}

// Sixty lines ahead of the changed one check that every line of a long section is written back;
// 12.5 comes out as 12.500000.
TEST_F(RtaMerge, SixtySettingsAllWrittenBack) {
    std::string text = "[SETTINGS]\n", expected = "[SETTINGS]\n";
    for (int i = 0; i < 60; ++i) {
        text += "S" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        expected += "S" + std::to_string(i) + "  = " + std::to_string(i) + "\n";
    }
    text += "FRAME_RATE = 30\n";
    expected += "FRAME_RATE  = 12.500000\n";
    writeSettings(text);
    setReal(0, 12.5);
    run();
    EXPECT_EQ(settings(), Native(expected));
}

TEST_F(RtaMerge, LongStringValueIsWrittenWhole) {
    writeSettings(kSettings);
    const std::string longValue(3000, 'w');
    setString(1, longValue.c_str());
    run();
    EXPECT_NE(settings().find(Native("VIEW_MODE  = '" + longValue + "'\n")), std::string::npos);
}

// Instances of edited models: each test starts its own.
class RtaMergeVariant : public RtaMerge {
protected:
    // Empty so each test can call start with its own edited document. TearDown still works if that
    // start fails.
    void SetUp() override {}
};

TEST_F(RtaMergeVariant, MoreChangesThanCountedAreAllMerged) {
    // A second GeneralParams element starts the count again: only view_mode
    // of the five animation parameters lies inside the last one.
    ASSERT_NO_FATAL_FAILURE(start(Edit(MergeModelInfo(), "      <Param datatype=\"string\" vr=\"1\" name=\"view_mode\"",
               "    </GeneralParams>\n    <GeneralParams>\n      <Param datatype=\"string\" vr=\"1\" name=\"view_mode\"")));
    // Data is the parsed model info. The count covers only the last GeneralParams element, while
    // all four changes below are expected in the file.
    EXPECT_EQ(Data.rtaCount, 1);
    writeSettings(kSettings);
    setReal(0, 50.0);
    setInteger(6, 2);
    setBoolean(1, true);
    setString(1, "TOP");
    run();
    const std::string text = settings();
    for (const char* line : {"VIEW_MODE  = 'TOP'", "FRAME_RATE  = 50.000000", "ANIMATION  = 'ON'", "CAMERA_COUNT  = 2"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(RtaMergeVariant, ModelWithoutInputsBoundsRealsByTheModelParameters) {
    ASSERT_NO_FATAL_FAILURE(start(Edit(MergeModelInfo(), "  <Inputs number=\"2\" id=\"11,12\" vr=\"2,3\" names=\"steer,throttle\"/>\n", "")));
    ASSERT_EQ(Data.numInputs, 0);
    // Reals below the first model parameter (5) are visited; the model
    // parameter itself is not.
    setReal(0, 60.0);
    setReal(5, 2.0);
    // CollectRtaChanges gives the name and formatted text of each changed animation parameter
    // without touching any file.
    const std::vector<RtaChange> changes = CollectRtaChanges(c_);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, "frame_rate");
    EXPECT_EQ(changes[0].text, "60.000000");
}

// Reals are visited below the first input, not below the first model
// parameter: an animation parameter between the inputs stays out.
TEST_F(RtaMergeVariant, RealsEndAtTheFirstInput) {
    // The edits move the inputs to reals 2 and 4, the output to 6 and the real count to 7. They
    // add zoom, an RTA: real at 3, among the general parameters.
    std::string doc = Edit(MergeModelInfo(), R"(vr="2,3" names="steer,throttle")", R"(vr="2,4" names="steer,throttle")");
    doc = Edit(doc, R"(<Outputs number="1" id="21" vr="4")", R"(<Outputs number="1" id="21" vr="6")");
    doc = Edit(doc, R"(value="6,8,6,3")", R"(value="7,8,6,3")");
    doc = Edit(doc, R"(<Param datatype="integer" vr="2" name="communication_mode")",
               R"(<Param datatype="real" vr="3" name="zoom" description="RTA:ZOOM" value="1"/>
      <Param datatype="integer" vr="2" name="communication_mode")");
    ASSERT_NO_FATAL_FAILURE(start(doc));
    ASSERT_EQ(Data.inputVrs[0], 2);
    ASSERT_EQ(Data.firstModelParamVr[DT_REAL], 5);
    setReal(0, 60.0);
    setReal(3, 2.5);
    setReal(5, 2.0);
    // Reals are visited from 0 up to the first input, 2: frame_rate at 0 is collected. zoom at 3
    // is passed over though it changed, and mass at 5 is also past that bound.
    const std::vector<RtaChange> changes = CollectRtaChanges(c_);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, "frame_rate");
    EXPECT_EQ(changes[0].text, "60.000000");
}

#ifndef _WIN32
TEST_F(RtaMerge, RealValueInTheCLocaleUnderACommaLocale) {
    testmaster::TempDir locales;
    // The locale is built into a temporary directory that LOCPATH points at; the test is skipped
    // where localedef or the locale is unavailable.
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + locales.path().string() + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
    testmaster::setEnv("LOCPATH", locales.path().c_str());
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not usable";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // The probe proves printf-style formatting now uses a comma, so the check below really tests
    // the step's own formatting.
    ASSERT_STREQ(probe, "0,5") << "the comma locale is active";
    writeSettings(kSettings);
    setReal(0, 60.5);
    run();
    // Back to "C" before the expectations, so the rest of the process runs in the usual locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(settings().find("FRAME_RATE  = 60.500000\n"), std::string::npos) << settings();
}
#endif

// The display-variable step: one case per row.
struct DisplayCase {
    const char* name;
    const char* display;  // NULL: not in the environment
    int mode;
    // Passed to run(); only a non-empty path lets the display step act.
    const char* simwbPath;
    // Written to boolean 1, the animation parameter.
    bool animation;
    const char* expected;  // DISPLAY afterwards, NULL: absent
    // The expected env_display_set_locally after the step.
    unsigned int flag;
};

// Lets gtest name a failing row by its name instead of dumping the struct.
void PrintTo(const DisplayCase& k, std::ostream* os) { *os << k.name; }

class DisplayStep : public RtaMerge, public ::testing::WithParamInterface<DisplayCase> {};

// Only the AllConditions row sets DISPLAY, to ":0", and raises the flag: no DISPLAY set, mode 3, a
// library path and animation on. A DISPLAY already present stays and leaves the flag 0.
TEST_P(DisplayStep, SetsDisplayOnlyForDirectModeAnimationUnderSimWB) {
    const DisplayCase& k = GetParam();
    // A null value removes DISPLAY from the environment.
    testmaster::setEnv("DISPLAY", k.display);
    g_settings.communication_mode = k.mode;
    setBoolean(1, k.animation);
    fs::create_directories(dir());
    // g_setLocally is process-wide, so the flag is cleared here to keep an earlier row's value
    // from passing for this one.
    g_setLocally.env_display_set_locally = 0;
    run(k.simwbPath);
    const char* now = std::getenv("DISPLAY");
#ifdef _WIN32
    // On Windows there is no display step: DISPLAY must be exactly as the row set it.
    EXPECT_EQ(now ? std::string(now) : "<unset>", k.display ? k.display : "<unset>") << "no display step";
    EXPECT_EQ(g_setLocally.env_display_set_locally, 0u);
#else
    EXPECT_EQ(now ? std::string(now) : "<unset>", k.expected ? k.expected : "<unset>");
    EXPECT_EQ(g_setLocally.env_display_set_locally, k.flag);
#endif
}

const char* const kLib = "/opt/ccur/lib/libccur_SimWBRT.so";

// The name generator turns each row's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayStep,
    ::testing::Values(DisplayCase{"AllConditions", nullptr, 3, kLib, true, ":0", 1},
                      DisplayCase{"DisplayPresent", ":7", 3, kLib, true, ":7", 0},
                      DisplayCase{"PipesMode", nullptr, 1, kLib, true, nullptr, 0},
                      DisplayCase{"TcpMode", nullptr, 2, kLib, true, nullptr, 0},
                      DisplayCase{"NoSimWB", nullptr, 3, "", true, nullptr, 0},
                      DisplayCase{"AnimationOff", nullptr, 3, kLib, false, nullptr, 0}),
    [](const ::testing::TestParamInfo<DisplayCase>& p) { return std::string(p.param.name); });

// Every display condition holds except the rtanimation directory, and DISPLAY stays unset.
TEST_F(RtaMerge, NoDirectoryNoDisplayStep) {
    testmaster::setEnv("DISPLAY", nullptr);
    g_settings.communication_mode = 3;
    setBoolean(1, true);
    run(kLib);
    EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
    EXPECT_EQ(g_setLocally.env_display_set_locally, 0u);
}

// Replaces the animation parameter with an undeclared-RTA boolean, lights, at slot 0 set true.
TEST_F(RtaMergeVariant, UndeclaredAnimationIsOff) {
    // Slot 0 of the booleans is on, but no animation parameter is declared.
    ASSERT_NO_FATAL_FAILURE(start(Edit(MergeModelInfo(),
               "<Param datatype=\"boolean\" vr=\"1\" name=\"animation\" description=\"RTA:ANIMATION\" value=\"false\"/>",
               "<Param datatype=\"boolean\" vr=\"0\" name=\"lights\" description=\"\" value=\"true\"/>")));
    ASSERT_EQ(c_->booleans[0].value->boolean, 1u);
    // With no RTA:ANIMATION parameter declared, animation counts as off though slot 0 holds true.
    // So the display step below, with every other condition met, leaves DISPLAY unset.
    EXPECT_FALSE(AnimationParameterOn(c_));
    testmaster::setEnv("DISPLAY", nullptr);
    g_settings.communication_mode = 3;
    fs::create_directories(dir());
    run(kLib);
    EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
    EXPECT_EQ(g_setLocally.env_display_set_locally, 0u);
}

}  // namespace
