// Reading modelInfo.xml at instantiation: what lands in the model information
// and the slots, and every rejection with its exact messages.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "slave_fixture.h"
#include "slot_table.h"
#include "slave_state.h"
#include "test_master.h"

using namespace slavetest;
using testmaster::Allocations;
using testmaster::CaptureFd;
using testmaster::Master;

namespace {

// Setting guid lets a case force a GUID mismatch, and loggingOn enables the INFO message checked
// for the environment's communication scale.
FmuInstance* Instantiate(Master& m, const FmuTree& tree, const char* guid = kGuid,
                         fmi2Boolean loggingOn = fmi2False) {
    std::string location = testmaster::fileUri(tree.resources());
    return static_cast<FmuInstance*>(fmi_instantiate("car", fmi2CoSimulation, guid, location.c_str(),
                                                     m.callbacks(), fmi2False, loggingOn));
}

TEST(SlaveModelInfo, ValidDocumentFillsModelInformationAndSlots) {
    // Taken before anything is read; after fmi_free_instance the live count must return to this
    // value, so every allocation made by the read has been freed.
    std::size_t before = Allocations::live();
    Master m;
    FmuTree tree(ValidModelInfo());
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr) << m.allLogs();
    // A valid read with logging off reaches the logger with nothing at all.
    EXPECT_TRUE(m.logs().empty()) << m.allLogs();

    EXPECT_STREQ(Data.fmiVersion, "2.0");
    EXPECT_STREQ(Data.modelIdentifier, "demo_car");
    EXPECT_EQ(Data.productType, 1);
    ASSERT_EQ(Data.numInputs, 2);
    EXPECT_EQ(Data.inputIds[1], 12);
    EXPECT_EQ(Data.inputVrs[1], 1);
    EXPECT_STREQ(Data.inputNames[0], "steer");
    ASSERT_EQ(Data.numOutputs, 1);
    EXPECT_EQ(Data.outputVrs[0], 2);
    EXPECT_STREQ(Data.outputNames[0], "speed");
    EXPECT_EQ(Data.pInputId, 3);
    EXPECT_EQ(Data.pOutputId, 4);
    EXPECT_EQ(Data.userExe, nullptr);
    EXPECT_STREQ(Data.exportDirLinux, "/opt/kovra/2022.4");
    EXPECT_STREQ(Data.appDir, "/srv/kovra/app");
    EXPECT_EQ(Data.initCommandCount, 1);
    EXPECT_STREQ(Data.initCommands, "integrator/error=1e-4");
    EXPECT_STREQ(Data.assemblyName, "demo_car_asy");
    EXPECT_STREQ(Data.assemblyVariant, "base");
    EXPECT_STREQ(Data.eventSetFile, "lane_change.xml");
    EXPECT_EQ(Data.realCount, 4);
    EXPECT_EQ(Data.integerCount, 8);
    EXPECT_EQ(Data.booleanCount, 6);
    EXPECT_EQ(Data.stringCount, 2);
    EXPECT_EQ(Data.rtaCount, 1);
    // One expected first model-parameter value reference per entry of Data.firstModelParamVr, in
    // that array's order.
    const int firstModelParams[] = {3, 6, 4, 1};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(Data.firstModelParamVr[t], firstModelParams[t]) << t;

    // Reals are read as doubles: 0.1 stays 0.1.
    EXPECT_EQ(c->reals[3].value->real, 0.1);
    // declared is 1 only for slots that a Param row of the document names.
    EXPECT_EQ(c->reals[3].declared, 1u);
    EXPECT_STREQ(c->reals[3].name, "mass");
    EXPECT_STREQ(c->reals[3].description, "PARAMETER_VARIABLE:.demo_car.mass");
    EXPECT_EQ(c->integers[6].value->integer, 3);
    EXPECT_EQ(c->booleans[0].value->boolean, 1u);
    // Only the exact text true reads as 1; every other boolean text reads as 0.
    EXPECT_EQ(c->booleans[4].value->boolean, 0u) << "only the text true is true";
    EXPECT_STREQ(c->strings[1].value->string, "flat.rdf");
    // Undeclared slots are reached by index: their values in the value tables.
    for (auto [type, vr] : {std::pair<int, int>{DT_REAL, 0}, {DT_INTEGER, 7}, {DT_BOOLEAN, 5}}) {
        const FmuVariable& s = SlotArray(c, type)[vr];
        EXPECT_EQ(s.declared, 0u);
        EXPECT_EQ(SlotValues(c, type)[vr].integer, 0);
        EXPECT_EQ(s.changed, 0u);
    }

