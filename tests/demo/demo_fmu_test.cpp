// demo_car.fmu: a standard FMI 2.0 co-simulation archive whose
// modelDescription.xml agrees with the modelInfo.xml it carries, and whose
// binary instantiates from the unpacked folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SAX.h"
#include "archive.h"
#include "fmi2FunctionTypes.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

using Attributes = std::map<std::string, std::string>;

// One parsed XML element, flattened into Tree::elements; the parent index is how the tests find an
// element's children, by scanning every element for that index.
struct Element {
    std::string name;
    Attributes atts;
    int parent;  // index of the enclosing element, -1 at the root
};

// Elements are kept in start-tag order, so the document root is always at index 0. `open` is a
// stack of indices of elements whose end tag has not come yet, and its top is the parent of the
// next start tag.
struct Tree {
    std::vector<Element> elements;
    std::vector<int> open;
};

// The parent is the top of `open`, or -1 when nothing is open, so the root gets -1. Attributes
// come as name/value pairs ending in a null pointer, and a repeated name overwrites the earlier
// value. The index pushed equals the vector's size before the push, so the root is 0 and its first
// child is 1 with parent 0.
void OnStart(void* data, const char* name, const char** atts) {
    auto* t = static_cast<Tree*>(data);
    Element e{name, {}, t->open.empty() ? -1 : t->open.back()};
    for (int i = 0; atts[i]; i += 2) e.atts[atts[i]] = atts[i + 1];
    t->open.push_back(static_cast<int>(t->elements.size()));
    t->elements.push_back(e);
}

// Pops the element that just closed, so the next sibling gets the same parent as this one.
void OnEnd(void* data, const char*) { static_cast<Tree*>(data)->open.pop_back(); }

// The whole file goes to a single Parse call. A parse failure is only an EXPECT, so whatever was
// read is still returned, and the later assertions report what is missing.
Tree Read(const fs::path& file) {
    Tree t;
    std::string text = testmaster::readFile(file);
    sax::SAX reader;
    reader.SetUserData(&t);
    reader.SetElementHandler(&OnStart, &OnEnd);
    EXPECT_TRUE(reader.Parse(text.data(), static_cast<int>(text.size()), 1)) << file;
    return t;
}

// Matches `name` at any depth, in document order. The pointers point into t.elements, so they are
// valid only while that Tree lives unchanged.
std::vector<const Element*> All(const Tree& t, const char* name) {
    std::vector<const Element*> out;
    for (const Element& e : t.elements)
        if (e.name == name) out.push_back(&e);
    return out;
}

// The lambda takes the byte as unsigned char, so tolower stays defined for bytes above 127. This
// lets boolean start values such as "True" and "true" compare equal.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Each test unpacks a fresh copy of the archive into its own temporary folder and parses both XML
// files. A fatal failure in SetUp means the test body does not run.
class DemoFmu : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(fmuimport::unpack_archive(DEMO_FMU, fmu().string(), reason)) << reason;
        description_ = Read(fmu() / "modelDescription.xml");
        info_ = Read(fmu() / "resources" / "modelInfo.xml");
    }
    // The unpacked FMU: a folder of the scenario's, so that the unpack's
    // record beside it goes with the scenario.
    std::filesystem::path fmu() const { return dir_.path() / "fmu"; }
    testmaster::TempDir dir_;
    Tree description_, info_;
};

TEST_F(DemoFmu, HoldsDescriptionBinaryAndResources) {
    EXPECT_TRUE(fs::is_regular_file(fmu() / "modelDescription.xml"));
#ifdef _WIN32
    EXPECT_TRUE(fs::is_regular_file(fmu() / "binaries" / DEMO_PLATFORM / "demo_car.dll"));
#else
    EXPECT_TRUE(fs::is_regular_file(fmu() / "binaries" / DEMO_PLATFORM / "demo_car.so"));
#endif
    EXPECT_TRUE(fs::is_regular_file(fmu() / "resources" / "modelInfo.xml"));
    EXPECT_TRUE(fs::is_regular_file(fmu() / "resources" / "demo_car.kvd"));
    // The assembly a parameter change opens ships beside the model file.
    auto assembly = All(info_, "AssemblyFile");
    // Exactly one AssemblyFile element is expected; its name attribute plus ".asy" is the file
    // that must exist in the resources.
    ASSERT_EQ(assembly.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(fmu() / "resources" / (assembly[0]->atts.at("name") + ".asy")))
        << assembly[0]->atts.at("name");
}

// Extrapolation needs a communication scale above 1: the shipped settings
// ask for none, so a run with them warns of nothing.
TEST_F(DemoFmu, ShippedSettingsAskForNoExtrapolationAtScaleOne) {
    // Param elements are read at any depth and keyed by name; a repeated name keeps its last
    // value.
    std::map<std::string, std::string> general;
    for (const Element* p : All(info_, "Param")) general[p->atts.at("name")] = p->atts.at("value");
    ASSERT_EQ(general.count("communication_scale"), 1u);
    ASSERT_EQ(general.count("output_extrapolation_order"), 1u);
    // The check applies only when the scale is literally "1"; any other shipped scale leaves the
    // order unchecked.
    if (general["communication_scale"] == "1") {
        EXPECT_EQ(general["output_extrapolation_order"], "0");
    }
}

