/*
 * Gates the calls that start, change or step a co-simulation run. kAllowedStates holds, per call,
 * a bitmask of the states that allow it. MayCall tests the bit for c->state, and on a miss
 * RefuseInState reports which state refused the call and where it belongs. The table's order has
 * to follow the StateBoundCall enum.
 */
#include "call_state.h"

namespace {

// This is the same 1 << state shift that MayCall tests, so it works only for states below 32.
constexpr unsigned int Bit(InstanceState s) { return 1u << s; }

// The states by FMI 2.0's names.
const char* const kStateNames[] = {"instantiated", "initializationMode", "stepComplete",
                                   "terminated",   "error",              "fatal"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == kStateFatal + 1, "one name per state");

// Where each call belongs, as the refusal tells it.
const char* const kWhere[kStateBoundCalls] = {
    "the experiment is set up after fmi2Instantiate or fmi2Reset, before "
    "fmi2EnterInitializationMode",
    "initialization mode is entered once, after fmi2Instantiate or fmi2Reset",
    "initialization mode is left once, after fmi2EnterInitializationMode",
    "steps come between fmi2ExitInitializationMode and fmi2Terminate",
    "values are set after fmi2Instantiate or fmi2Reset and between steps, until the run ends or "
    "fails",
    "input derivatives are set in initialization mode and between steps",
};

// The format fills in the function, the state's name, where the call belongs, and an optional hint
// about starting a new run.
constexpr char kRefused[] = "%s: refused in state %s; %s.%s";
constexpr char kNewRun[] = " fmi2Reset starts a new run.";

}  // namespace

// Setting up the experiment and entering initialization need the instantiated state. Exiting
// initialization needs initialization mode, and a step needs stepComplete. Setting values is
// allowed in any of those three states, and setting input derivatives in the last two.
const unsigned int kAllowedStates[kStateBoundCalls] = {
    Bit(kStateInstantiated),
    Bit(kStateInstantiated),
    Bit(kStateInitializationMode),
    Bit(kStateStepComplete),
    Bit(kStateInstantiated) | Bit(kStateInitializationMode) | Bit(kStateStepComplete),
    Bit(kStateInitializationMode) | Bit(kStateStepComplete),
};

bool RefuseInState(const FmuInstance* c, StateBoundCall call, const char* function) {
    // From kStateTerminated upward, the message adds that fmi2Reset starts a new run.
    const bool ended = c->state >= kStateTerminated;
    fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kRefused, function, kStateNames[c->state],
                    kWhere[call], ended ? kNewRun : "");
    // This always returns false, so MayCall can return its result directly.
    return false;
}