    // The general parameters are copied out of their rows into g_settings while the document is
    // read.
    EXPECT_EQ(g_settings.fmu_output_rate, 2);
    EXPECT_EQ(g_settings.solver_selection, 2);
    EXPECT_EQ(g_settings.communication_mode, 1);
    EXPECT_EQ(g_settings.communication_scale, 1);
    EXPECT_EQ(g_settings.output_extrap_order, 1);
    EXPECT_EQ(g_settings.rt_animation, 1);
    EXPECT_STREQ(g_settings.kovra_hostname, "127.0.0.1:30001");
    // This compares pointers, not text: the general-parameter row must share the slot's string
    // storage, so a later set of the slot is seen through the row.
    EXPECT_EQ(Data.generalParams[GP_KOVRA_HOSTNAME].value.string, c->strings[0].value->string)
        << "the row points at the slot's own text";

    fmi_free_instance(c);
    // The read and the free together return every block they took, and no free hits a pointer the
    // counting allocator did not hand out.
    EXPECT_EQ(Allocations::live(), before);
    EXPECT_EQ(Allocations::badFrees(), 0u);
}

// One rejection case. The valid fixture is edited once, or twice when from2 is set, then
// instantiated with guid. Every listed report must appear in order as a logger entry, and standard
// error must equal stderrText exactly.
struct Rejection {
    const char* name;
    const char* from;  // fixture text replaced ...
    const char* to;    // ... by this
    const char* guid;
    std::vector<std::string> reports;  // logger texts, all fmi2Fatal "ERROR"
    std::string stderrText;
    // An empty from2 means no second edit; the test checks its first character.
    const char* from2 = "";  // a second edit
    const char* to2 = "";
};

// The generic read failure as standard error shows it: the logger text plus a period and a space
// before the newline.
const std::string kReadFailed = "ERROR: Error reading model Info xml. \n";