TEST_F(DemoFmu, DescriptionIsAStandardCoSimulationOne) {
    auto root = All(description_, "fmiModelDescription");
    ASSERT_EQ(root.size(), 1u);
    // Parent -1 confirms this element is the document root, which puts it at index 0; the order
    // check below relies on that.
    EXPECT_EQ(root[0]->parent, -1);
    EXPECT_EQ(root[0]->atts.at("fmiVersion"), "2.0");
    auto info = All(info_, "fmiInformation");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(root[0]->atts.at("guid"), info[0]->atts.at("guid"));
    EXPECT_EQ(root[0]->atts.count("modelName"), 1u);
    auto cs = All(description_, "CoSimulation");
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0]->atts.at("modelIdentifier"), info[0]->atts.at("modelIdentifier"));
    // The model data of the slave is process-wide: a master must not make a second one.
    ASSERT_EQ(cs[0]->atts.count("canBeInstantiatedOnlyOncePerProcess"), 1u);
    EXPECT_EQ(cs[0]->atts.at("canBeInstantiatedOnlyOncePerProcess"), "true");
    EXPECT_TRUE(All(description_, "ModelExchange").empty());

    // The children of the root in the schema's order.
    const std::vector<std::string> order = {"CoSimulation", "UnitDefinitions", "TypeDefinitions",
                                            "LogCategories", "DefaultExperiment", "VendorAnnotations",
                                            "ModelVariables", "ModelStructure"};
    // `at` is the schema position of the last root child seen. Each child must sit at or after it,
    // so repeats are allowed. For example, ModelVariables (position 6) followed by TypeDefinitions
    // (position 2) fails.
    std::size_t at = 0;
    for (const Element& e : description_.elements) {
        // Parent 0 means a direct child of the root.
        if (e.parent != 0) continue;
        auto it = std::find(order.begin(), order.end(), e.name);
        ASSERT_NE(it, order.end()) << e.name;
        std::size_t pos = static_cast<std::size_t>(it - order.begin());
        EXPECT_GE(pos, at) << e.name << " out of order";
        at = pos;
    }

    // Each variable: a name, a value reference unique for its type, exactly
    // one type element; outputs and the unknowns of the structure agree.
    std::vector<int> variables;
    // ScalarVariable indices are collected in document order, which is the order that the Unknown
    // index attributes count in.
    for (int i = 0; i < static_cast<int>(description_.elements.size()); ++i)
        if (description_.elements[i].name == "ScalarVariable") variables.push_back(i);
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<int> outputs;
    for (std::size_t k = 0; k < variables.size(); ++k) {
        const Element& v = description_.elements[variables[k]];
        int types = 0;
        std::string type;
        // Counts every child of the variable, so a Real plus any second child gives 2 and fails.
        for (const Element& e : description_.elements)
            if (e.parent == variables[k]) {
                ++types;
                type = e.name;
            }
        EXPECT_EQ(types, 1) << v.atts.at("name");
        // The key is (type element, valueReference), so Real 2 and Integer 2 may both exist, but
        // two Real 2 variables fail.
        EXPECT_TRUE(seen.insert({type, v.atts.at("valueReference")}).second) << v.atts.at("name");
        // k + 1 because Unknown indices are 1-based: the third ScalarVariable is index 3.
        if (v.atts.count("causality") && v.atts.at("causality") == "output") outputs.push_back(static_cast<int>(k) + 1);
    }
    for (const char* group : {"Outputs", "InitialUnknowns"}) {
        auto g = All(description_, group);
        ASSERT_EQ(g.size(), 1u) << group;
        std::vector<int> indices;
        // An Unknown belongs to the group when its parent's address is the group element's.
        // Because whole vectors are compared, the order of the Unknowns must match the order of
        // the outputs too.
        for (const Element& e : description_.elements)
            if (e.name == "Unknown" && &description_.elements[e.parent] == g[0])
                indices.push_back(std::atoi(e.atts.at("index").c_str()));
        EXPECT_EQ(indices, outputs) << group;
    }
}

