// Instance, lifecycle, value access and status queries of the sample units.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "unit.h"
#include "unit_messages.h"
#include "unit_model.h"

namespace unit {

// The one ProcessState of the loaded unit, built on the first call as a function-local static.
// Every instance reads and writes the same model status, model message, first-step flag, previous
// indicators and live list through it.
ProcessState& processState() {
    static ProcessState state;
    return state;
}

namespace {

// Long enough for "[function]: " and the longest model message.
constexpr std::size_t kReportSize = kModelMessageSize + 256;

// Formats into a stack buffer and hands the result to the importer's logger as the argument of
// "%s". vsnprintf cuts a longer text at kReportSize - 1 characters and always terminates it, so a
// full model message with a function name of up to about 250 characters arrives whole.
// functions->logger must be set; fmi2Instantiate checks it before any report.
void vreportTo(const fmi2CallbackFunctions* functions, const char* instanceName,
               fmi2Status status, const char* category, const char* format, va_list args) {
    char text[kReportSize];
    std::vsnprintf(text, sizeof text, format, args);
    functions->logger(functions->componentEnvironment, instanceName, status, category, "%s", text);
}

}  // namespace

void reportTo(const fmi2CallbackFunctions* functions, const char* instanceName, fmi2Status status,
              const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreportTo(functions, instanceName, status, category, format, args);
    va_end(args);
}

void report(const UnitInstance* c, fmi2Status status, const char* category, const char* format,
            ...) {
    va_list args;
    va_start(args, format);
    vreportTo(&c->functions, c->instanceName, status, category, format, args);
    va_end(args);
}

// Returns before va_start when logging is off, so no text is formatted at all.
void logIf(const UnitInstance* c, const char* format, ...) {
    if (!c->loggingOn) return;
    va_list args;
    va_start(args, format);
    vreportTo(&c->functions, c->instanceName, fmi2OK, "log", format, args);
    va_end(args);
}

// Reports the process-wide model message under this instance's name, whichever instance set it,
// e.g. "[fmi2DoStep]: Error at t=...".
void LogStatus(const UnitInstance* c, const char* functionName, fmi2Status status,
               const char* category) {
    report(c, status, category, msg::kStatusText, functionName, processState().modelMessage);
}

// Fills the record that all instances share. The prefix is "Simulation terminated at t=" or "Error
// at t=", with the time in %20.16e.
void SetModelError(double t, bool terminate, const char* text) {
    ProcessState& ps = processState();
    // A text too long for the record is cut at its end; the record always
    // holds a terminated string.
    if (std::snprintf(ps.modelMessage, sizeof ps.modelMessage,
                      terminate ? msg::kTerminatedAt : msg::kErrorAt, t, text) < 0)
        ps.modelMessage[0] = '\0';
    // The status is set even when formatting failed and the message was emptied.
    ps.modelStatus = terminate ? kModelTerminate : kModelError;
}

// Only code 1 is reported; any other code returns at once. The bound name appears twice, then the
// limiter name, then r[boundIndex] as uMax and its negation as uMin; r[boundIndex] = -2 gives
// "uMax (=-2) < uMin (=2)". The text is recorded through SetModelError as a termination at time
// r[0] and wrapped there a second time.
void model::LimiterAssertion(const double* r, int code, int boundIndex, const char* boundName,
                             const char* limiterName) {
    if (code != 1) return;
    char text[kModelMessageSize];
    std::snprintf(text, sizeof text, msg::kLimiterAssertion, boundName, boundName, limiterName,
                  r[boundIndex], -r[boundIndex]);
    SetModelError(r[0], true, text);
}

// Copies at most kModelMessageSize - 1 = 9999 characters, so the static_assert guarantees that the
// terminator fits in message. While the model status is ok the text is "unknown error". videoMode
// -1 marks message as the text to show.
void SetTerminationMessage(UnitInstance* c) {
    const ProcessState& ps = processState();
    static_assert(sizeof c->message > sizeof ps.modelMessage, "a model message always fits");
    const char* text = ps.modelStatus != kModelOk ? ps.modelMessage : msg::kUnknownError;
    const std::size_t n = strnlen(text, sizeof ps.modelMessage - 1);
    std::memcpy(c->message, text, n);
    c->message[n] = '\0';
    c->videoMode = kVideoTerminationText;
}

// The order matters. Reals r[0] through r[D+1] are zeroed before the model writes its start
// values. The three integer blocks at offsets 2*NZ, 3*NZ and 4*NZ get zero, the relation variable
// from model::kRelationVariables, and zero. Only then are the indicators computed from those start
// values into the last NZ reals, r[NR-NZ] to r[NR-1]. InitRelations runs last.
void SetStartValues(UnitInstance* c) {
    double* r = c->realValues;
    for (int i = 0; i <= D + 1; ++i) r[i] = 0.0;
    model::StartValues(r);
    std::int64_t* n = c->integerValues;
    for (int k = 0; k < NZ; ++k) {
        n[2 * NZ + k] = 0;
        n[3 * NZ + k] = model::kRelationVariables[k];
        n[4 * NZ + k] = 0;
    }
    ComputeIndicators(c, r + NR - NZ);
    InitRelations(c);
}

namespace {

// Only converts the pointer; it is not checked against the live list here.
UnitInstance* asUnit(fmi2Component c) { return static_cast<UnitInstance*>(c); }

const char* typeName(fmi2Type t) {
    return t == fmi2ModelExchange ? "ModelExchange" : "CoSimulation";
}

// +infinity in startReals means that no start value has been set for that reference.
constexpr double kNotSet = std::numeric_limits<double>::infinity();

// Marks the instance as errored and reports "[function]: Invalid argument name = NULL."; the
// result is always fmi2Error.
fmi2Status nullArgument(UnitInstance* c, const char* function, const char* argument) {
    MarkError(c);
    report(c, fmi2Error, "error", msg::kNullArgument, function, argument);
    return fmi2Error;
}

// Both arrays must be there when there is something to handle.
bool argumentsMissing(UnitInstance* c, const char* function, const void* vr, std::size_t nvr,
                      const void* value) {
    // With nothing to handle, both arrays may be null. vr is tested first, so a call with both
    // missing gets one report.
    if (nvr == 0) return false;
    if (!vr) {
        nullArgument(c, function, "vr[]");
        return true;
    }
    if (!value) {
        nullArgument(c, function, "value[]");
        return true;
    }
    return false;
}

// References are unsigned and 0-based, so any vr >= count is refused. A count of 0 refuses every
// reference; the boolean and string accessors reject every non-empty call this way.
bool illegalReference(UnitInstance* c, const char* function, fmi2ValueReference vr,
                      unsigned count) {
    if (vr < count) return false;
    MarkError(c);
    report(c, fmi2Error, "error", msg::kIllegalReference, function, vr);
    return true;
}

// The getters evaluate lazily, except once the simulation has ended.
fmi2Status prepareGet(UnitInstance* c, const char* function, const void* vr, std::size_t nvr,
                      const void* value) {
    // Before termination each getter runs UpdateModel and passes on any status other than fmi2OK.
    // After fmi2Terminate the stored values are returned as they stand.
    if (argumentsMissing(c, function, vr, nvr, value)) return fmi2Error;
    if (LifecycleState(c) != kTerminated) return UpdateModel(c, function);
    return fmi2OK;
}

// Null blocks are skipped, so cleanup may pass pointers whose allocation failed or never happened.
void giveBack(const fmi2CallbackFunctions* f, void* block) {
    if (block) f->freeMemory(block);
}

// Pushes at the head of the list; lookups only test membership, so the order is irrelevant.
void addLive(UnitInstance* c) {
    ProcessState& ps = processState();
    c->nextLive = ps.liveInstances;
    ps.liveInstances = c;
}

// True when c was live; it is not any more. Reads only live records.
bool removeLive(const UnitInstance* c) {
    // Walks through the address of each link, so unlinking the head and unlinking an inner record
    // are the same step. c is only compared and never dereferenced, so a pointer that was never
    // handed out is not read.
    UnitInstance** link = &processState().liveInstances;
    while (*link && *link != c) link = &(*link)->nextLive;
    if (!*link) return false;
    *link = (*link)->nextLive;
    return true;
}

}  // namespace

}  // namespace unit

