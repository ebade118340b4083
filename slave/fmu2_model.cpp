// Instantiation, release and the small lifecycle calls.
#include "fmu2_model.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fmu2_modelInfo.h"
#include "resource_location.h"
#include "slave_state.h"
#include "slot_table.h"
#include "text_values.h"

namespace {

constexpr char kAlreadyLive[] =
    "An instance of this FMU is already live in this process. Free it before instantiating "
    "another.";
constexpr char kInitializeOnce[] =
    "%s: this instance was initialized before or has ended its run. Free it and instantiate it "
    "again for a new run.";

// The one live instance of the process, claimed before anything of it is
// read and given back on every way out: a check followed by a later set
// would let two threads both build into the process-wide model data.
std::atomic<bool> g_instanceClaimed{false};

bool ClaimTheInstance() {
    bool expected = false;
    return g_instanceClaimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void GiveBackTheClaim() { g_instanceClaimed.store(false, std::memory_order_release); }

}  // namespace

bool MayInitialize(FmuInstance* c, const char* function, InstancePhase allowedUpTo) {
    if (c->phase <= allowedUpTo) return true;
    fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kInitializeOnce, function);
    return false;
}

FmuInstance* LiveInstance(fmi2Component c, const char* function, fmi2Status* status) {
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

fmi2Component fmi_instantiate(fmi2String instanceName, fmi2Type, fmi2String fmuGUID,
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
    if (!ClaimTheInstance()) {
        // The model information and stepping buffers are process-wide.
        std::fprintf(stderr, "ERROR: %s\n", kAlreadyLive);
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error, "ERROR", "%s",
                          kAlreadyLive);
        return nullptr;
    }
    FmuInstance* c = static_cast<FmuInstance*>(functions->allocateMemory(1, sizeof(FmuInstance)));
    if (!c) {
        GiveBackTheClaim();
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    CopyText(c->instanceName, sizeof c->instanceName, instanceName);
    CopyText(c->guid, sizeof c->guid, fmuGUID);
    c->loggingOn = static_cast<unsigned int>(loggingOn);
    c->functions = *functions;
    c->visible = static_cast<unsigned int>(visible);
    c->time = 0.0;
    c->phase = kPhaseInstantiated;
    c->nextStepFrom = -HUGE_VAL;

    if (ChooseResourceDir(c, fmuResourceLocation) != 0) {
        c->functions.freeMemory(c);
        GiveBackTheClaim();
        return nullptr;
    }
    if (parseModelInfoXml(c) < 0 || ValidateXmlContents(fmuGUID, c) < 0) {
        ReleaseResources(c);
        c->functions.freeMemory(c);
        GiveBackTheClaim();
        return nullptr;
    }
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
    for (double* d : c->inputDerivatives)
        for (int i = 0; d && i < Data.numInputs; ++i) d[i] = 0.0;
    for (double* d : c->outputDerivatives)
        for (int i = 0; d && i < Data.numOutputs; ++i) d[i] = 0.0;
    // A new instance's time starts at its own first communication point.
    g_history.prevCommunicationPoint = 0.0;
    g_liveInstance = c;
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
    GiveBackTheClaim();
}

fmi2Status fmi_setup_experiment(fmi2Component component, fmi2Boolean toleranceDefined,
                                fmi2Real tolerance, fmi2Real startTime,
                                fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2SetupExperiment", &status);
    if (!c) return status;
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
    if (!MayInitialize(c, "fmi2EnterInitializationMode", kPhaseInstantiated)) return fmi2Error;
    c->phase = kPhaseInitializing;
    return fmi2OK;
}

fmi2Status fmi_reset(fmi2Component component) {
    fmi2Status status;
    LiveInstance(component, "fmi2Reset", &status);
    return status;
}

}  // extern "C"