// Line numbers refer to the fixture after the edit. Version, GUID, export-directory and product
// rejections each report a single message with no generic failure. The %s%n case checks that the
// version text is passed on as data. The case named no ModelCounts and no Param comments out
// everything from ModelCounts to the end of the parameters, so no Param comes first.
std::vector<Rejection> Rejections() {
    return {
        {"mismatched tag", "</Parameters>", "</Parameter>", kGuid,
         {"Error in parsing modelInfo.xml at line 36. Error string is: mismatched tag",
          "Error reading model Info xml"},
         "ERROR: Error in parsing modelInfo.xml at line 36. Error string is: mismatched tag\n" +
             kReadFailed},
        {"version 2.0.0", "fmiVersion=\"2.0\"", "fmiVersion=\"2.0.0\"", kGuid,
         {"Unsupported FMU version 2.0.0 found in modelInfo.xml. Supported version is 2.0. Verify "
          "if the file is corrupt."},
         "ERROR: Unsupported FMU version 2.0.0 found in modelInfo.xml. Supported version is 2.0. "
         "Verify if the file is corrupt.\n"},
        {"no version", "fmiVersion=\"2.0\"", "", kGuid,
         {"Unsupported FMU version  found in modelInfo.xml. Supported version is 2.0. Verify if "
          "the file is corrupt."},
         "ERROR: Unsupported FMU version  found in modelInfo.xml. Supported version is 2.0. Verify "
         "if the file is corrupt.\n"},
        {"version text is data, not a format", "fmiVersion=\"2.0\"", "fmiVersion=\"%s%n\"", kGuid,
         {"Unsupported FMU version %s%n found in modelInfo.xml. Supported version is 2.0. Verify "
          "if the file is corrupt."},
         "ERROR: Unsupported FMU version %s%n found in modelInfo.xml. Supported version is 2.0. "
         "Verify if the file is corrupt.\n"},
        {"other GUID", "", "", "{00000000-0000-0000-0000-000000000000}",
         {"GUID in modelDescription is different than the one in model."},
         "ERROR: GUID in modelDescription is different than the one in model.\n"},
        {"two export directories", "windows_name=\"\"", "windows_name=\"C:\\kovra\"", kGuid,
         {"Export directory in modelInfo.xml is invalid. Verify if the file is corrupt."},
         "ERROR: Export directory in modelInfo.xml is invalid. Verify if the file is corrupt.\n"},
        {"unknown product", "Kovra Brenn 2022.4", "Other Tool", kGuid,
         {"Unknown FMU type found in modelInfo.xml. Verify if the file is corrupt."},
         "ERROR: Unknown FMU type found in modelInfo.xml. Verify if the file is corrupt.\n"},
        {"no ModelCounts",
         "<ModelCounts number=\"4\" value=\"4,8,6,2\" names=\"reals,integers,booleans,strings\"/>",
         "", kGuid,
         {"Error in parsing modelInfo.xml at line 20. Error string is: integer parameter "
          "\"output_rate\" comes before ModelCounts",
          "Error reading model Info xml"},
         "ERROR: Error in parsing modelInfo.xml at line 20. Error string is: integer parameter "
         "\"output_rate\" comes before ModelCounts\n" + kReadFailed},
        {"no ModelCounts and no Param", "<ModelCounts", "<!--ModelCounts", kGuid,
         {"modelInfo.xml is invalid: it has no ModelCounts element. Verify if the file is corrupt.",
          "Error reading model Info xml"},
         "ERROR: modelInfo.xml is invalid: it has no ModelCounts element. Verify if the file is "
         "corrupt.\n" + kReadFailed,
         "</Parameters>", "</Parameters>-->"},
        {"ModelCounts names missing", "names=\"reals,integers,booleans,strings\"",
         "names=\"reals,integers\"", kGuid,
         {"Error in parsing modelInfo.xml at line 17. Error string is: ModelCounts gives 4 counts "
          "but names only 2 of them",
          "Error reading model Info xml"},
         "ERROR: Error in parsing modelInfo.xml at line 17. Error string is: ModelCounts gives 4 "
         "counts but names only 2 of them\n" + kReadFailed},
        {"input without a name", "names=\"steer,throttle\"", "names=\"steer\"", kGuid,
         {"Error in parsing modelInfo.xml at line 13. Error string is: Inputs number is 2 but its "
          "names list holds 1",
          "Error reading model Info xml"},
         "ERROR: Error in parsing modelInfo.xml at line 13. Error string is: Inputs number is 2 "
         "but its names list holds 1\n" + kReadFailed},
        {"names read before the number", "<Inputs number=\"2\" id=\"11,12\" vr=\"0,1\" names=\"steer,throttle\"/>",
         "<Inputs names=\"steer,throttle\" number=\"2\" id=\"11,12\" vr=\"0,1\"/>", kGuid,
         {"modelInfo.xml is invalid: Inputs item 1 has no name. Verify if the file is corrupt.",
          "Error reading model Info xml"},
         "ERROR: modelInfo.xml is invalid: Inputs item 1 has no name. Verify if the file is "
         "corrupt.\n" + kReadFailed},
        {"output beyond the reals", "id=\"21\" vr=\"2\"", "id=\"21\" vr=\"4\"", kGuid,
         {"modelInfo.xml is invalid: Outputs item \"speed\" has value reference 4 outside the 4 "
          "real variables. Verify if the file is corrupt.",
          "Error reading model Info xml"},
         "ERROR: modelInfo.xml is invalid: Outputs item \"speed\" has value reference 4 outside "
         "the 4 real variables. Verify if the file is corrupt.\n" + kReadFailed},
        {"negative input reference", "vr=\"0,1\"", "vr=\"0,-1\"", kGuid,
         {"modelInfo.xml is invalid: Inputs item \"throttle\" has value reference -1 outside the 4 "
          "real variables. Verify if the file is corrupt.",
          "Error reading model Info xml"},
         "ERROR: modelInfo.xml is invalid: Inputs item \"throttle\" has value reference -1 outside "
         "the 4 real variables. Verify if the file is corrupt.\n" + kReadFailed},
        {"parameter beyond its slots", "vr=\"6\" name=\"gear\"", "vr=\"8\" name=\"gear\"", kGuid,
         {"Error in parsing modelInfo.xml at line 32. Error string is: value reference 8 of "
          "integer parameter \"gear\" is outside the 8 integer variables",
          "Error reading model Info xml"},
         "ERROR: Error in parsing modelInfo.xml at line 32. Error string is: value reference 8 of "
         "integer parameter \"gear\" is outside the 8 integer variables\n" + kReadFailed},
        {"general parameter of the wrong type",
         "datatype=\"integer\" vr=\"3\" name=\"communication_scale\"",
         "datatype=\"real\" vr=\"3\" name=\"communication_scale\"", kGuid,
         {"Error in parsing modelInfo.xml at line 23. Error string is: general parameter "
          "\"communication_scale\" has datatype \"real\" where \"integer\" is expected",
          "Error reading model Info xml"},
         "ERROR: Error in parsing modelInfo.xml at line 23. Error string is: general parameter "
         "\"communication_scale\" has datatype \"real\" where \"integer\" is expected\n" +
             kReadFailed},
        {"negative count", "value=\"4,8,6,2\"", "value=\"4,-8,6,2\"", kGuid,
         {"Error in parsing modelInfo.xml at line 17. Error string is: ModelCounts gives a "
          "negative count -8 for integers",
          "Error reading model Info xml"},
         "ERROR: Error in parsing modelInfo.xml at line 17. Error string is: ModelCounts gives a "
         "negative count -8 for integers\n" + kReadFailed},
    };
}

