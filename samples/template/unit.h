// The generic wrapper of the sample units. Each unit compiles the template
// sources together with its own folder, whose model_identity.h gives the
// sizes, references and GUID, and whose equations implement unit_model.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fmi2Functions.h"
#include "model_identity.h"

namespace unit {

using model::D;
using model::NI;
using model::NP;
using model::NR;
using model::NV;
using model::NZ;

enum UnitState {
    kInstantiated = 1,
    kInitializedOrStepping = 2,
    kTerminated = 4,
    kError = 8,
};

enum VideoMode {
    kVideoTerminationText = -1,
    kVideoNone = 0,
    kVideoParameters = 1,
    kVideoVariables = 2,
};

constexpr std::size_t kMessageSize = 10004;
constexpr std::size_t kModelMessageSize = 10000;
constexpr std::size_t kGuidSize = 39;  // 38 characters and the terminator

// The record behind fmi2Component. Its bytes are the snapshot inside a saved
// FMU state, so the layout is part of the state format.
struct UnitInstance {
    fmi2Real* realValues;
    std::int64_t* integerValues;
    fmi2Real* startReals;  // Model Exchange only; +infinity marks "not set"
    void* booleans;
    void* strings;
    char* instanceName;
    const char* guid;
    int fmuType;
    fmi2CallbackFunctions functions;
    int loggingOn;
    int valuesValid;
    int state;
    int stopTimeDefined;
    double stopTime;
    double lastSuccessfulTime;
    int isInitMode;
    int videoMode;
    char message[kMessageSize];
    // The unit's GUID held inline, so that a saved state names the unit that
    // took it even after a trip through serialized bytes.
    char stateOwner[kGuidSize + 1];
    // The state a refused call found: kError marks the instance but blocks
    // nothing, so evaluation and the status queries follow this one.
    int stateBeforeError;
    // The next live instance of this unit (see ProcessState).
    UnitInstance* nextLive;
    char reserved[56];
};
static_assert(sizeof(UnitInstance) == 10256, "the saved state embeds the record");

// Shared by every instance of a loaded unit.
struct ProcessState {
    int modelStatus = 0;  // 0 ok, 1 error, 2 termination requested
    char modelMessage[kModelMessageSize] = {};
    int firstStepPending = 1;
    double previousIndicators[NZ] = {};
    // Instances handed out and not freed yet, linked through nextLive; a
    // pointer not among them is never touched. A plain pointer: the list must
    // still work for a master that frees during the process's exit. No
    // locking: instances of a unit do not run concurrently.
    UnitInstance* liveInstances = nullptr;
};
ProcessState& processState();

enum ModelStatus { kModelOk = 0, kModelError = 1, kModelTerminate = 2 };

inline bool isModelExchange(const UnitInstance* c) { return c->fmuType == fmi2ModelExchange; }

// Marks a refused call (state kError) and keeps the state it found.
inline void MarkError(UnitInstance* c) {
    if (c->state != kError) c->stateBeforeError = c->state;
    c->state = kError;
}
// The state that decides evaluation, fixed parameters and status queries.
inline int LifecycleState(const UnitInstance* c) {
    return c->state == kError ? c->stateBeforeError : c->state;
}

// Reports go to the importer's logger. The compiler checks each format
// against its arguments; the logger receives the formatted text as the one
// argument of "%s", so no text of ours is ever read as a format.
__attribute__((format(printf, 5, 6))) void reportTo(const fmi2CallbackFunctions* functions,
                                                    const char* instanceName, fmi2Status status,
                                                    const char* category, const char* format, ...);
__attribute__((format(printf, 4, 5))) void report(const UnitInstance* c, fmi2Status status,
                                                  const char* category, const char* format, ...);
// A "log" report, made only while logging is on.
__attribute__((format(printf, 2, 3))) void logIf(const UnitInstance* c, const char* format, ...);

// "[name]: modelMessage"
void LogStatus(const UnitInstance* c, const char* functionName, fmi2Status status,
               const char* category);
void SetModelError(double t, bool terminate, const char* text);
void SetTerminationMessage(UnitInstance* c);

// Start values, relation bookkeeping and the indicators at time 0.
void SetStartValues(UnitInstance* c);

// Integrator and event iteration.
fmi2Status UpdateModel(UnitInstance* c, const char* functionName);
void InitializeModel(UnitInstance* c);
void EvaluateModel(UnitInstance* c);
int RunEvents(UnitInstance* c, int mode, int terminationIndex, long limit);
void ComputeIndicators(const UnitInstance* c, double* z);
void ShiftIndicators(const UnitInstance* c, double* z);
void InitRelations(UnitInstance* c);
// Previous indicators from the current values, as the first step does.
void ResetPreviousIndicators(const UnitInstance* c);

}  // namespace unit
