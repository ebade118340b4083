// The exported FMI 2.0 co-simulation functions: each forwards to the
// internal function of the same role.
#include "fmi2Functions.h"
#include "fmu2_model.h"

extern "C" {

// Each export keeps the standard's signature and passes its arguments on unchanged and in order,
// so every check on the component, its state or the call order is done by the internal function.
const char* fmi2GetTypesPlatform(void) { return fmi_get_types_platform(); }
const char* fmi2GetVersion(void) { return fmi_get_version(); }
// As the standard defines, n counts the entries of cats, and an n of zero applies loggingOn to all
// categories.
fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t n, const fmi2String cats[]) {
    return fmi_set_debug_logging(c, loggingOn, n, cats);
}
// The component returned here is the c that the master passes to every other export below.
fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
    return fmi_instantiate(instanceName, fmuType, fmuGUID, fmuResourceLocation, functions, visible,
                           loggingOn);
}
void fmi2FreeInstance(fmi2Component c) { fmi_free_instance(c); }
// Per the standard, tolerance counts only when toleranceDefined is true, and stopTime only when
// stopTimeDefined is.
fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    return fmi_setup_experiment(c, toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
}
fmi2Status fmi2EnterInitializationMode(fmi2Component c) { return fmi_enter_initialization_mode(c); }
// The internal function checks that c is live and that the call is allowed now, then runs
// calc_initialize. On any failure it sets the instance to kStateFatal, reports the error and
// returns fmi2Fatal.
fmi2Status fmi2ExitInitializationMode(fmi2Component c) { return fmi_exit_initialization_mode(c); }
// A failed exit-initialization that reached KEI_Initialize ends the plant through this same
// fmi_terminate.
fmi2Status fmi2Terminate(fmi2Component c) { return fmi_terminate(c); }
fmi2Status fmi2Reset(fmi2Component c) { return fmi_reset(c); }

// Each getter writes value[i] for vr[i], for every i below nvr, and the master supplies both
// arrays.
fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    return fmi_get_real(c, vr, nvr, value);
}
fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    return fmi_get_integer(c, vr, nvr, value);
}
fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    return fmi_get_boolean(c, vr, nvr, value);
}
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
    return fmi_get_string(c, vr, nvr, value);
}
// Each setter reads value[i] for vr[i], for every i below nvr.
fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    return fmi_set_real(c, vr, nvr, value);
}
fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Integer value[]) {
    return fmi_set_integer(c, vr, nvr, value);
}
fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Boolean value[]) {
    return fmi_set_boolean(c, vr, nvr, value);
}
fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2String value[]) {
    return fmi_set_string(c, vr, nvr, value);
}

// fmi2FreeFMUstate takes the handle by pointer, as the standard defines, so that it can be set to
// null.
fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* s) { return fmi_get_fmustate(c, s); }
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate s) { return fmi_set_fmustate(c, s); }
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* s) { return fmi_free_fmustate(c, s); }
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate s, size_t* size) {
    return fmi_serialize_fmustate_size(c, s, size);
}
fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate s, fmi2Byte bytes[], size_t size) {
    return fmi_serialize_fmustate(c, s, bytes, size);
}
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte bytes[], size_t size, fmi2FMUstate* s) {
    return fmi_deserialize_fmustate(c, bytes, size, s);
}
// vKnown names the variables seeded with dvKnown, and vUnknown names those whose derivatives go to
// dvUnknown, in the same order.
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown[],
                                        size_t nUnknown, const fmi2ValueReference vKnown[],
                                        size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
    return fmi_get_directionalderivative(c, vUnknown, nUnknown, vKnown, nKnown, dvKnown, dvUnknown);
}

// order[i] gives the derivative order of value[i] for vr[i].
fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
    return fmi_set_real_input_derivatives(c, vr, nvr, order, value);
}
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
    return fmi_get_real_output_derivatives(c, vr, nvr, order, value);
}
// Exit-initialization already calls fmi_do_step once, at the master's start time with step size
// 1.0, after setting the state to kStateStepComplete. The master's first fmi2DoStep is therefore
// not the plant's first step.
fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    return fmi_do_step(c, currentCommunicationPoint, communicationStepSize, noSetFMUStatePriorToCurrentPoint);
}
fmi2Status fmi2CancelStep(fmi2Component c) { return fmi_cancel_step(c); }
// The kind s selects which status is written to value.
fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
    return fmi_get_status(c, s, value);
}
fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    return fmi_get_real_status(c, s, value);
}
fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
    return fmi_get_integer_status(c, s, value);
}
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    return fmi_get_boolean_status(c, s, value);
}
fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
    return fmi_get_string_status(c, s, value);
}

}  // extern "C"
