// Outside input that must not reach a command script as it stands: texts that
// would break a quoted script text, choices the description does not list,
// model names and command files of unusual shape.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "fmu2_modelInfo.h"
#include "fmu_batch.h"
#include "test_master.h"

using namespace batchtest;

namespace {

// One outside input and its expected outcome: the options the scene is built from, the change
// applied after shipping, WriteScript's expected return, and the lines the script must and must
// not hold.
struct InputCase {
    const char* name;
    ModelOptions options;
    std::function<void(Scene&)> change;
    // Expected return of WriteScript; a nonzero value means only the script's absence is checked.
    int result;
    std::vector<std::string> present;  // lines the script holds
    std::vector<std::string> absent;   // texts no line of the script holds
    // Compared whole and in order with Warnings(scene.master()), so an empty vector means no
    // warning at all.
    std::vector<std::string> warnings;
};

// Lets gtest print a case by its name instead of dumping its members, one of which is a
// std::function.
void PrintTo(const InputCase& k, std::ostream* os) { *os << k.name; }

// Options whose event choices come from the given description, so a case can pick a listed value
// such as 12.
ModelOptions EventChoices(const char* description) {
    ModelOptions o;
    o.eventDescription = description;
    return o;
}

ModelOptions NoAnimationParameter() {
    ModelOptions o;
    o.declareAnimation = false;
    return o;
}

ModelOptions ModelNamed(const char* id) {
    ModelOptions o;
    o.modelIdentifier = id;
    return o;
}

// Builds the warning for a refused value; Invalid("String", "road_name") gives: Invalid String
// parameter "road_name" encountered. Value would not be modified.
std::string Invalid(const char* type, const char* name) {
    return std::string("Invalid ") + type + " parameter \"" + name +
           "\" encountered. Value would not be modified.";
}

std::vector<InputCase> Cases() {
    return {
        {"quote_in_string", ModelOptions(),
         [](Scene& s) { s.setString(S_PARAMETER, "a\" exit \"b"); }, 0,
         {"            road_data_file = \"road.rdf\" &"}, {"road_name", "exit"},
         {Invalid("String", "road_name")}},
        {"line_feed_in_string", ModelOptions(),
         [](Scene& s) { s.setString(S_PROPERTY_FRONT, "front.tir\nsystem rm"); }, 0, {},
         {"front.tir", "system rm", "index = 1"}, {Invalid("String", "tire.front.file")}},
        {"carriage_return_in_road_file", ModelOptions(),
         [](Scene& s) {
             // The refused file name leaves the script testing and using an empty road file name,
             // while the warning names road_file.
             s.setString(S_ROAD_FILE, "road.rdf\rreturn");
             s.setReal(R_PARAMETER, 1.0);
         },
         0, {"      if cond = (file_exists(\"\"))", "            road_data_file = \"\" &"},
         {"road.rdf"}, {Invalid("String", "road_file")}},
        {"road_file_undeclared",
         [] {
             // With no road file declared, the script still tests file_exists on an empty name,
             // but no warning is given.
             ModelOptions o;
             o.declareRoadFile = false;
             return o;
         }(),
         [](Scene& s) { s.setReal(R_PARAMETER, 1.0); }, 0,
         {"      if cond = (file_exists(\"\"))"}, {}, {}},
        {"choice_missing", ModelOptions(), [](Scene& s) { s.setInteger(I_EVENT, 5); }, 0,
         {"if cond = (ASSEMBLY_CLASS_EXISTS(\"full_vehicle\"))"},
         {"if condition=(!db_exists", "evtName", "instance event"}, {Invalid("Integer", "event_pick")}},
        {"variant_choice_missing", ModelOptions(), [](Scene& s) { s.setInteger(I_VARIANT, 7); }, 0,
         {}, {"\"variant\""}, {Invalid("Integer", "variant_pick")}},
        {"choice_value_12", EventChoices("EVENT:1=.m.one.x,12=.m.twelve.y"),
         [](Scene& s) { s.setInteger(I_EVENT, 12); }, 0,
         {"if condition=(!db_exists('.m.twelve.y'))",
          "var set var=.controls.pyexe integer = (eval(run_python_code(\"evtSetName = "
          "'twelve.esf'\")))",
          "brenn analysis instance event execute instance_name = .m.twelve.y analysis_mode = "
          "files_only"},
         {".m.one.x"}, {}},
        {"choice_digits_inside_set1", EventChoices("EVENT:0=.m.set1.a,1=.m.set1.b"),
         [](Scene& s) { s.setInteger(I_EVENT, 1); }, 0,
         {"if condition=(!db_exists('.m.set1.b'))"}, {".m.set1.a"}, {}},
        {"model_without_underscore", ModelNamed("democar"),
         [](Scene& s) {
             // The command file names democar_events.xml, and the model name has no underscore;
             // the expected prefix is the whole name and the suffix is empty.
             s.write("democar.kcf", "string/1, string=democar_events.xml\n");
             s.setReal(R_PARAMETER, 1.0);
         },
         0, {"            output_prefix = \"democar\" &", "            output_suffix = \"\" &"}, {},
         {}},
        {"xml_before_string_key", ModelOptions(),
         [](Scene& s) {
             // The first line has legacy.xml before its "string=" key, and the second names
             // lane_events.xml after it; only lane_events.xml may reach the script.
             s.write("demo_car.kcf",
                     "string/1 legacy.xml string=\nstring/2, string=lane_events.xml, x=1\n");
             s.setReal(R_PARAMETER, 1.0);
         },
         0, {"   if cond = (file_exists(\"lane_events.xml\"))"}, {"legacy"}, {}},
        {"no_command_file", ModelOptions(),
         [](Scene& s) {
             // Without the command file, WriteScript returns -1 with the read-failure warning, and
             // no script may exist.
             std::filesystem::remove(s.dir() / "demo_car.kcf");
             s.setReal(R_PARAMETER, 1.0);
         },
         -1, {}, {}, {"Failed to read demo_car.kcf file to retrieve xml name."}},
        {"animation_undeclared", NoAnimationParameter(),
         [](Scene& s) { s.setBoolean(B_ANIMATION, true); }, 0,
         {"var set var = .controls.errflag int = "
          "(eval(rename_file(\"demo_car.kvd_ori\",\"demo_car.kvd\")))"},
         {"RTA", "rtanimation"}, {}},
    };
}

class ScriptInput : public ::testing::TestWithParam<InputCase> {};

// Each case is applied after Ship and before WriteScript, with the same options the scene was
// built from.
TEST_P(ScriptInput, NeverBreaksTheScript) {
    const InputCase& k = GetParam();
    Scene scene(k.options);
    // Stops here if the scene could not be instantiated, since every later step uses it.
    ASSERT_NE(scene.instance(), nullptr);
    scene.Ship();
    k.change(scene);
    int runNeeded = 0;
    std::string errText;
    int r = WriteScript(scene, k.options, &runNeeded, &errText);
    std::string script = scene.model() + "_fmu_param.cmd";
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(Warnings(scene.master()), k.warnings);
    // When writing fails, only the absence of the script is checked.
    if (r != 0) {
        EXPECT_FALSE(scene.exists(script)) << "no script when it cannot be written";
        return;
    }
    std::string text = scene.read(script);
    for (const std::string& line : k.present)
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
    for (const std::string& part : k.absent)
        EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    // Whatever the input, every line stays one line of the script.
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Tests are named by case name, so each name must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, ScriptInput, ::testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Model files are named from the model identifier and renamed and removed by
// the batch run: only a plain file name is taken.
class ModelIdentifier : public ::testing::TestWithParam<const char*> {};

// Writes modelInfo.xml with the given identifier and expects instantiation to fail: the first log
// must be fmi2Fatal, and the same text must appear on stderr with the "ERROR: " prefix.
TEST_P(ModelIdentifier, ThatIsNoPlainFileNameIsRefused) {
    testmaster::TempDir dir;
    ModelOptions o;
    o.modelIdentifier = GetParam();
    testmaster::writeFile(dir.path() / "m" / "resources" / "modelInfo.xml", ModelInfo(o));
    testmaster::Master m;
    std::string location = testmaster::fileUri(dir.path() / "m");
    // Everything written to file descriptor 2 is caught until finish() is called.
    testmaster::CaptureFd err(2);
    fmi2Component c = fmi_instantiate("car", fmi2CoSimulation, "{5b0e7a91-3c2d-4f10-9e57-0d1c2b3a4f60}",
                                      location.c_str(), m.callbacks(), fmi2False, fmi2False);
    std::string errText = err.finish();
    EXPECT_EQ(c, nullptr);
    std::string text = std::string("modelInfo.xml is invalid: modelIdentifier \"") + GetParam() +
                       "\" is not a plain file name. Verify if the file is corrupt.";
    // Asserted first so that logs()[0] is never read from an empty list.
    ASSERT_FALSE(m.logs().empty());
    EXPECT_EQ(m.logs()[0].text, text);
    EXPECT_EQ(m.logs()[0].status, fmi2Fatal);
    EXPECT_NE(errText.find("ERROR: " + text + "\n"), std::string::npos) << errText;
    // Frees only an instance that was created against expectation, so a failing case leaks
    // nothing.
    if (c) fmi_free_instance(c);
}

INSTANTIATE_TEST_SUITE_P(Names, ModelIdentifier,
                         ::testing::Values("../x", "a/b", "a\\b", "..", ".", ""),
                         [](const auto& p) {
                             // Every non-alphanumeric character becomes '_' and the index is
                             // appended, so "a/b" and "a\\b" become id_a_b1 and id_a_b2, ".." and
                             // "." become id___3 and id__4, and "" becomes id_5.
                             std::string n;
                             for (const char* ch = p.param; *ch; ++ch)
                                 n += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
                             return "id_" + n + std::to_string(p.index);
                         });

}  // namespace