using namespace unit;

extern "C" {

const char* fmi2GetTypesPlatform(void) { return "default"; }
const char* fmi2GetVersion(void) { return fmi2Version; }

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation,
                              const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                              fmi2Boolean loggingOn) {
    // Without a logger no error can be reported, so this returns null silently; the later checks
    // report through reportTo.
    if (!functions || !functions->logger) return nullptr;
    const char* type = typeName(fmuType);
    if (!functions->allocateMemory || !functions->freeMemory) {
        reportTo(functions, instanceName, fmi2Error, "error", msg::kCallbackMissing, type);
        return nullptr;
    }
    if (!instanceName || !*instanceName) {
        reportTo(functions, instanceName, fmi2Error, "error", msg::kNameMissing, type);
        return nullptr;
    }
    // The GUID must match model::kGuid exactly; a null GUID is printed as "(null)".
    if (!fmuGUID || std::strcmp(fmuGUID, model::kGuid) != 0) {
        reportTo(functions, instanceName, fmi2Error, "error", msg::kInconsistentGuid, type,
                 fmuGUID ? fmuGUID : "(null)", model::kGuid);
        return nullptr;
    }

    const bool exchange = fmuType == fmi2ModelExchange;
    const std::size_t nameLength = std::strlen(instanceName);
    // Every block is requested before any test, so one check covers every failure. starts is
    // requested only for Model Exchange, so its null is tested only there.
    auto* c = static_cast<UnitInstance*>(functions->allocateMemory(1, sizeof(UnitInstance)));
    auto* name = static_cast<char*>(functions->allocateMemory(nameLength + 1, 1));
    auto* reals = static_cast<double*>(functions->allocateMemory(NR, sizeof(double)));
    auto* starts =
        exchange ? static_cast<double*>(functions->allocateMemory(NR, sizeof(double))) : nullptr;
    auto* integers =
        static_cast<std::int64_t*>(functions->allocateMemory(NI, sizeof(std::int64_t)));
    if (!c || !name || !reals || !integers || (exchange && !starts)) {
        // Whatever was taken goes back: a failed instantiation leaves nothing behind.
        for (void* p : {static_cast<void*>(c), static_cast<void*>(name),
                        static_cast<void*>(reals), static_cast<void*>(starts),
                        static_cast<void*>(integers)})
            giveBack(functions, p);
        reportTo(functions, instanceName, fmi2Error, "error", msg::kNoMemory, type);
        return nullptr;
    }
    // nameLength + 1 copies the terminator as well.
    std::memcpy(name, instanceName, nameLength + 1);

    c->realValues = reals;
    c->integerValues = integers;
    c->startReals = starts;
    c->booleans = nullptr;
    c->strings = nullptr;
    c->instanceName = name;
    c->guid = model::kGuid;
    c->fmuType = fmuType;
    c->functions = *functions;
    c->loggingOn = loggingOn;
    std::memcpy(c->stateOwner, model::kGuid, sizeof model::kGuid);
    // Model Exchange defers evaluation: all start values are unset and the values are invalid.
    // Co-Simulation loads the start values now and marks them valid.
    if (exchange) {
        for (int i = 0; i < NR; ++i) starts[i] = kNotSet;
        c->valuesValid = 0;
    } else {
        SetStartValues(c);
        c->valuesValid = 1;
    }
    c->isInitMode = 0;
    c->state = kInstantiated;
    c->videoMode = kVideoNone;
    // Registered after every field is set, so fmi2FreeInstance accepts this record from now on.
    addLive(c);
    logIf(c, msg::kInstantiated, type, fmuGUID);
    return c;
}

