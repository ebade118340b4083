// The slave's instance record, its variable slots and the internal FMI
// functions behind the exported fmi2* names.
#pragma once

#include <cstdio>

#include "fmi2FunctionTypes.h"
#include "slave_export.h"
#include "slave_state.h"

// Room for a slot's name and for its description, terminator included.
constexpr int kSlotTextSize = 1024;

// The value of a slot of one base type.
union FmuValue {
    fmi2Real real;
    fmi2Integer integer;
    unsigned int boolean;  // 0 or 1
    char* string;          // owned, from the master's allocateMemory; NULL: no value
};
static_assert(sizeof(FmuValue) == sizeof(fmi2Real), "a run of real slots is a block of doubles");

// One variable of one base type; slot k of an array holds value reference k.
// The values of an array lie side by side in a value table of their own, in
// the order of the slots, so that a step or a get of many values copies one
// block; the name and description live in a text table beside the array.
struct FmuVariable {
    unsigned int declared;  // 1 when a Param element of modelInfo.xml defined the slot
    unsigned int changed;   // 1 once a set gave a declared slot a different value
    unsigned int set;       // 1 once the master set a declared slot, whatever the value
    // Set for the slots in use (below the in-use mark of FmuInstance): the
    // name and description, kSlotTextSize bytes each in the text table, and
    // the entry in the value table. Other slots are reached by index only.
    char* name;
    char* description;
    FmuValue* value;
};

struct FmuInstance {
    FmuVariable* reals;
    FmuVariable* integers;
    FmuVariable* booleans;
    FmuVariable* strings;
    // Per slot array (real, integer, boolean, string): the values and the
    // names and descriptions its slots point into.
    FmuValue* slotValues[4];
    char* slotTexts[4];
    unsigned int loggingOn;
    char instanceName[1024];
    char guid[1024];
    // A copy: the master may release its struct once instantiation returns.
    fmi2CallbackFunctions functions;
    double time;
    unsigned int toleranceDefined;
    double tolerance;
    char resourceDir[2048];
    unsigned int visible;
    double startTime;
    unsigned int stopTimeDefined;
    double stopTime;
    double* inputDerivatives[2];
    double* outputDerivatives[2];
    // Per slot array (real, integer, boolean, string): every slot from here on
    // is undeclared and holds no text, so moving and releasing stop here.
    int slotsInUse[4];
    // The first value reference of the inputs (outputs) when their real slots
    // are one ascending run, whose values a step copies as one block; else -1.
    int inputBlock;
    int outputBlock;
    // Where the run stands in FMI 2.0's co-simulation state machine: one
    // initialization per run, steps only while the plant runs.
    int state;  // InstanceState
    // The earliest point the next step may start at: the end of the previous
    // step, or the point of a step the master may repeat; -HUGE_VAL before
    // the first step.
    double nextStepFrom;
    // Per slot array: the values of the slots below the in-use mark as
    // instantiation left them (texts owned), which fmi2Reset brings back, and
    // how many they are.
    FmuValue* startValues[4];
    int startValueCount[4];
    // Per slot array: one past the highest value reference a set has written
    // since instantiation or fmi2Reset; slots beyond the in-use mark up to it
    // may hold a value. (A text set beyond the mark raises the mark instead.)
    int setUpTo[4];
};

// The states of FMI 2.0's co-simulation state machine that an instance
// reaches. A step never returns fmi2Discard or fmi2Pending, so step failed,
// step in progress and step canceled are never entered. A call refused for its
// arguments or its state leaves the state as it was.
enum InstanceState {
    kStateInstantiated = 0,    // fmi2Instantiate or fmi2Reset
    kStateInitializationMode,  // fmi2EnterInitializationMode
    kStateStepComplete,        // fmi2ExitInitializationMode, the plant runs
    kStateTerminated,          // fmi2Terminate
    kStateError,               // a step's plant call failed: fmi2Error
    kStateFatal,               // exit-initialization or fmi2Reset failed: fmi2Fatal
};

// Lets the compiler check a report's arguments against its format.
#if defined(__MINGW32__)
#define KOVRA_PRINTF(fmt, first) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, first)))
#elif defined(__GNUC__)
#define KOVRA_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KOVRA_PRINTF(fmt, first)
#endif

// Reports to the master: one logger call with the instance's environment and
// name and the formatted text (passed as the argument of "%s", so no byte of
// it is read as a directive). Outside texts travel only as arguments.
void fmu_report(const FmuInstance* c, fmi2Status status, const char* category, const char* format,
                ...) KOVRA_PRINTF(4, 5);

// The same report preceded by its twin on standard error: prefix, text, newline.
void fmu_report_twin(const FmuInstance* c, fmi2Status status, const char* category,
                     const char* twinPrefix, const char* format, ...) KOVRA_PRINTF(5, 6);

