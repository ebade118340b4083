// FMI 2.0's co-simulation state table for the calls that start, change or
// step a run. Reads and ends stay lenient: gets, status queries, fmi2Terminate,
// fmi2Reset and fmi2FreeInstance are not gated here.
#pragma once

#include "fmu2_model.h"

// The calls the table binds to states.
enum StateBoundCall {
    kCallSetupExperiment = 0,
    kCallEnterInitializationMode,
    kCallExitInitializationMode,
    kCallDoStep,
    kCallSetValues,  // fmi2SetReal, fmi2SetInteger, fmi2SetBoolean, fmi2SetString
    kCallSetRealInputDerivatives,
    kStateBoundCalls
};

// Per call, a bit (1 << InstanceState) for each state that allows it.
extern const unsigned int kAllowedStates[kStateBoundCalls];

// Reports the refusal of `function` in c's state (fmi2Error, naming both) and
// returns false.
bool RefuseInState(const FmuInstance* c, StateBoundCall call, const char* function);

// True when c's state allows the call; else the refusal is reported and the
// call must return fmi2Error and change nothing.
inline bool MayCall(const FmuInstance* c, StateBoundCall call, const char* function) {
    if (kAllowedStates[call] & (1u << c->state)) return true;
    return RefuseInState(c, call, function);
}