void fmi2FreeInstance(fmi2Component component) {
    UnitInstance* c = asUnit(component);
    if (!c) return;
    // removeLive unlinks first, so a second free of the same pointer finds nothing and only writes
    // to standard error.
    if (!removeLive(c)) {
        std::fputs(msg::kFreeUnknownInstance, stderr);
        return;
    }
    logIf(c, msg::kFreeInstance);
    // The callbacks are copied out because the record that holds them is given back last.
    const fmi2CallbackFunctions f = c->functions;
    giveBack(&f, c->instanceName);
    giveBack(&f, c->realValues);
    giveBack(&f, c->integerValues);
    giveBack(&f, c->startReals);
    f.freeMemory(c);
}

fmi2Status fmi2SetupExperiment(fmi2Component component, fmi2Boolean toleranceDefined,
                               fmi2Real tolerance, fmi2Real startTime, fmi2Boolean stopTimeDefined,
                               fmi2Real stopTime) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    // Time lives in realValues[0], the slot that LimiterAssertion reads as r[0]. The tolerance is
    // not stored, and an undefined stop time is stored as 0.
    c->realValues[0] = startTime;
    c->stopTimeDefined = stopTimeDefined;
    c->stopTime = stopTimeDefined ? stopTime : 0.0;
    c->videoMode = kVideoNone;
    return fmi2OK;
}