// The live instance that c names, or NULL with the status to return: fmi2Fatal
// for a NULL c, fmi2Error with a standard-error line naming the function for
// any other pointer (a freed instance or none of ours), which is never read.
// Inline: every get, set and step of a master asks first.
FmuInstance* RefusedInstance(fmi2Component c, const char* function, fmi2Status* status);
inline FmuInstance* LiveInstance(fmi2Component c, const char* function, fmi2Status* status) {
    if (c && c == g_liveInstance.load()) {
        *status = fmi2OK;
        return static_cast<FmuInstance*>(c);
    }
    return RefusedInstance(c, function, status);
}

// Gives back every buffer of the instance and of the model information.
void ReleaseResources(FmuInstance* c);

// The run's first step lies at the master's start time: the history's empty
// places are marked as lying before it.
void BeginRunAt(double start);

// Ends a started plant run as fmi2Terminate does: the thread, the plant, the
// history's times and the environment set for the run.
void EndPlantRun();

// The sequence behind fmi2ExitInitializationMode: 0 when the plant runs (the
// instance is then in step complete), 1 after a failure (reported; nothing of
// the run is left behind).
int calc_initialize(FmuInstance* c);

// The Linux build exports the internal functions too.
KOVRA_SLAVE_LINUX_EXPORTS_BEGIN
extern "C" {
const char* fmi_get_types_platform(void);
const char* fmi_get_version(void);
fmi2Status fmi_set_debug_logging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                                 const fmi2String categories[]);
fmi2Component fmi_instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation,
                              const fmi2CallbackFunctions* functions, fmi2Boolean visible,
                              fmi2Boolean loggingOn);
void fmi_free_instance(fmi2Component c);
fmi2Status fmi_setup_experiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                fmi2Real startTime, fmi2Boolean stopTimeDefined,
                                fmi2Real stopTime);
fmi2Status fmi_enter_initialization_mode(fmi2Component c);
fmi2Status fmi_exit_initialization_mode(fmi2Component c);
fmi2Status fmi_terminate(fmi2Component c);
fmi2Status fmi_reset(fmi2Component c);

fmi2Status fmi_get_real(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                        fmi2Real value[]);
fmi2Status fmi_get_integer(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           fmi2Integer value[]);
fmi2Status fmi_get_boolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           fmi2Boolean value[]);
fmi2Status fmi_get_string(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2String value[]);
fmi2Status fmi_set_real(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                        const fmi2Real value[]);
fmi2Status fmi_set_integer(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           const fmi2Integer value[]);
fmi2Status fmi_set_boolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           const fmi2Boolean value[]);
fmi2Status fmi_set_string(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2String value[]);

fmi2Status fmi_get_fmustate(fmi2Component c, fmi2FMUstate* state);
fmi2Status fmi_set_fmustate(fmi2Component c, fmi2FMUstate state);
fmi2Status fmi_free_fmustate(fmi2Component c, fmi2FMUstate* state);
fmi2Status fmi_serialize_fmustate_size(fmi2Component c, fmi2FMUstate state, size_t* size);
fmi2Status fmi_serialize_fmustate(fmi2Component c, fmi2FMUstate state, fmi2Byte bytes[],
                                  size_t size);
fmi2Status fmi_deserialize_fmustate(fmi2Component c, const fmi2Byte bytes[], size_t size,
                                    fmi2FMUstate* state);
fmi2Status fmi_get_directionalderivative(fmi2Component c, const fmi2ValueReference vUnknown[],
                                         size_t nUnknown, const fmi2ValueReference vKnown[],
                                         size_t nKnown, const fmi2Real dvKnown[],
                                         fmi2Real dvUnknown[]);

fmi2Status fmi_set_real_input_derivatives(fmi2Component c, const fmi2ValueReference vr[],
                                          size_t nvr, const fmi2Integer order[],
                                          const fmi2Real value[]);
fmi2Status fmi_get_real_output_derivatives(fmi2Component c, const fmi2ValueReference vr[],
                                           size_t nvr, const fmi2Integer order[],
                                           fmi2Real value[]);
fmi2Status fmi_do_step(fmi2Component c, fmi2Real currentCommunicationPoint,
                       fmi2Real communicationStepSize, fmi2Boolean noSetFMUStatePriorToCurrentPoint);
fmi2Status fmi_cancel_step(fmi2Component c);
fmi2Status fmi_get_status(fmi2Component c, const fmi2StatusKind s, fmi2Status* value);
fmi2Status fmi_get_real_status(fmi2Component c, const fmi2StatusKind s, fmi2Real* value);
fmi2Status fmi_get_integer_status(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value);
fmi2Status fmi_get_boolean_status(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value);
fmi2Status fmi_get_string_status(fmi2Component c, const fmi2StatusKind s, fmi2String* value);
}
KOVRA_SLAVE_LINUX_EXPORTS_END
