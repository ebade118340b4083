// Instantiation, release and the small lifecycle calls.
#include "fmu2_model.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "call_state.h"
#include "fmu2_modelInfo.h"
#include "resource_location.h"
#include "slave_state.h"
#include "slot_table.h"
#include "text_values.h"

namespace {

constexpr char kAlreadyLive[] =
    "An instance of this FMU is already live in this process. Free it before instantiating "
    "another.";
constexpr char kModelExchangeRefused[] =
    "fmi2Instantiate: this FMU is for co-simulation only; a Model Exchange instance cannot be "
    "made.";
constexpr char kOutOfMemory[] = "%s: out of memory.";
constexpr char kStartTimeNotFinite[] =
    "fmi2SetupExperiment: start time %.17g is refused: it must be finite.";

// The one live instance of the process, claimed before anything of it is
// read and given back on every way out: a check followed by a later set
// would let two threads both build into the process-wide model data.
std::atomic<bool> g_instanceClaimed{false};

// The claim of one instantiation: given back when it goes out of scope,
// exceptions included, unless the instance it made is kept.
class InstanceClaim {
public:
    InstanceClaim() {
        bool expected = false;
        held_ = g_instanceClaimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    ~InstanceClaim() {
        if (held_) GiveBack();
    }
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    bool held() const { return held_; }
    // The instance is live: its fmi2FreeInstance gives the claim back.
    void keep() { held_ = false; }
    static void GiveBack() { g_instanceClaimed.store(false, std::memory_order_release); }

private:
    bool held_ = false;
};

// The record and its buffers go back to the master on every way out that
// does not hand the instance to the master.
class RecordOnTrial {
public:
    explicit RecordOnTrial(FmuInstance* c) : c_(c) {}
    ~RecordOnTrial() {
        if (!c_) return;
        ReleaseResources(c_);
        c_->functions.freeMemory(c_);
    }
    RecordOnTrial(const RecordOnTrial&) = delete;
    RecordOnTrial& operator=(const RecordOnTrial&) = delete;
    FmuInstance* keep() {
        FmuInstance* c = c_;
        c_ = nullptr;
        return c;
    }

private:
    FmuInstance* c_;
};

void ZeroDerivatives(FmuInstance* c) {
    for (double* d : c->inputDerivatives)
        for (int i = 0; d && i < Data.numInputs; ++i) d[i] = 0.0;
    for (double* d : c->outputDerivatives)
        for (int i = 0; d && i < Data.numOutputs; ++i) d[i] = 0.0;
}

// The instance and the process as a fresh instantiation leaves them, but for
// the slot values.
void StartAfresh(FmuInstance* c) {
    c->time = 0.0;
    c->state = kStateInstantiated;
    // A master that skips fmi2SetupExperiment gets a fresh instance's run.
    c->toleranceDefined = 0;
    c->tolerance = 0.0;
    c->startTime = 0.0;
    c->stopTimeDefined = 0;
    c->stopTime = 0.0;
    c->nextStepFrom = -HUGE_VAL;
    ZeroDerivatives(c);
    ClearStepHistory();
}

// Instantiation once the record is taken and the claim held.
FmuInstance* BuildInstance(FmuInstance* c, fmi2String fmuGUID, fmi2String fmuResourceLocation) {
    RecordOnTrial trial(c);
    if (ChooseResourceDir(c, fmuResourceLocation) != 0) return nullptr;
    if (parseModelInfoXml(c) < 0 || ValidateXmlContents(fmuGUID, c) < 0) return nullptr;
    if (CheckRunRoom(c, Data.modelIdentifier, Data.productType) != 0) return nullptr;
    // Slots beyond the in-use mark were never written since they were zeroed.
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        FmuVariable* slots = SlotArray(c, t);
        for (int i = 0; i < c->slotsInUse[t]; ++i) {
            FmuVariable& slot = slots[i];
            if (slot.declared) continue;
            std::memset(slot.value, 0, sizeof *slot.value);
        }
    }
    c->inputBlock = BlockStart(Data.inputVrs, Data.numInputs);
    c->outputBlock = BlockStart(Data.outputVrs, Data.numOutputs);
    if (KeepStartValues(c) != 0) {
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kOutOfMemory, "fmi2Instantiate");
        return nullptr;
    }
    KeepSettingsAsRead();
    StartAfresh(c);
    return trial.keep();
}

}  // namespace

FmuInstance* RefusedInstance(fmi2Component c, const char* function, fmi2Status* status) {
    if (!c) {
        *status = fmi2Fatal;
        return nullptr;
    }
    if (c != g_liveInstance) {
        std::fprintf(stderr, "ERROR: %s called with an unknown instance; ignored.\n", function);
        *status = fmi2Error;
        return nullptr;
    }
    *status = fmi2OK;
    return static_cast<FmuInstance*>(c);
}

