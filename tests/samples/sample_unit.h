// Loading the sample units as an importer does, and what the tests know
// about each of them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fmi2FunctionTypes.h"
#include "test_master.h"

namespace samples {

// Facts of one unit that do not depend on integrator details.
struct UnitInfo {
    const char* id;
    const char* guid;  // as the unit's modelDescription.xml carries it
    unsigned nr, nv, np, d, nz;
    unsigned output, input1, input2;
    unsigned tmm;          // limiter bound
    unsigned cmdDivisor;   // g = 1 / r[cmdDivisor]
    unsigned lagDivisor;   // 0: no lag; else T = r[lagDivisor + 1] / r[lagDivisor]
    unsigned lagGain;      // 0: no lag
    unsigned termination;  // termination flag
    unsigned firstRelation;
    size_t stateSizeCoSimulation, stateSizeModelExchange;
    int videoParameters, videoVariables;
    double integratorEnd;  // state 2 once every ramp is over
    double finalOutput;    // saturated output level at the end
    double stopTime;       // of the default experiment
    bool unstableAtStart;  // the lag diverges under the 0.001 sub-step
    std::string toString() const { return id; }
};
const std::vector<UnitInfo>& units();
const UnitInfo& unit(const std::string& id);

// modelDescription.xml of a unit, as far as the tests read it.
struct ScalarVariable {
    std::string name, causality, variability, initial;
    unsigned vr = 0;
    bool hasStart = false;
    double start = 0.0;
};
struct ModelDescription {
    std::string fmiVersion, modelName, guid, modelIdentifier;
    std::vector<std::pair<std::string, std::string>> coSimulation;  // attributes
    bool modelExchange = false;
    double startTime = 0, stopTime = 0, stepSize = 0;
    std::vector<ScalarVariable> variables;
    std::vector<unsigned> outputs, derivatives, initialUnknowns;  // 1-based indices
    std::vector<std::string> sections;  // children of the root, in document order
    std::string error;  // parse failure
};
ModelDescription readModelDescription(const std::filesystem::path& xml);

// Where an importer finds the unit: on Linux the .fmu is unpacked at test
// time; the Windows tests load the built DLL and read the XML beside the sources.
struct UnitFiles {
    std::unique_ptr<testmaster::TempDir> unpacked;
    std::filesystem::path binary, modelDescription, fmu;
};
UnitFiles locate(const UnitInfo& u, bool unpack);

// Every FMI function of a loaded unit, resolved by name.
struct Binary {
    explicit Binary(const std::filesystem::path& path);
    testmaster::Library library;
    std::string missing;  // names that did not resolve
#define SAMPLE_FMI_FUNCTIONS(X)                                                            \
    X(GetTypesPlatform) X(GetVersion) X(SetDebugLogging) X(Instantiate) X(FreeInstance)    \
    X(SetupExperiment) X(EnterInitializationMode) X(ExitInitializationMode) X(Terminate)   \
    X(Reset) X(GetReal) X(GetInteger) X(GetBoolean) X(GetString) X(SetReal) X(SetInteger)  \
    X(SetBoolean) X(SetString) X(GetFMUstate) X(SetFMUstate) X(FreeFMUstate)               \
    X(SerializedFMUstateSize) X(SerializeFMUstate) X(DeSerializeFMUstate)                  \
    X(GetDirectionalDerivative) X(SetRealInputDerivatives) X(GetRealOutputDerivatives)     \
    X(DoStep) X(CancelStep) X(GetStatus) X(GetRealStatus) X(GetIntegerStatus)              \
    X(GetBooleanStatus) X(GetStringStatus)
#define SAMPLE_DECLARE(name) fmi2##name##TYPE* name = nullptr;
    SAMPLE_FMI_FUNCTIONS(SAMPLE_DECLARE)
#undef SAMPLE_DECLARE
    fmi2Status (*videoDataLength)(fmi2Component, int*) = nullptr;
    fmi2Status (*videoData)(fmi2Component, double*) = nullptr;
};

// One instance driven through a master of its own.
class Session {
public:
    Session(const Binary& b, const UnitInfo& u, const char* name = "inst",
            fmi2Type type = fmi2CoSimulation, bool logging = false);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    fmi2Component c() const { return c_; }
    testmaster::Master& master() { return master_; }
    const Binary& fmi() const { return b_; }

    double get(unsigned vr);
    fmi2Status set(unsigned vr, double value);
    // Setup (start 0, stop time when given), enter and exit initialization.
    fmi2Status initialize(double stopTime = -1);
    // Steps of h from the current communication point up to end.
    fmi2Status stepTo(double end, double h = 0.01);
    double time() const { return t_; }
    void free();
    // Hands the instance to the caller, who frees it.
    fmi2Component release() {
        fmi2Component c = c_;
        c_ = nullptr;
        return c;
    }

    // Texts of every report with the given category.
    std::vector<std::string> texts(const std::string& category) const;

private:
    const Binary& b_;
    testmaster::Master master_;
    fmi2Component c_ = nullptr;
    double t_ = 0.0;
};

}  // namespace samples
