/*
 * Converts between the solver's doubles and FMI slot values. to_integer rounds and to_boolean
 * truncates before checked tests the range, so 2.5 gives 3 and a boolean from 0.9 gives 0. store
 * and load choose the union member by base type, and treat every type other than real and bool as
 * integer.
 */
#include "conversions.h"

#include <cmath>

namespace olvane {

namespace {
// Range check before the cast: a cast of an out-of-range double is undefined.
int32_t checked(double v) {
    // The test is written negated so that NaN, for which every comparison is false, also gives
    // INT32_MIN.
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}
}  // namespace

int32_t to_integer(double v) { return checked(std::round(v)); }

int32_t to_boolean(double v) {
    const int32_t i = checked(std::trunc(v));
    return i >= 1 ? 1 : 0;
}

double from_boolean(int32_t v) { return v == 1 ? 1.0 : 0.0; }

void store(VariableSlot& slot, double v) {
    switch (slot.base_type) {
        case fmi2_base_type_real: slot.value.real = v; break;
        case fmi2_base_type_bool: slot.value.integer = to_boolean(v); break;
        default: slot.value.integer = to_integer(v); break;
    }
}

double load(const VariableSlot& slot) {
    switch (slot.base_type) {
        case fmi2_base_type_real: return slot.value.real;
        case fmi2_base_type_bool: return from_boolean(slot.value.integer);
        default: return double(slot.value.integer);
    }
}

}  // namespace olvane