extern "C" {

const char* fmi_get_types_platform(void) { return fmi2TypesPlatform; }

const char* fmi_get_version(void) { return "2.0"; }

fmi2Status fmi_set_debug_logging(fmi2Component component, fmi2Boolean loggingOn, size_t,
                                 const fmi2String[]) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2SetDebugLogging", &status);
    if (!c) return status;
    c->loggingOn = static_cast<unsigned int>(loggingOn);
    return fmi2OK;
}

fmi2Component fmi_instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation,
                              const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                              fmi2Boolean loggingOn) {
    if (!functions || !functions->logger || !functions->allocateMemory || !functions->freeMemory) {
        std::fprintf(stderr,
                     "ERROR: fmi2Instantiate needs the logger, allocateMemory and freeMemory "
                     "callbacks.\n");
        return nullptr;
    }
    if (!instanceName) instanceName = "";
    if (fmuType != fmi2CoSimulation) {
        std::fprintf(stderr, "ERROR: %s\n", kModelExchangeRefused);
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error, "ERROR", "%s",
                          kModelExchangeRefused);
        return nullptr;
    }
    InstanceClaim claim;
    if (!claim.held()) {
        // The model information and stepping buffers are process-wide.
        std::fprintf(stderr, "ERROR: %s\n", kAlreadyLive);
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error, "ERROR", "%s",
                          kAlreadyLive);
        return nullptr;
    }
    FmuInstance* c = static_cast<FmuInstance*>(functions->allocateMemory(1, sizeof(FmuInstance)));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof *c);
    CopyText(c->instanceName, sizeof c->instanceName, instanceName);
    CopyText(c->guid, sizeof c->guid, fmuGUID);
    c->loggingOn = static_cast<unsigned int>(loggingOn);
    c->functions = *functions;
    c->visible = static_cast<unsigned int>(visible);
    c->time = 0.0;
    c->state = kStateInstantiated;
    c->nextStepFrom = -HUGE_VAL;
    try {
        c = BuildInstance(c, fmuGUID, fmuResourceLocation);
    } catch (const std::bad_alloc&) {
        // The record went back as the exception left; the master has only the logger.
        std::fprintf(stderr, "ERROR: fmi2Instantiate: out of memory.\n");
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error, "ERROR",
                          kOutOfMemory, "fmi2Instantiate");
        return nullptr;
    }
    if (!c) return nullptr;
    g_liveInstance = c;
    claim.keep();
    return c;
}

void fmi_free_instance(fmi2Component component) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2FreeInstance", &status);
    if (!c) return;
    // Masters skip fmi2Terminate after an error: the thread and the plant
    // must not outlive the buffers and the instance.
    if (g_run.plantStarted) fmi_terminate(c);
    ReleaseResources(c);
    g_liveInstance = nullptr;
    fmi2CallbackFreeMemory freeMemory = c->functions.freeMemory;
    freeMemory(c);
    InstanceClaim::GiveBack();
}

fmi2Status fmi_setup_experiment(fmi2Component component, fmi2Boolean toleranceDefined,
                                fmi2Real tolerance, fmi2Real startTime,
                                fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2SetupExperiment", &status);
    if (!c) return status;
    if (!MayCall(c, kCallSetupExperiment, "fmi2SetupExperiment")) return fmi2Error;
    if (!std::isfinite(startTime)) {
        // The run's first step lies at the start time.
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kStartTimeNotFinite, startTime);
        return fmi2Error;
    }
    c->toleranceDefined = static_cast<unsigned int>(toleranceDefined);
    c->tolerance = tolerance;
    c->startTime = startTime;
    c->stopTimeDefined = static_cast<unsigned int>(stopTimeDefined);
    c->stopTime = stopTime;
    return fmi2OK;
}

fmi2Status fmi_enter_initialization_mode(fmi2Component component) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2EnterInitializationMode", &status);
    if (!c) return status;
    if (!MayCall(c, kCallEnterInitializationMode, "fmi2EnterInitializationMode")) return fmi2Error;
    c->state = kStateInitializationMode;
    return fmi2OK;
}

// The instance as fmi2Instantiate left it, so that the next initialization
// starts a new run: a running plant is ended as fmi2Terminate ends it.
fmi2Status fmi_reset(fmi2Component component) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2Reset", &status);
    if (!c) return status;
    if (g_run.plantStarted) EndPlantRun();
    if (RestoreStartValues(c) != 0) {
        // The run has ended, the values are not those of a new run: only
        // another reset or the free may follow.
        c->state = kStateFatal;
        fmu_report_twin(c, fmi2Fatal, "ERROR", "ERROR: ", kOutOfMemory, "fmi2Reset");
        return fmi2Fatal;
    }
    RestoreSettingsAsRead();
    StartAfresh(c);
    return fmi2OK;
}

}  // extern "C"