fmi2Status fmi2EnterInitializationMode(fmi2Component component) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    logIf(c, msg::kEnterInit);
    // valuesValid 0 makes the next getter or fmi2ExitInitializationMode evaluate again. isInitMode
    // 1 lets fmi2SetReal change fixed parameters until initialization ends.
    c->valuesValid = 0;
    c->isInitMode = 1;
    c->state = kInitializedOrStepping;
    c->videoMode = kVideoParameters;
    return fmi2OK;
}

fmi2Status fmi2ExitInitializationMode(fmi2Component component) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    // A failing evaluation returns with isInitMode still 1, so the instance stays in
    // initialization.
    fmi2Status status = UpdateModel(c, "fmi2ExitInitializationMode");
    if (status != fmi2OK) return status;
    if (c->isInitMode && LifecycleState(c) == kTerminated) {
        // A getter's evaluation already ended the simulation during initialization.
        report(c, fmi2Error, "error", msg::kStatusText, "fmi2ExitInitializationMode", c->message);
        return fmi2Error;
    }
    c->isInitMode = 0;
    // Values evaluated at the end of initialization become the Model Exchange start values for
    // references kExchangeFirst through kExchangeLast inclusive.
    if (isModelExchange(c))
        for (int i = model::kExchangeFirst; i <= model::kExchangeLast; ++i)
            c->startReals[i] = c->realValues[i];
    c->videoMode = kVideoVariables;
    return fmi2OK;
}

fmi2Status fmi2Terminate(fmi2Component component) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    logIf(c, msg::kTerminate);
    // Overwrites kError as well. LifecycleState then reports kTerminated, and getters stop
    // evaluating.
    c->state = kTerminated;
    return fmi2OK;
}

fmi2Status fmi2Reset(fmi2Component component) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    logIf(c, msg::kReset);
    // Model Exchange forgets every start value, and Co-Simulation reloads them. In both cases the
    // next getter evaluates again.
    c->state = kInstantiated;
    c->valuesValid = 0;
    if (isModelExchange(c)) {
        for (int i = 0; i < NR; ++i) c->startReals[i] = kNotSet;
    } else {
        SetStartValues(c);
    }
    return fmi2OK;
}

fmi2Status fmi2SetDebugLogging(fmi2Component component, fmi2Boolean loggingOn,
                               size_t nCategories, const fmi2String categories[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    // Logged under the old setting, so the line appears only if logging was already on. Any
    // non-empty category list turns logging on, whatever loggingOn says.
    logIf(c, msg::kDebugLogging, loggingOn);
    c->loggingOn = (nCategories > 0 && categories) ? 1 : loggingOn;
    return fmi2OK;
}

fmi2Status fmi2GetReal(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                       fmi2Real value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    fmi2Status status = prepareGet(c, "fmi2GetReal", vr, nvr, value);
    if (status != fmi2OK) return status;
    // Stops at the first illegal reference; the entries before it are already written.
    for (size_t i = 0; i < nvr; ++i) {
        if (illegalReference(c, "fmi2GetReal", vr[i], NR)) return fmi2Error;
        value[i] = c->realValues[vr[i]];
        logIf(c, msg::kGetReal, vr[i], value[i]);
    }
    return fmi2OK;
}

fmi2Status fmi2GetInteger(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Integer value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    fmi2Status status = prepareGet(c, "fmi2GetInteger", vr, nvr, value);
    if (status != fmi2OK) return status;
    for (size_t i = 0; i < nvr; ++i) {
        if (illegalReference(c, "fmi2GetInteger", vr[i], NI)) return fmi2Error;
        // Keeps the low 32 bits of the stored value: 4294967297 (2^32 + 1) reads as 1.
        value[i] = static_cast<fmi2Integer>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(c->integerValues[vr[i]])));
        logIf(c, msg::kGetInteger, vr[i], value[i]);
    }
    return fmi2OK;
}