TEST(SlaveModelInfo, RejectionsReportExactlyAndLeaveNothing) {
    for (const Rejection& r : Rejections()) {
        SCOPED_TRACE(r.name);
        std::string doc = ValidModelInfo();
        // An empty from leaves the fixture unchanged; the GUID case relies on this and differs
        // only in the guid it passes.
        if (r.from[0]) doc = Edit(doc, r.from, r.to);
        if (r.from2[0]) doc = Edit(doc, r.from2, r.to2);
        // Taken per case before the master and tree exist, so each rejection must free all it
        // allocated before returning null.
        std::size_t before = Allocations::live();
        Master m;
        FmuTree tree(doc);
        CaptureFd err(2);
        FmuInstance* c = Instantiate(m, tree, r.guid);
        std::string errText = err.finish();
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(Allocations::live(), before);
        EXPECT_EQ(Allocations::badFrees(), 0u);
        // An ASSERT here keeps the indexing below within both vectors.
        ASSERT_EQ(m.logs().size(), r.reports.size()) << m.allLogs();
        for (std::size_t i = 0; i < r.reports.size(); ++i) {
            EXPECT_EQ(m.logs()[i].text, r.reports[i]);
            // Every rejection report carries fmi2Fatal, the ERROR category, the instance name car
            // and the master's own environment pointer.
            EXPECT_EQ(m.logs()[i].status, fmi2Fatal);
            EXPECT_EQ(m.logs()[i].category, "ERROR");
            EXPECT_EQ(m.logs()[i].instance, "car");
            EXPECT_EQ(m.logs()[i].env, &m);
        }
        EXPECT_EQ(errText, r.stderrText);
    }
}

TEST(SlaveModelInfo, MissingFileIsReportedWithLineZero) {
    Master m;
    FmuTree tree(ValidModelInfo());
    std::filesystem::remove(tree.resources() / "modelInfo.xml");
    CaptureFd err(2);
    EXPECT_EQ(Instantiate(m, tree), nullptr);
    EXPECT_EQ(err.finish(),
              "ERROR: Error in parsing modelInfo.xml at line 0. Error string is: file not opened "
              "properly\n" + kReadFailed);
    ASSERT_EQ(m.logs().size(), 2u);
    EXPECT_EQ(m.logs()[0].text,
              "Error in parsing modelInfo.xml at line 0. Error string is: file not opened properly");
}

// Empty list entries are skipped and missing ones read as 0, so ids 1,,2 give 1, 2, 0. The names
// a, b,,c give a, " b" and c, keeping the space. The text that names two products takes the
// product of the first search. An empty ModelParams comes before an unrelated element. Row names
// that only contain output_rate or animation still fill those rows, as the expectations show.
TEST(SlaveModelInfo, ListsProductsAndSectionsFollowTheirRules) {
    std::string doc = ValidModelInfo();
    doc = Edit(doc, "<Inputs number=\"2\" id=\"11,12\" vr=\"0,1\" names=\"steer,throttle\"/>",
               "<Inputs number=\"3\" id=\"1,,2\" vr=\",0,1,3,\" names=\"a, b,,c\"/>");
    doc = Edit(doc, "Kovra Brenn 2022.4", "Kovra Plenk and Kovra Brenn");
    doc = Edit(doc, "<ModelParams>", "<ModelParams/><ModelParamsOld>");
    doc = Edit(doc, "</ModelParams>", "</ModelParamsOld>");
    doc = Edit(doc, "name=\"output_rate\"", "name=\"output_rate_fast\"");
    doc = Edit(doc, "name=\"animation\"", "name=\"my_animation_switch\"");
    doc = Edit(doc, "<UserExe name=\"\"/>", "<UserExe name=\"/opt/solver/bin/kovra_solver\"/>");
    Master m;
    FmuTree tree(doc);
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr) << m.allLogs();
    EXPECT_EQ(Data.productType, 1) << "the first search wins";
    ASSERT_EQ(Data.numInputs, 3);
    EXPECT_EQ(Data.inputIds[0], 1);
    EXPECT_EQ(Data.inputIds[1], 2);
    EXPECT_EQ(Data.inputIds[2], 0);
    EXPECT_EQ(Data.inputVrs[2], 3);
    EXPECT_STREQ(Data.inputNames[1], " b");
    EXPECT_STREQ(Data.inputNames[2], "c");
    EXPECT_STREQ(Data.userExe, "/opt/solver/bin/kovra_solver");
    // An empty ModelParams element sets every first reference to -1; when there is no element at
    // all the next test expects 0.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(Data.firstModelParamVr[t], -1) << "an empty ModelParams";
    EXPECT_EQ(Data.generalParams[GP_OUTPUT_RATE].vr, 0);
    EXPECT_EQ(Data.generalParams[GP_OUTPUT_RATE].value.integer, 2);
    EXPECT_EQ(Data.generalParams[GP_ANIMATION].declared, 1u);
    EXPECT_EQ(Data.generalParams[GP_ANIMATION].vr, 1);
    fmi_free_instance(c);
}

