// The command scripts of the parameter-setting run, byte for byte against the
// scripts beside this test, in the C locale and again under a comma-decimal
// locale.
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "comma_locale.h"
#include "fmu_batch.h"
#include "slave_state.h"
#include "test_master.h"

using namespace batchtest;

namespace {

// One golden script: the name selects scripts/<name>.cmd, and the warnings are expected both from
// the master and on the error text, in order.
struct GoldenCase {
    const char* name;  // also the script's file name below scripts/
    ModelOptions options;
    std::function<void(Scene&)> change;
    // Expected value WriteScript stores through its runNeeded pointer.
    int runNeeded;
    std::vector<std::string> warnings;
};

// Sets one value of each tag kind; reals such as 12.625, -1234.5678 and 2.5e-7 would print with a
// comma under the comma locale if the writer used the process locale, and the golden file would
// then differ.
void ChangeEveryTag(Scene& s) {
    s.setReal(R_HARD_POINT_X, 0.1);
    s.setReal(R_PARAMETER, 12.625);
    s.setReal(R_PART, -1234.5678);
    s.setReal(R_UDE, 2.5e-7);
    s.setReal(R_NO_DOT, 2.75);
    s.setInteger(I_PARAMETER, 4);
    s.setInteger(I_UDE, -3);
    s.setInteger(I_PROPERTY, 2);
    s.setString(S_PARAMETER, "country road");
    s.setString(S_PROPERTY_FRONT, "mdids://tires/front.tir");
    s.setString(S_PART, "red");
    s.setString(S_UDE, "stiff");
}

ModelOptions Product(int product) {
    ModelOptions o;
    o.product = product;
    return o;
}

ModelOptions WithEventSet() {
    ModelOptions o;
    o.eventSetName = ".mdl.evts.lane";
    o.eventSetFile = "evts.esf";
    return o;
}

ModelOptions TwoEventSets() {
    ModelOptions o;
    o.miscIntDescription = "EVENT:0=.mdl.road.flat,1=.mdl.road.bumps";
    return o;
}

ModelOptions Animation(bool start) {
    ModelOptions o;
    o.animationStart = start;
    return o;
}

// The three warnings every_tag must give, in the order they are emitted.
const char kInvalidReal[] =
    "Invalid Real parameter \"misc.note_real\" encountered. Value would not be modified.";
const char kInvalidBoolean[] =
    "Invalid Boolean parameter \"abs\" encountered. Value would not be modified.";
const char kInvalidColor[] =
    "Invalid String parameter \"body.color\" encountered. Value would not be modified.";

std::vector<GoldenCase> Cases() {
    return {
        {"brenn_event_set", WithEventSet(), [](Scene& s) { s.setReal(R_PARAMETER, 12.625); }, 1,
         {}},
        {"event_block_esf_found", Product(1),
         [](Scene& s) {
             // With evts.esf present, the script takes the branch for a found event set file.
             s.write("evts.esf", "! event set\n");
             s.setInteger(I_EVENT, 1);
         },
         1, {}},
        {"event_block_esf_missing", Product(1), [](Scene& s) { s.setInteger(I_EVENT, 1); }, 1, {}},
        // Each block imports the set its own event names.
        {"event_blocks_of_two_sets", TwoEventSets(),
         [](Scene& s) {
             // Both event set files exist, and both an event and the untagged integer are picked,
             // so two event blocks are written.
             s.write("evts.esf", "! event set\n");
             s.write("road.esf", "! event set\n");
             s.setInteger(I_EVENT, 1);
             s.setInteger(I_NO_TAG, 1);
         },
         1, {}},
        {"assembly_variant_event_empty", Product(1), [](Scene& s) { s.setInteger(I_VARIANT, 1); },
         1, {}},
        {"assembly_variant_event_set", WithEventSet(),
         [](Scene& s) { s.setInteger(I_VARIANT, 1); }, 1, {}},
        {"every_tag", Product(1),
         [](Scene& s) {
             // Adds an untagged real and the abs boolean to every tag's change, which brings the
             // three refusal warnings.
             ChangeEveryTag(s);
             s.setReal(R_NO_TAG, 1.0);
             s.setBoolean(B_ABS, true);
         },
         1, {kInvalidReal, kInvalidBoolean, kInvalidColor}},
        {"property_file_ignore_list", Product(1),
         [](Scene& s) {
             s.setString(S_PROPERTY_FRONT, "front.tir");
             s.setString(S_PROPERTY_REAR, "rear.tir");
         },
         1, {}},
        {"animation_export_rt_animation_0", Animation(false),
         [](Scene& s) { s.setBoolean(B_ANIMATION, true); }, 0, {}},
        {"animation_export_rt_animation_1", Animation(true), [](Scene&) {}, 0, {}},
        {"restore", Product(1), [](Scene&) {}, 0, {}},
        {"gyrel", Product(2), [](Scene& s) { s.setReal(R_UDE, 0.5); }, 1, {}},
        {"plenk_regeneration", Product(0),
         [](Scene& s) {
             s.setReal(R_HARD_POINT_X, 0.1);
             s.setReal(R_HARD_POINT_Y, -2.5);
             // An extreme magnitude that must print identically in both locale runs.
             s.setReal(R_HARD_POINT_Z, 1e300);
             s.setReal(R_HARD_POINT_W, 7.0);
             s.setReal(R_PARAMETER, 12.625);
             s.setReal(R_PART, 800.0);
             s.setInteger(I_PARAMETER, 4);
             s.setString(S_PARAMETER, "country road");
         },
         1,
         {"Invalid Real parameter \"ground.hp_front.w_value\" encountered. Value would not be "
          "modified."}},
        {"plenk_restore", Product(0), [](Scene&) {}, 0, {}},
    };
}

// The script's bytes compared with the file beside this test; a differing
// script is kept in the build tree for a look.
void ExpectGolden(const std::string& name, const std::string& script) {
    // An empty read fails the check, whether the golden file is missing or empty.
    std::string golden = testmaster::readFile(std::string(KOVRA_GOLDEN_DIR) + "/" + name + ".cmd");
    EXPECT_FALSE(golden.empty()) << "no golden script " << name;
    if (script != golden) {
        // Only the written copy goes to KOVRA_ACTUAL_DIR; the golden file itself is never
        // rewritten here.
        testmaster::writeFile(std::string(KOVRA_ACTUAL_DIR) + "/" + name + ".cmd", script);
        ADD_FAILURE() << "script " << name << " differs from its golden file; the written one is in "
                      << KOVRA_ACTUAL_DIR;
    }
}

void PrintTo(const GoldenCase& k, std::ostream* os) { *os << k.name; }

class GoldenScript : public ::testing::TestWithParam<std::tuple<GoldenCase, bool>> {};

TEST_P(GoldenScript, IsWrittenByteForByte) {
    const GoldenCase& k = std::get<0>(GetParam());
    // The comma-locale run is skipped, not failed, when the platform cannot provide such a locale.
    if (std::get<1>(GetParam())) {
        std::string why;
        if (!UseCommaDecimalLocale(&why)) GTEST_SKIP() << why;
    }
    Scene scene(k.options);
    ASSERT_NE(scene.instance(), nullptr);
    scene.Ship();
    k.change(scene);
    int runNeeded = 0;
    std::string errText;
    int r = WriteScript(scene, k.options, &runNeeded, &errText);
    std::string script = scene.model() + "_fmu_param.cmd";
    // On failure all logs are printed, since no golden comparison is possible without a script.
    ASSERT_EQ(r, 0) << scene.master().allLogs();
    EXPECT_EQ(runNeeded, k.runNeeded);
    ExpectGolden(k.name, scene.read(script));
    EXPECT_EQ(Warnings(scene.master()), k.warnings);
    std::string twins;
    // Each warning is also expected on the error text followed by a line feed, so two warnings
    // give "w1\nw2\n" and none give "".
    for (const std::string& w : k.warnings) twins += w + "\n";
    EXPECT_EQ(errText, twins);
}

// Every case runs twice, in the C locale and in the comma locale; the second run's name gets a
// "_comma_locale" suffix.
INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_comma_locale" : "");
                         });

}  // namespace
