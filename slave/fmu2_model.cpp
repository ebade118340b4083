// Instantiation, release and the small lifecycle calls.
#include "fmu2_model.h"

#include <cstdio>
#include <cstring>

#include "fmu2_modelInfo.h"
#include "resource_location.h"
#include "slave_state.h"
#include "slot_table.h"
#include "text_values.h"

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
    if (g_liveInstance) {
        // The model information and stepping buffers are process-wide.
        std::fprintf(stderr,
                     "ERROR: An instance of this FMU is already live in this process. Free it "
                     "before instantiating another.\n");
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error, "ERROR",
                          "An instance of this FMU is already live in this process. Free it "
                          "before instantiating another.");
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

    if (ChooseResourceDir(c, fmuResourceLocation) != 0) {
        c->functions.freeMemory(c);
        return nullptr;
    }
    if (parseModelInfoXml(c) < 0 || ValidateXmlContents(fmuGUID, c) < 0) {
        ReleaseResources(c);
        c->functions.freeMemory(c);
        return nullptr;
    }
    // Slots beyond the in-use mark were never written since they were zeroed.
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        FmuVariable* slots = SlotArray(c, t);
        for (int i = 0; i < c->slotsInUse[t]; ++i) {
            FmuVariable& slot = slots[i];
            if (slot.declared) continue;
            std::memset(&slot.value, 0, sizeof slot.value);
        }
    }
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
    LiveInstance(component, "fmi2EnterInitializationMode", &status);
    return status;
}

fmi2Status fmi_reset(fmi2Component component) {
    fmi2Status status;
    LiveInstance(component, "fmi2Reset", &status);
    return status;
}

}  // extern "C"