TEST(SlaveModelInfo, WithoutModelParamsAllFirstReferencesAreZero) {
    // Wrapping the section in a comment removes ModelParams from the document entirely.
    std::string doc = Edit(ValidModelInfo(), "<ModelParams>", "<!--");
    doc = Edit(doc, "</ModelParams>", "-->");
    Master m;
    FmuTree tree(doc);
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr) << m.allLogs();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(Data.firstModelParamVr[t], 0);
    fmi_free_instance(c);
}

TEST(SlaveModelInfo, RtaCountCountsTheLastGeneralParamsOnly) {
    // Adds an earlier GeneralParams section with two RTA rows; the count of 1 shows that only the
    // last section's rows are counted.
    std::string doc = Edit(ValidModelInfo(), "<GeneralParams>",
                           "<GeneralParams><Param datatype=\"boolean\" vr=\"2\" name=\"x\" "
                           "description=\"RTA:A\" value=\"true\"/><Param datatype=\"boolean\" "
                           "vr=\"3\" name=\"y\" description=\"RTA:B\" value=\"true\"/></GeneralParams>"
                           "<GeneralParams>");
    Master m;
    FmuTree tree(doc);
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr) << m.allLogs();
    EXPECT_EQ(Data.rtaCount, 1);
    fmi_free_instance(c);
}

TEST(SlaveModelInfo, UndeclaredGeneralParametersKeepDefaultsAndAliasNoSlot) {
    std::string doc = ValidModelInfo();
    // doc.size() grows with each edit, so every renamed row gets a distinct name and none matches
    // a general parameter.
    for (const char* row : {"output_rate", "solver_selection", "communication_mode",
                            "communication_scale", "kovra_hostname", "animation"}) {
        std::string from = std::string("name=\"") + row + "\"";
        doc = Edit(doc, from, "name=\"unrelated_" + std::to_string(doc.size()) + "\"");
    }
    // The environment value sets the scale even though no communication_scale row exists; the
    // other settings keep their defaults of 1, 1, 1, an empty host and 0.
    testmaster::setEnv("KOVRA_FMU_COMMUNICATION_SCALE", "4");
    Master m;
    FmuTree tree(doc);
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr) << m.allLogs();
    EXPECT_EQ(g_settings.fmu_output_rate, 1);
    EXPECT_EQ(g_settings.solver_selection, 1);
    EXPECT_EQ(g_settings.communication_mode, 1);
    EXPECT_EQ(g_settings.communication_scale, 4);
    EXPECT_STREQ(g_settings.kovra_hostname, "");
    EXPECT_EQ(g_settings.rt_animation, 0);
    // Slot 0 of the integers is another parameter: the scale must not land there.
    EXPECT_EQ(c->integers[0].value->integer, 2);
    fmi_free_instance(c);
}

TEST(SlaveModelInfo, CommunicationScaleFromTheEnvironment) {
    const struct {
        const char* value;
        int scale;
    } cases[] = {{"4", 4}, {"", 0}, {"  +7x", 7}, {"-3", -3}};
    for (const auto& k : cases) {
#ifdef _WIN32
        if (!k.value[0]) continue;  // the Windows environment holds no empty values
#endif
        SCOPED_TRACE(k.value);
        testmaster::setEnv("KOVRA_FMU_COMMUNICATION_SCALE", k.value);
        Master m;
        FmuTree tree(ValidModelInfo());
        // With logging on, reading the environment value produces exactly one fmi2OK INFO entry
        // giving the value taken.
        FmuInstance* c = Instantiate(m, tree, kGuid, fmi2True);
        ASSERT_NE(c, nullptr) << m.allLogs();
        EXPECT_EQ(g_settings.communication_scale, k.scale);
        // The value also lands in integer slot 3, where the fixture declares communication_scale.
        EXPECT_EQ(c->integers[3].value->integer, k.scale);
        ASSERT_EQ(m.logs().size(), 1u);
        EXPECT_EQ(m.logs()[0].status, fmi2OK);
        EXPECT_EQ(m.logs()[0].category, "INFO");
        EXPECT_EQ(m.logs()[0].text,
                  "KOVRA_FMU_COMMUNICATION_SCALE setting to " + std::to_string(k.scale) + ".");
        fmi_free_instance(c);
    }
    // Without logging the value is taken silently.
    testmaster::setEnv("KOVRA_FMU_COMMUNICATION_SCALE", "3");
    Master m;
    FmuTree tree(ValidModelInfo());
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(m.logs().empty());
    fmi_free_instance(c);
}