TEST_F(DemoFmu, VariablesAndStartValuesAreThoseOfModelInfo) {
    // If a variable had several children, the last one would win; the structure test above
    // requires exactly one.
    std::map<std::string, std::pair<std::string, std::string>> described;  // name: type, vr
    std::map<std::string, std::string> starts, causality;
    for (int i = 0; i < static_cast<int>(description_.elements.size()); ++i) {
        const Element& v = description_.elements[i];
        if (v.name != "ScalarVariable") continue;
        for (const Element& e : description_.elements)
            if (e.parent == i) {
                described[v.atts.at("name")] = {e.name, v.atts.at("valueReference")};
                if (e.atts.count("start")) starts[v.atts.at("name")] = e.atts.at("start");
            }
        // A missing causality attribute counts as "local", the FMI default.
        causality[v.atts.at("name")] = v.atts.count("causality") ? v.atts.at("causality") : "local";
    }
    const std::map<std::string, std::string> types = {
        {"real", "Real"}, {"integer", "Integer"}, {"boolean", "Boolean"}, {"string", "String"}};
    auto params = All(info_, "Param");
    ASSERT_FALSE(params.empty());
    for (const Element* p : params) {
        const std::string name = p->atts.at("name");
        SCOPED_TRACE(name);
        ASSERT_EQ(described.count(name), 1u);
        EXPECT_EQ(described[name].first, types.at(p->atts.at("datatype")));
        EXPECT_EQ(described[name].second, p->atts.at("vr"));
        EXPECT_EQ(causality[name], "parameter");
        const std::string& value = p->atts.at("value");
        // Reals are compared as numbers, so "0.1" and "1e-1" agree. Booleans are compared
        // case-insensitively and other types as exact text. A missing start reads as the empty
        // string.
        if (p->atts.at("datatype") == "real") EXPECT_DOUBLE_EQ(std::atof(starts[name].c_str()), std::atof(value.c_str()));
        else if (p->atts.at("datatype") == "boolean") EXPECT_EQ(Lower(starts[name]), Lower(value));
        else EXPECT_EQ(starts[name], value);
    }
    for (const char* group : {"Inputs", "Outputs"}) {
        auto g = All(info_, group);
        ASSERT_EQ(g.size(), 1u);
        // A trailing comma makes every item, the last one included, end in a comma; each pass cuts
        // up to the first comma. For example, "steer,throttle" becomes "steer,throttle,", which
        // yields "steer", then "throttle", then an empty string that ends the loop.
        std::string vrs = g[0]->atts.at("vr") + ",", names = g[0]->atts.at("names") + ",";
        while (!names.empty()) {
            std::string name = names.substr(0, names.find(',')), vr = vrs.substr(0, vrs.find(','));
            names.erase(0, names.find(',') + 1);
            vrs.erase(0, vrs.find(',') + 1);
            SCOPED_TRACE(name);
            ASSERT_EQ(described.count(name), 1u);
            // Each listed input or output must be a Real whose value reference is the entry at the
            // same list position.
            EXPECT_EQ(described[name], (std::pair<std::string, std::string>{"Real", vr}));
            EXPECT_EQ(causality[name], std::strcmp(group, "Inputs") == 0 ? "input" : "output");
        }
    }
    // The start-up settings a master may set before the run.
    for (const char* name : {"communication_mode", "communication_scale", "kovra_hostname"})
        EXPECT_EQ(causality[name], "parameter") << name;
}

// Loads the binary from the unpacked folder directly, with no fixture environment set.
TEST_F(DemoFmu, InstantiatesFromTheUnpackedFolder) {
#ifdef _WIN32
    testmaster::Library lib(fmu() / "binaries" / DEMO_PLATFORM / "demo_car.dll");
#else
    testmaster::Library lib(fmu() / "binaries" / DEMO_PLATFORM / "demo_car.so");
#endif
    ASSERT_TRUE(lib.loaded()) << lib.error();
    auto instantiate = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate");
    auto freeInstance = lib.function<fmi2FreeInstanceTYPE>("fmi2FreeInstance");
    auto setInteger = lib.function<fmi2SetIntegerTYPE>("fmi2SetInteger");
    auto setString = lib.function<fmi2SetStringTYPE>("fmi2SetString");
    // Only these four are called, so only they are asserted; the other entry points need only
    // resolve.
    ASSERT_TRUE(instantiate && freeInstance && setInteger && setString);
    for (const char* name : {"fmi2EnterInitializationMode", "fmi2ExitInitializationMode", "fmi2DoStep",
                             "fmi2Terminate"})
        EXPECT_NE(lib.symbol(name), nullptr) << name;
    testmaster::Master master;
    auto info = All(info_, "fmiInformation");
    // The arguments are instance name, co-simulation type, the GUID from modelInfo.xml, the
    // resources as a file URI, the master's callbacks, not visible and no logging.
    fmi2Component c = instantiate("demo", fmi2CoSimulation, info[0]->atts.at("guid").c_str(),
                                  testmaster::fileUri(fmu() / "resources").c_str(), master.callbacks(),
                                  fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << master.allLogs();
    // These are the same numbers as demo::kMode, kScale and kHost in the fixture.
    const fmi2ValueReference mode = 2, scale = 3, host = 0;
    const fmi2Integer two = 2, three = 3;
    const fmi2String where = "127.0.0.1:30002";
    EXPECT_EQ(setInteger(c, &mode, 1, &two), fmi2OK);
    EXPECT_EQ(setInteger(c, &scale, 1, &three), fmi2OK);
    EXPECT_EQ(setString(c, &host, 1, &where), fmi2OK);
    freeInstance(c);
    // After the free, no block handed out through the master's callbacks may still be live.
    EXPECT_EQ(testmaster::Allocations::live(), 0u);
}

}  // namespace
