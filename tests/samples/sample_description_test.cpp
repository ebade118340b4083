// Each unit's modelDescription.xml against its binary: what an importer
// reads from the XML must be what the library does.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "sample_fixture.h"

namespace samples {
namespace {

using SampleDescription = SampleTest;

// Names as an importer turns them into identifiers (letters, digits, '_').
std::string identifier(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return s;
}

TEST_P(SampleDescription, HeaderAndCapabilitiesMatchTheBinary) {
    const ModelDescription md = readModelDescription(files_.modelDescription);
    ASSERT_EQ(md.error, "");
    EXPECT_EQ(md.fmiVersion, "2.0");
    EXPECT_EQ(md.modelName, u().id);
    EXPECT_EQ(md.modelIdentifier, u().id);
    EXPECT_EQ(md.guid, u().guid);
    EXPECT_FALSE(md.modelExchange);
    // The schema's order of the root's children.
    EXPECT_EQ(md.sections, (std::vector<std::string>{"CoSimulation", "LogCategories",
                                                     "DefaultExperiment", "ModelVariables",
                                                     "ModelStructure"}));
    const std::map<std::string, std::string> expected = {
        {"modelIdentifier", u().id},
        {"needsExecutionTool", "false"},
        {"canHandleVariableCommunicationStepSize", "true"},
        {"canInterpolateInputs", "false"},
        {"maxOutputDerivativeOrder", "0"},
        {"canRunAsynchronuously", "false"},
        {"canBeInstantiatedOnlyOncePerProcess", "true"},
        {"canNotUseMemoryManagementFunctions", "false"},
        {"canGetAndSetFMUstate", "true"},
        {"canSerializeFMUstate", "true"},
        {"providesDirectionalDerivative", "false"},
    };
    const std::map<std::string, std::string> given(md.coSimulation.begin(), md.coSimulation.end());
    EXPECT_EQ(given, expected);
    // The default experiment covers the last timed relation.
    EXPECT_EQ(md.startTime, 0.0);
    EXPECT_EQ(md.stepSize, 0.01);
    EXPECT_EQ(md.stopTime, u().stopTime);

    // The XML's GUID is the one the binary accepts.
    testmaster::Master m;
    fmi2Component c = fmi().Instantiate("x", fmi2CoSimulation, md.guid.c_str(), "", m.callbacks(),
                                        fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << m.allLogs();
    fmi().FreeInstance(c);
}

TEST_P(SampleDescription, VariablesFollowTheReferenceLayout) {
    const ModelDescription md = readModelDescription(files_.modelDescription);
    ASSERT_EQ(md.error, "");
    std::set<unsigned> refs, parameters, inputs, outputs;
    std::set<std::string> names;
    for (const ScalarVariable& v : md.variables) {
        EXPECT_GT(v.vr, 0u) << v.name;  // the time is not a variable
        EXPECT_LT(v.vr, u().d + 2) << v.name;  // neither are pre-values and indicators
        EXPECT_TRUE(refs.insert(v.vr).second) << "duplicate reference " << v.vr;
        EXPECT_TRUE(names.insert(identifier(v.name)).second) << "name clash " << v.name;
        if (v.causality == "parameter") {
            parameters.insert(v.vr);
            EXPECT_EQ(v.variability, "fixed") << v.name;
            EXPECT_EQ(v.initial, "exact") << v.name;
            EXPECT_TRUE(v.hasStart) << v.name;
        } else if (v.causality == "input") {
            inputs.insert(v.vr);
            EXPECT_TRUE(v.hasStart) << v.name;
            EXPECT_EQ(v.initial, "") << v.name;
        } else if (v.causality == "output") {
            outputs.insert(v.vr);
            EXPECT_FALSE(v.hasStart) << v.name;
        } else {
            EXPECT_EQ(v.causality, "local") << v.name;
            EXPECT_EQ(v.hasStart, v.initial == "exact") << v.name;
        }
    }
    std::set<unsigned> expectedParameters;
    for (unsigned k = u().nv + 1; k <= u().nv + u().np; ++k) expectedParameters.insert(k);
    EXPECT_EQ(parameters, expectedParameters);
    EXPECT_EQ(inputs, (std::set<unsigned>{u().input1, u().input2}));
    EXPECT_EQ(outputs, std::set<unsigned>{u().output});

    // Structure: the output, both derivatives, ascending initial unknowns.
    auto indexOf = [&](unsigned vr) {
        for (size_t i = 0; i < md.variables.size(); ++i)
            if (md.variables[i].vr == vr) return static_cast<unsigned>(i + 1);
        return 0u;
    };
    EXPECT_EQ(md.outputs, std::vector<unsigned>{indexOf(u().output)});
    EXPECT_EQ(md.derivatives, (std::vector<unsigned>{indexOf(u().d), indexOf(u().d + 1)}));
    std::vector<unsigned> initial = {indexOf(u().output), indexOf(u().d), indexOf(u().d + 1)};
    std::sort(initial.begin(), initial.end());
    EXPECT_EQ(md.initialUnknowns, initial);
    EXPECT_EQ(md.variables.at(0).vr, 1u);  // the states come first: derivative="1" and "2"
    EXPECT_EQ(md.variables.at(1).vr, 2u);
}

// The start values an importer reads from the XML are exactly the binary's.
TEST_P(SampleDescription, StartValuesAreTheBinarys) {
    const ModelDescription md = readModelDescription(files_.modelDescription);
    ASSERT_EQ(md.error, "");
    Session s(fmi(), u());
    int checked = 0;
    for (const ScalarVariable& v : md.variables) {
        if (!v.hasStart) continue;
        const double actual = s.get(v.vr);
        EXPECT_EQ(std::memcmp(&actual, &v.start, sizeof actual), 0)
            << v.name << ": XML " << v.start << ", binary " << actual;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(u().np + 4));  // parameters, inputs, states
    // In state 1 the getter serves the start values without evaluating the model.
    EXPECT_EQ(s.get(u().output), 0.0);
}

#ifndef _WIN32
// The packed archive as an importer unpacks it.
TEST_P(SampleDescription, ArchiveHoldsTheDescriptionAndTheBinary) {
    ASSERT_TRUE(files_.unpacked);
    const auto root = files_.unpacked->path();
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "modelDescription.xml"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "binaries" / "linux64" /
                                                 (std::string(u().id) + ".so")));
    // Nothing else; a Windows binary only when the Windows build's folder was given.
    const std::set<std::string> allowed = {"modelDescription.xml",
                                           "binaries/linux64/" + std::string(u().id) + ".so",
                                           "binaries/win64/" + std::string(u().id) + ".dll"};
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string entry = std::filesystem::relative(e.path(), root).generic_string();
        EXPECT_EQ(allowed.count(entry), 1u) << entry;
    }
    EXPECT_EQ(testmaster::readFile(root / "modelDescription.xml"),
              testmaster::readFile(std::filesystem::path(KOVRA_SAMPLES_SOURCE_DIR) / u().id /
                                   "modelDescription.xml"));
}
#endif

INSTANTIATE_TEST_SUITE_P(Sample, SampleDescription, ::testing::ValuesIn(units()), unitName);

}  // namespace
}  // namespace samples