fmi2Status fmi2GetBoolean(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Boolean value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    fmi2Status status = prepareGet(c, "fmi2GetBoolean", vr, nvr, value);
    if (status != fmi2OK) return status;
    // The count of 0 refuses any reference; no value is written.
    for (size_t i = 0; i < nvr; ++i)
        if (illegalReference(c, "fmi2GetBoolean", vr[i], 0)) return fmi2Error;
    return fmi2OK;
}

fmi2Status fmi2GetString(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                         fmi2String value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    fmi2Status status = prepareGet(c, "fmi2GetString", vr, nvr, value);
    if (status != fmi2OK) return status;
    // Only the first reference is checked, and any reference fails.
    if (nvr > 0 && illegalReference(c, "fmi2GetString", vr[0], 0)) return fmi2Error;
    return fmi2OK;
}

fmi2Status fmi2SetReal(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    if (argumentsMissing(c, "fmi2SetReal", vr, nvr, value)) return fmi2Error;
    logIf(c, msg::kSetRealCount, static_cast<int>(nvr));
    for (size_t i = 0; i < nvr; ++i) {
        if (illegalReference(c, "fmi2SetReal", vr[i], NR)) return fmi2Error;
        logIf(c, msg::kSetReal, static_cast<int>(vr[i]), value[i]);
        double& slot = c->realValues[vr[i]];
        // An equal value leaves everything untouched, valuesValid included. A NaN compares unequal
        // even to itself, so it is always stored and always invalidates the values.
        if (!(value[i] == slot)) {  // a NaN always differs
            // Fixed parameters are references NV+1 through D. A change is refused only while the
            // instance is initialized or stepping outside initialization mode. Before
            // initialization, during it, and after termination it goes through. Values set earlier
            // in the same call stay set.
            const bool fixed = vr[i] > static_cast<unsigned>(NV) && vr[i] <= static_cast<unsigned>(D);
            if (fixed && LifecycleState(c) == kInitializedOrStepping && !c->isInitMode) {
                report(c, fmi2Error, "error", msg::kFixedParameter);
                return fmi2Error;
            }
            slot = value[i];
            // In Model Exchange the new value also becomes that reference's start value, replacing
            // +infinity.
            if (isModelExchange(c)) c->startReals[vr[i]] = value[i];
            c->valuesValid = 0;
        }
    }
    return fmi2OK;
}

fmi2Status fmi2SetInteger(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Integer value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    if (argumentsMissing(c, "fmi2SetInteger", vr, nvr, value)) return fmi2Error;
    logIf(c, msg::kSetIntegerCount, static_cast<int>(nvr));
    for (size_t i = 0; i < nvr; ++i) {
        if (illegalReference(c, "fmi2SetInteger", vr[i], NI)) return fmi2Error;
        logIf(c, msg::kSetInteger, static_cast<int>(vr[i]), value[i]);
        // fmi2Integer is widened to 64 bits for both the comparison and the store.
        if (c->integerValues[vr[i]] != value[i]) {
            c->integerValues[vr[i]] = value[i];
            c->valuesValid = 0;
        }
    }
    return fmi2OK;
}

fmi2Status fmi2SetBoolean(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Boolean value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    if (argumentsMissing(c, "fmi2SetBoolean", vr, nvr, value)) return fmi2Error;
    logIf(c, msg::kSetBooleanCount, static_cast<int>(nvr));
    for (size_t i = 0; i < nvr; ++i)
        if (illegalReference(c, "fmi2SetBoolean", vr[i], 0)) return fmi2Error;
    return fmi2OK;
}

fmi2Status fmi2SetString(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2String value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    if (argumentsMissing(c, "fmi2SetString", vr, nvr, value)) return fmi2Error;
    logIf(c, msg::kSetStringCount, static_cast<int>(nvr));
    if (nvr > 0 && illegalReference(c, "fmi2SetString", vr[0], 0)) return fmi2Error;
    return fmi2OK;
}