TEST(SlaveModelInfo, FileOfExactlyOnePieceEndsWithAnEmptyPiece) {
    std::string doc = ValidModelInfo();
    // The comment adds 8 characters plus the x's, and the edit drops the final newline, so the
    // size grows by n + 7. With n = 32768 - size - 7 the document is exactly 32768 bytes.
    std::string pad = "<!--" + std::string(32768 - doc.size() - 7, 'x') + "-->\n";
    doc = Edit(doc, "</ModelInfo>\n", pad + "</ModelInfo>");
    ASSERT_EQ(doc.size(), 32768u);
    Master m;
    FmuTree tree(doc);
    FmuInstance* c = Instantiate(m, tree);
    EXPECT_NE(c, nullptr) << m.allLogs();
    fmi_free_instance(c);
}

// A 3000-character name and a 3001-character export directory are each cut to 1023 characters
// instead of being rejected.
TEST(SlaveModelInfo, LongTextsAreCutToTheirFields) {
    std::string longName(3000, 'n');
    std::string doc = Edit(ValidModelInfo(), "name=\"mass\"", "name=\"" + longName + "\"");
    doc = Edit(doc, "linux_name=\"/opt/kovra/2022.4\"", "linux_name=\"/" + longName + "\"");
    Master m;
    FmuTree tree(doc);
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr) << m.allLogs();
    EXPECT_EQ(std::string(c->reals[3].name), longName.substr(0, 1023));
    EXPECT_EQ(std::string(Data.exportDirLinux).size(), 1023u);
    fmi_free_instance(c);
}

// One read of a document by a fresh master, whose memory balances at the end.
struct OneRead {
    // before is declared first, so its count is taken before m and tree are built. The destructor
    // checks run before the members are destroyed, so each test must free its instance itself.
    explicit OneRead(const std::string& doc) : tree(doc) {}
    ~OneRead() {
        EXPECT_EQ(Allocations::live(), before);
        EXPECT_EQ(Allocations::badFrees(), 0u);
    }
    std::size_t before = Allocations::live();
    Master m;
    FmuTree tree;
};

// A ModelCounts after the parameters re-declares the slot arrays: what the
// parameters put into the slots, and the general-parameter rows that point
// at them, must survive the move.
TEST(SlaveModelInfo, RepeatedModelCountsKeepsTheParametersReadBefore) {
    testmaster::setEnv("KOVRA_FMU_COMMUNICATION_SCALE", "4");
    // The second ModelCounts comes after every Param and raises the counts to 6 reals and 3
    // strings; the slots are moved into larger arrays.
    OneRead r(Edit(ValidModelInfo(), "</Parameters>",
                   "</Parameters>\n  <ModelCounts number=\"4\" value=\"6,8,6,3\" "
                   "names=\"reals,integers,booleans,strings\"/>"));
    FmuInstance* c = Instantiate(r.m, r.tree);
    ASSERT_NE(c, nullptr) << r.m.allLogs();
    EXPECT_EQ(Data.realCount, 6);
    EXPECT_EQ(Data.stringCount, 3);
    EXPECT_EQ(c->reals[3].declared, 1u);
    EXPECT_EQ(c->reals[3].value->real, 0.1);
    EXPECT_STREQ(c->reals[3].name, "mass");
    EXPECT_EQ(c->integers[6].value->integer, 3);
    // The environment scale of 4 goes into communication_scale's slot, integer 3, in the moved
    // array.
    EXPECT_EQ(c->integers[3].value->integer, 4) << "the scale lands in its own slot";
    EXPECT_STREQ(c->strings[1].value->string, "flat.rdf");
    // Slots added by the larger count are undeclared, and their string value is null.
    EXPECT_EQ(c->reals[5].declared, 0u);
    EXPECT_EQ(SlotValues(c, DT_STRING)[2].string, nullptr);
    EXPECT_EQ(Data.generalParams[GP_KOVRA_HOSTNAME].value.string, c->strings[0].value->string);
    EXPECT_STREQ(g_settings.kovra_hostname, "127.0.0.1:30001");
    EXPECT_EQ(g_settings.communication_scale, 4);
    // Value reference 5 exists only under the second count of 6 reals.
    const fmi2ValueReference last = 5;
    const fmi2Real v = 2.5;
    EXPECT_EQ(fmi_set_real(c, &last, 1, &v), fmi2OK) << "the new count applies";
    fmi_free_instance(c);
}

