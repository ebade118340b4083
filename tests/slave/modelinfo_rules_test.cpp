// modelInfo.xml read with the XML reader's own rules: a file:// value keeps
// its ampersands, the Latin-1 names give single bytes, and the rules'
// rejections reach the reader's messages with the document's line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "slave_fixture.h"
#include "slave_state.h"
#include "test_master.h"

using namespace slavetest;
using testmaster::CaptureFd;
using testmaster::Master;

namespace {

// Builds a file URI from the tree's resources folder and instantiates co-simulation under kGuid
// with both flags false; a rejected read returns null.
FmuInstance* Instantiate(Master& m, const FmuTree& tree) {
    std::string location = testmaster::fileUri(tree.resources());
    return static_cast<FmuInstance*>(fmi_instantiate("car", fmi2CoSimulation, kGuid, location.c_str(),
                                                     m.callbacks(), fmi2False, fmi2False));
}

// This must match the fixture's text exactly, because each test passes it to Edit to swap the
// whole row for its own version of the string parameter at value reference 1.
const char kRoadParam[] =
    "<Param datatype=\"string\" vr=\"1\" name=\"road\" description=\"PROPERTY_FILE:.demo_car.road\" "
    "value=\"flat.rdf\"/>";

int lineOf(const std::string& doc, const std::string& text) {
    std::size_t at = doc.find(text);
    EXPECT_NE(at, std::string::npos);
    int line = 1;
    for (std::size_t i = 0; i < at && i < doc.size(); ++i) line += doc[i] == '\n';
    return line;
}

TEST(SlaveModelInfoRules, FileUrlAmpersandsAndLatin1NamesReachTheSlotsByteForByte) {
    std::string doc = Edit(ValidModelInfo(), kRoadParam,
                           "<Param datatype=\"string\" vr=\"1\" name=\"Stra&szlig;e\" "
                           "description=\"PROPERTY_FILE:.demo_car.road &eacute;t&eacute; &amp; hiver\" "
                           "value=\"file:///srv/roads/m&ouml;b.rdf?lane=2&speed=80&amp;x\"/>");
    Master m;
    FmuTree tree(doc);
    FmuInstance* c = Instantiate(m, tree);
    ASSERT_NE(c, nullptr) << m.allLogs();
    // The name's entity becomes a single Latin-1 byte, not a multi-byte sequence.
    EXPECT_EQ(std::string(c->strings[1].name), "Stra\xDF" "e");
    EXPECT_EQ(std::string(c->strings[1].description), "PROPERTY_FILE:.demo_car.road \xE9t\xE9 & hiver");
    EXPECT_EQ(std::string(c->strings[1].value->string), "file:///srv/roads/m&ouml;b.rdf?lane=2&speed=80&amp;x")
        << "after file:// every later reference of the run stays as written";
    fmi_free_instance(c);
}

TEST(SlaveModelInfoRules, RejectionsOfTheRulesAreReportedWithTheDocumentsLine) {
    const struct {
        const char* name;
        const char* value;
        const char* text;
    } cases[] = {
        {"blank before the ampersand", "file:///srv/a b?x=1&y=2", "not well-formed"},
        {"ampersand without file://", "flat.rdf?x=1&y=2", "not well-formed"},
        {"name outside the table", "&EACUTE;", "undefined entity"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string param = std::string(kRoadParam);
        // Keeps the row up to the opening quote of its value, puts the case's raw text there and
        // closes the tag, so the value holds the case text unescaped.
        std::string edited = param.substr(0, param.find("flat.rdf")) + k.value + "\"/>";
        std::string doc = Edit(ValidModelInfo(), kRoadParam, edited);
        // The expected report gives the document line of the edited row, found after the edit.
        int line = lineOf(doc, edited);
        Master m;
        FmuTree tree(doc);
        // Standard error is captured only around instantiation, so it holds the reader's output
        // alone.
        CaptureFd err(2);
        FmuInstance* c = Instantiate(m, tree);
        std::string errText = err.finish();
        EXPECT_EQ(c, nullptr);
        std::string report =
            "Error in parsing modelInfo.xml at line " + std::to_string(line) + ". Error string is: " + k.text;
        // A rule rejection yields two logger entries, the parser's line report and then the
        // generic read failure; standard error shows both, each prefixed with ERROR.
        ASSERT_EQ(m.logs().size(), 2u) << m.allLogs();
        EXPECT_EQ(m.logs()[0].text, report);
        EXPECT_EQ(m.logs()[1].text, "Error reading model Info xml");
        EXPECT_EQ(errText, "ERROR: " + report + "\nERROR: Error reading model Info xml. \n");
    }
}

}  // namespace
