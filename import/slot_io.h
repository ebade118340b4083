// One slot through the FMI call of its base type: reals by the real calls,
// booleans by the boolean calls, integers and enumerations by the integer calls.
#pragma once

#include "plugin_state.h"

namespace olvane {

fmi2Status set_slot(fmi2_import_t* fmu, const VariableSlot& slot);
fmi2Status get_slot(fmi2_import_t* fmu, VariableSlot& slot);

// Converts v into the scratch slot under the value reference and base type
// of `like`, then sets it.
fmi2Status set_scratch(fmi2_import_t* fmu, const VariableSlot& like, VariableSlot& scratch, double v);
// Reads into the scratch slot under the value reference and base type of `like`.
fmi2Status get_scratch(fmi2_import_t* fmu, const VariableSlot& like, VariableSlot& scratch);

}  // namespace olvane