TEST(SlaveModelInfo, RepeatedModelCountsThatDropsADeclaredSlotIsRefused) {
    // With the scale in the environment the read writes into the slot of
    // communication_scale (integer 3), which the smaller count would drop.
    testmaster::setEnv("KOVRA_FMU_COMMUNICATION_SCALE", "4");
    // This ModelCounts names only integers, with 3, so integer slot 3 that the scale was written
    // to would be dropped; the read reports the line of the inserted element.
    OneRead r(Edit(ValidModelInfo(), "</Parameters>",
                   "</Parameters>\n  <ModelCounts number=\"1\" value=\"3\" names=\"integers\"/>"));
    CaptureFd err(2);
    FmuInstance* c = Instantiate(r.m, r.tree);
    std::string errText = err.finish();
    EXPECT_EQ(c, nullptr);
    const std::string text =
        "Error in parsing modelInfo.xml at line 37. Error string is: ModelCounts leaves integer "
        "parameter \"communication_scale\" at value reference 3 outside the 3 integer variables";
    ASSERT_EQ(r.m.logs().size(), 2u) << r.m.allLogs();
    EXPECT_EQ(r.m.logs()[0].text, text);
    EXPECT_EQ(r.m.logs()[0].status, fmi2Fatal);
    EXPECT_EQ(r.m.logs()[1].text, "Error reading model Info xml");
    EXPECT_EQ(errText, "ERROR: " + text + "\n" + kReadFailed);
}

// A string slot declared twice: the general-parameter row that held the
// first text follows the slot to its new one.
TEST(SlaveModelInfo, StringSlotDeclaredTwiceTakesItsRowAlong) {
    // A second Param at string reference 0 replaces the slot's name and value. The
    // general-parameter row must point at the new text, and g_settings must show it.
    OneRead r(Edit(ValidModelInfo(), "</ModelParams>",
                   "  <Param datatype=\"string\" vr=\"0\" name=\"host_again\" description=\"\" "
                   "value=\"10.0.0.7:30001\"/>\n    </ModelParams>"));
    FmuInstance* c = Instantiate(r.m, r.tree);
    ASSERT_NE(c, nullptr) << r.m.allLogs();
    EXPECT_STREQ(c->strings[0].value->string, "10.0.0.7:30001");
    EXPECT_STREQ(c->strings[0].name, "host_again");
    EXPECT_EQ(Data.generalParams[GP_KOVRA_HOSTNAME].value.string, c->strings[0].value->string);
    EXPECT_STREQ(g_settings.kovra_hostname, "10.0.0.7:30001");
    fmi_free_instance(c);
}

// The master's allocateMemory, refusing (and recording) any request above 1 MiB.
std::size_t g_largestRequest = 0;
void* AllocateAtMostOneMiB(std::size_t nobj, std::size_t size) {
    // A product that overflows is recorded as SIZE_MAX and so refused. For example, nobj
    // 2000000000 with size 8 is far above 1 MiB and returns null.
    std::size_t bytes = size != 0 && nobj > SIZE_MAX / size ? SIZE_MAX : nobj * size;
    if (bytes > g_largestRequest) g_largestRequest = bytes;
    return bytes > (1u << 20) ? nullptr : testmaster::countingAllocate(nobj, size);
}

