/*
 * Moves one VariableSlot's value between the FMU and the slot's value union, choosing the call by
 * base_type. A real slot uses value.real; a boolean or any other base type uses value.integer. The
 * scratch variants first copy the value reference and base type of `like` into the scratch slot.
 * This lets a value be written or read under that variable while `like` itself stays untouched.
 */
#include "slot_io.h"

#include "conversions.h"

namespace olvane {

fmi2Status set_slot(fmi2_import_t* fmu, const VariableSlot& slot) {
    switch (slot.base_type) {
        case fmi2_base_type_real: return fmi2_import_set_real(fmu, &slot.vr, 1, &slot.value.real);
        case fmi2_base_type_bool: return fmi2_import_set_boolean(fmu, &slot.vr, 1, &slot.value.integer);
        default: return fmi2_import_set_integer(fmu, &slot.vr, 1, &slot.value.integer);
    }
}

fmi2Status get_slot(fmi2_import_t* fmu, VariableSlot& slot) {
    switch (slot.base_type) {
        case fmi2_base_type_real: return fmi2_import_get_real(fmu, &slot.vr, 1, &slot.value.real);
        case fmi2_base_type_bool: return fmi2_import_get_boolean(fmu, &slot.vr, 1, &slot.value.integer);
        default: return fmi2_import_get_integer(fmu, &slot.vr, 1, &slot.value.integer);
    }
}

fmi2Status set_scratch(fmi2_import_t* fmu, const VariableSlot& like, VariableSlot& scratch, double v) {
    scratch.vr = like.vr;
    scratch.base_type = like.base_type;
    store(scratch, v);
    return set_slot(fmu, scratch);
}

fmi2Status get_scratch(fmi2_import_t* fmu, const VariableSlot& like, VariableSlot& scratch) {
    scratch.vr = like.vr;
    scratch.base_type = like.base_type;
    return get_slot(fmu, scratch);
}

}  // namespace olvane
