// Value conversions between the solver's doubles and FMI values.
#pragma once

#include <cstdint>

#include "plugin_state.h"

namespace olvane {

// Rounded half away from zero; outside the signed 32-bit range or NaN gives
// INT32_MIN.
int32_t to_integer(double v);
// Truncated toward zero; true when that integer is 1 or more (NaN and
// out-of-range values are false).
int32_t to_boolean(double v);
// 1.0 for a stored 1, 0.0 for anything else.
double from_boolean(int32_t v);

// Stores v into the slot's value by the slot's base type.
void store(VariableSlot& slot, double v);
// The slot's value as a double by its base type.
double load(const VariableSlot& slot);

}  // namespace olvane