// Each case claims a count far larger than its list holds, so the read must reject the count and
// the list before sizing any array by it.
TEST(SlaveModelInfo, CountsTheirListsContradictAreRefusedBeforeAnyAllocation) {
    const struct {
        const char* name;
        const char* from;
        const char* to;
        const char* error;
    } cases[] = {
        {"inputs", "<Inputs number=\"2\"", "<Inputs number=\"2000000000\"",
         "line 13. Error string is: Inputs number is 2000000000 but its names list holds 2"},
        {"outputs", "<Outputs number=\"1\" id=\"21\" vr=\"2\" names=\"speed\"",
         "<Outputs number=\"2000000000\" id=\"21\" vr=\"2\" names=\",speed,,\"",
         "line 15. Error string is: Outputs number is 2000000000 but its names list holds 1"},
        {"model counts", "<ModelCounts number=\"4\"", "<ModelCounts number=\"200000000\"",
         "line 17. Error string is: ModelCounts gives 200000000 counts but names only 4 of them"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        OneRead r(Edit(ValidModelInfo(), k.from, k.to));
        r.m.editCallbacks().allocateMemory = &AllocateAtMostOneMiB;
        g_largestRequest = 0;
        CaptureFd err(2);
        FmuInstance* c = Instantiate(r.m, r.tree);
        err.finish();
        EXPECT_EQ(c, nullptr);
        ASSERT_EQ(r.m.logs().size(), 2u) << r.m.allLogs();
        EXPECT_EQ(r.m.logs()[0].text, std::string("Error in parsing modelInfo.xml at ") + k.error);
        // Every request made stayed under 64 KiB, so no array was sized by the contradicted count.
        EXPECT_LT(g_largestRequest, 64u * 1024u) << "what the document holds is small";
    }
}

#ifndef _WIN32
// The master's allocateMemory for huge slot counts: a block above 1 MiB is a
// mapping whose pages past the first 64 KiB cannot be touched, so a reader
// that walks slots it never used crashes instead of costing gigabytes.
const std::size_t kUsablePart = 64u * 1024u;
// Maps each guarded block to its byte size so that FreeGuarded can unmap it whole.
std::map<void*, std::size_t> g_guarded;

// Blocks of 1 MiB or less go to the counting allocator. Larger ones are inaccessible reservations
// without swap backing, and only the first kUsablePart bytes are made readable and writable.
void* AllocateGuarded(std::size_t nobj, std::size_t size) {
    std::size_t bytes = nobj * size;
    if (bytes <= (1u << 20)) return testmaster::countingAllocate(nobj, size);
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // If the usable part cannot be opened, the test aborts instead of returning a block that
    // cannot be used.
    if (mprotect(p, kUsablePart, PROT_READ | PROT_WRITE) != 0) std::abort();
    g_guarded[p] = bytes;
    return p;
}

void FreeGuarded(void* p) {
    auto it = g_guarded.find(p);
    // Pointers not in g_guarded came from the counting allocator and are returned there.
    if (it == g_guarded.end()) return testmaster::countingFree(p);
    munmap(p, it->second);
    g_guarded.erase(it);
}

// A read of the document with huge slot counts by a master that guards them.
struct GuardedRead : OneRead {
    GuardedRead()
        : OneRead(Edit(ValidModelInfo(), "value=\"4,8,6,2\"",
                       "value=\"10000000,10000000,10000000,10000000\"")) {
        m.editCallbacks().allocateMemory = &AllocateGuarded;
        m.editCallbacks().freeMemory = &FreeGuarded;
    }
    // Every guarded block must be unmapped by the time the read is over.
    ~GuardedRead() { EXPECT_TRUE(g_guarded.empty()); }
};

TEST(SlaveModelInfo, FailedReadWithHugeSlotCountsTouchesOnlyTheSlotsInUse) {
    GuardedRead r;
    CaptureFd err(2);
    // A GUID other than kGuid rejects the read after the huge arrays exist, so the cleanup must
    // free them while touching only the slots in use.
    FmuInstance* c = Instantiate(r.m, r.tree, "{00000000-0000-0000-0000-000000000000}");
    err.finish();
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(r.m.logs().size(), 1u) << r.m.allLogs();
    EXPECT_EQ(r.m.logs()[0].text, "GUID in modelDescription is different than the one in model.");
}

TEST(SlaveModelInfo, HugeSlotCountsAreAllowedAndCostOnlyTheSlotsInUse) {
    GuardedRead r;
    FmuInstance* c = Instantiate(r.m, r.tree);
    ASSERT_NE(c, nullptr) << r.m.allLogs();
    // Per type: the slot records, their values and their texts.
    EXPECT_EQ(g_guarded.size(), 12u);
    EXPECT_EQ(Data.stringCount, 10000000);
    const fmi2ValueReference road = 1;
    fmi2String text = "hilly.rdf";
    // Setting and getting string reference 1 stays within the usable first 64 KiB of each guarded
    // block.
    EXPECT_EQ(fmi_set_string(c, &road, 1, &text), fmi2OK);
    fmi2String got = nullptr;
    EXPECT_EQ(fmi_get_string(c, &road, 1, &got), fmi2OK);
    EXPECT_STREQ(got, "hilly.rdf");
    fmi_free_instance(c);
}
#endif

}  // namespace