fmi2Status fmi2GetStatus(fmi2Component component, const fmi2StatusKind s, fmi2Status* value) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    // Always returns fmi2Discard and never writes *value. The two reports appear only for
    // fmi2DoStepStatus while logging is on.
    if (s == fmi2DoStepStatus && c->loggingOn) {
        report(c, fmi2OK, "log", msg::kGetStatusKind);
        report(c, fmi2Error, "error", msg::kGetStatusRefused);
    }
    return fmi2Discard;
}

fmi2Status fmi2GetRealStatus(fmi2Component component, const fmi2StatusKind s, fmi2Real* value) {
    UnitInstance* c = asUnit(component);
    // Only fmi2LastSuccessfulTime with a non-null value is answered. A null instance gives
    // fmi2Discard here rather than fmi2Error.
    if (!c || s != fmi2LastSuccessfulTime || !value) return fmi2Discard;
    logIf(c, msg::kRealStatusKind);
    // Uses the lifecycle state, so a call that was refused after fmi2Terminate still gets the
    // time.
    if (LifecycleState(c) == kTerminated) {
        *value = c->lastSuccessfulTime;
        return fmi2OK;
    }
    report(c, fmi2Error, "error", msg::kRealStatusRefused);
    return fmi2Discard;
}

fmi2Status fmi2GetIntegerStatus(fmi2Component component, const fmi2StatusKind s,
                                fmi2Integer* value) {
    // fmi2Error only for a null instance; the kind and value are never read.
    return component ? fmi2Discard : fmi2Error;
}

fmi2Status fmi2GetBooleanStatus(fmi2Component component, const fmi2StatusKind s,
                                fmi2Boolean* value) {
    UnitInstance* c = asUnit(component);
    // Uses the lifecycle state, so an instance marked as errored after termination still reads
    // fmi2True.
    if (!c || s != fmi2Terminated || !value) return fmi2Discard;
    logIf(c, msg::kBooleanStatusKind);
    *value = LifecycleState(c) == kTerminated ? fmi2True : fmi2False;
    return fmi2OK;
}

fmi2Status fmi2GetStringStatus(fmi2Component component, const fmi2StatusKind s,
                               fmi2String* value) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Discard;
    if (s == fmi2PendingStatus && c->loggingOn) {
        report(c, fmi2OK, "log", msg::kStringStatusKind);
        report(c, fmi2Error, "error", msg::kStringStatusRefused);
    }
    return fmi2Discard;
}

fmi2Status fmi2CancelStep(fmi2Component component) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    logIf(c, msg::kCancelStep);
    // The state found is kept in stateBeforeError, so evaluation and the status queries behave as
    // before the call.
    report(c, fmi2Error, "error", msg::kCancelStepRefused);
    MarkError(c);
    return fmi2Error;
}

fmi2Status fmi2SetRealInputDerivatives(fmi2Component component, const fmi2ValueReference vr[],
                                       size_t nvr, const fmi2Integer order[],
                                       const fmi2Real value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    logIf(c, msg::kInputDerivatives, static_cast<int>(nvr));
    // Reported with status fmi2Error under the category "warning" while returning fmi2Warning; the
    // derivatives are not stored.
    report(c, fmi2Error, "warning", msg::kInputDerivativesIgnored);
    return fmi2Warning;
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component component, const fmi2ValueReference vr[],
                                        size_t nvr, const fmi2Integer order[], fmi2Real value[]) {
    UnitInstance* c = asUnit(component);
    if (!c) return fmi2Error;
    logIf(c, msg::kOutputDerivatives, static_cast<int>(nvr));
    report(c, fmi2Error, "warning", msg::kOutputDerivativesIgnored);
    // Zero-fills nvr outputs when value is given; vr and order are not read.
    if (value)
        for (size_t i = 0; i < nvr; ++i) value[i] = 0.0;
    return fmi2Warning;
}

fmi2Status fmi2GetDirectionalDerivative(fmi2Component component,
                                        const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                        const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                        const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
    // Always fails, reports nothing and reads no argument.
    return fmi2Error;
}

}  // extern "C"
