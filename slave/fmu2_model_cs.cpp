// Variable access, derivatives, status queries and the functions the slave
// does not support.
#include <cstring>
#include <type_traits>

#include "call_state.h"
#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "slot_table.h"
#include "value_copy.h"

namespace {

const char* const kKindNames[] = {"real", "integer", "boolean", "string"};

const char kFixedParameter[] =
    "%s: \"%s\" is a parameter, and parameters apply at initialization: it cannot be set after "
    "fmi2ExitInitializationMode. No value of this call was set.";

enum Access { kGet, kSet };

// A slot array with its value table and its count, read without a call: a
// master gets and sets values at every step.
struct Table {
    FmuVariable* slots;
    FmuValue* values;
    int count;
};

Table TableOf(const FmuInstance* c, int datatype) {
    switch (datatype) {
    case DT_REAL: return {c->reals, c->slotValues[DT_REAL], Data.realCount};
    case DT_INTEGER: return {c->integers, c->slotValues[DT_INTEGER], Data.integerCount};
    case DT_BOOLEAN: return {c->booleans, c->slotValues[DT_BOOLEAN], Data.booleanCount};
    default: return {c->strings, c->slotValues[DT_STRING], Data.stringCount};
    }
}

// A declared slot that only exit-initialization reads: no path takes a new
// value of it to a running plant. The pause switch is read by every step, and
// an input declared as a Param stays an input.
bool FixedOnceInitialized(const FmuInstance* c, const FmuVariable& slot, int datatype, fmi2ValueReference vr) {
    if (!slot.declared) return false;
    if (datatype == DT_REAL && c->inputBlock >= 0) {
        // The inputs are one run (the usual case, set at every step): no search.
        const fmi2ValueReference first = static_cast<fmi2ValueReference>(c->inputBlock);
        if (vr - first < static_cast<fmi2ValueReference>(Data.numInputs)) return false;
    }
    const GeneralParam& pause = Data.generalParams[GP_PAUSE_SIMULATION];
    if (pause.declared && pause.datatype == datatype && static_cast<fmi2ValueReference>(pause.vr) == vr)
        return false;
    if (datatype == DT_REAL && c->inputBlock < 0)
        for (int i = 0; i < Data.numInputs; ++i)
            if (static_cast<fmi2ValueReference>(Data.inputVrs[i]) == vr) return false;
    return true;
}

// Checks the arguments of a get or set before any slot is touched, so a bad
// reference, or a parameter in a set after initialization, changes nothing.
// *instance stays NULL when there is nothing to do; *block tells whether the
// references are one ascending run, whose values lie side by side.
fmi2Status BeginAccess(fmi2Component component, const char* function, int datatype, Access access,
                       const fmi2ValueReference vr[], size_t nvr, const void* value,
                       FmuInstance** instance, bool* block) {
    *instance = nullptr;
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, function, &status);
    if (!c) return status;
    if (access == kSet && !MayCall(c, kCallSetValues, function)) return fmi2Error;
    if (nvr == 0) return fmi2OK;
    if (!vr || !value) {
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", "%s: the value reference or value array is NULL.",
                        function);
        return fmi2Error;
    }
    const Table table = TableOf(c, datatype);
    const int count = table.count;
    FmuVariable* slots = table.slots;
    const fmi2ValueReference limit = slots && count > 0 ? static_cast<fmi2ValueReference>(count) : 0;
    // One pass without a branch per element: a master reads and writes many
    // values at every step, mostly as one ascending run, which lies inside
    // when its ends do.
    const fmi2ValueReference first = vr[0];
    fmi2ValueReference gaps = 0;
    for (size_t i = 0; i < nvr; ++i) gaps |= vr[i] ^ (first + static_cast<fmi2ValueReference>(i));
    bool outside = first >= limit || nvr > limit - first;
    if (gaps != 0) {
        fmi2ValueReference beyond = 0;
        for (size_t i = 0; i < nvr; ++i) beyond |= static_cast<fmi2ValueReference>(vr[i] >= limit);
        outside = beyond != 0;
    }
    if (outside) {
        size_t i = 0;
        while (vr[i] < limit) ++i;
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", "%s: value reference %u is outside the %d %s variables.",
                        function, vr[i], count, kKindNames[datatype]);
        return fmi2Error;
    }
    if (access == kSet && c->state == kStateStepComplete) {
        for (size_t i = 0; i < nvr; ++i) {
            if (!FixedOnceInitialized(c, slots[vr[i]], datatype, vr[i])) continue;
            fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kFixedParameter, function, slots[vr[i]].name);
            return fmi2Error;
        }
    }
    *block = gaps == 0;
    *instance = c;
    return fmi2OK;
}

template <class T, class Read>
fmi2Status GetValues(fmi2Component component, const char* function, int datatype,
                     const fmi2ValueReference vr[], size_t nvr, T value[], Read read) {
    FmuInstance* c;
    bool block = false;
    fmi2Status s = BeginAccess(component, function, datatype, kGet, vr, nvr, value, &c, &block);
    if (!c) return s;
    const FmuValue* values = TableOf(c, datatype).values;
    if constexpr (std::is_same<T, fmi2Real>::value) {
        if (block) {
            CopyReals(value, &values[vr[0]].real, nvr);
            return fmi2OK;
        }
    }
    for (size_t i = 0; i < nvr; ++i) value[i] = read(values[vr[i]]);
    return fmi2OK;
}

// write(value, new value) stores the new value and tells whether it differs
// from the old one.
template <class T, class Write>
fmi2Status SetValues(fmi2Component component, const char* function, int datatype,
                     const fmi2ValueReference vr[], size_t nvr, const T value[], Write write) {
    FmuInstance* c;
    bool block = false;
    fmi2Status s = BeginAccess(component, function, datatype, kSet, vr, nvr, value, &c, &block);
    if (!c) return s;
    const Table table = TableOf(c, datatype);
    FmuVariable* slots = table.slots;
    FmuValue* values = table.values;
    fmi2ValueReference top = 0;
    for (size_t i = 0; i < nvr; ++i) {
        FmuVariable& slot = slots[vr[i]];
        if (write(values[vr[i]], value[i]) && slot.declared) slot.changed = 1;
        slot.set |= slot.declared;
        top = vr[i] > top ? vr[i] : top;
    }
    // fmi2Reset clears what lies beyond the slots in use up to here.
    if (static_cast<int>(top) >= c->setUpTo[datatype]) c->setUpTo[datatype] = static_cast<int>(top) + 1;
    return fmi2OK;
}

fmi2Status NotSupported(fmi2Component component, const char* function, const char* text) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, function, &status);
    if (!c) return status;
    // An importer must not mistake a missing state or derivative for a result.
    fmu_report(c, fmi2Warning, "WARNING", "%s", text);
    return fmi2Error;
}

// The derivative entry of (value reference, order): the position of the port
// with that value reference, in the table of that order (1 or 2).
double* DerivativeEntry(FmuInstance* c, const char* function, bool input, fmi2ValueReference vr,
                        fmi2Integer order) {
    int n = input ? Data.numInputs : Data.numOutputs;
    const int* vrs = input ? Data.inputVrs : Data.outputVrs;
    double* const* tables = input ? c->inputDerivatives : c->outputDerivatives;
    for (int k = 0; k < n && vrs; ++k) {
        if (static_cast<fmi2ValueReference>(vrs[k]) != vr) continue;
        if (order < 1 || order > 2) break;
        double* table = tables[order - 1];
        if (table) return &table[k];
        break;
    }
    fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ",
                    "%s: value reference %u with order %d names no %s derivative.", function, vr,
                    order, input ? "input" : "output");
    return nullptr;
}

// Runs step(entry, i) for each element in order, stopping at the first status
// other than fmi2OK.
template <class Step>
fmi2Status ForEachDerivative(fmi2Component component, const char* function, bool input,
                             const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[],
                             const void* value, Step step) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, function, &status);
    if (!c) return status;
    if (input && !MayCall(c, kCallSetRealInputDerivatives, function)) return fmi2Error;
    if (nvr == 0) return fmi2OK;
    if (!vr || !order || !value) {
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ",
                        "%s: the value reference, order or value array is NULL.", function);
        return fmi2Error;
    }
    for (size_t i = 0; i < nvr; ++i) {
        double* entry = DerivativeEntry(c, function, input, vr[i], order[i]);
        if (!entry) return fmi2Error;
        fmi2Status s = step(entry, i);
        if (s != fmi2OK) return s;
    }
    return fmi2OK;
}

}  // namespace

extern "C" {

fmi2Status fmi_get_real(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    return GetValues(c, "fmi2GetReal", DT_REAL, vr, nvr, value,
                     [](const FmuValue& v) { return v.real; });
}

fmi2Status fmi_get_integer(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           fmi2Integer value[]) {
    return GetValues(c, "fmi2GetInteger", DT_INTEGER, vr, nvr, value,
                     [](const FmuValue& v) { return v.integer; });
}

fmi2Status fmi_get_boolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           fmi2Boolean value[]) {
    return GetValues(c, "fmi2GetBoolean", DT_BOOLEAN, vr, nvr, value,
                     [](const FmuValue& v) { return static_cast<fmi2Boolean>(v.boolean); });
}

fmi2Status fmi_get_string(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2String value[]) {
    return GetValues(c, "fmi2GetString", DT_STRING, vr, nvr, value,
                     [](const FmuValue& v) { return static_cast<fmi2String>(v.string); });
}

fmi2Status fmi_set_real(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                        const fmi2Real value[]) {
    return SetValues(c, "fmi2SetReal", DT_REAL, vr, nvr, value, [](FmuValue& s, fmi2Real v) {
        // NaN on either side counts as a change.
        bool differs = !(s.real == v);
        s.real = v;
        return differs;
    });
}

fmi2Status fmi_set_integer(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           const fmi2Integer value[]) {
    return SetValues(c, "fmi2SetInteger", DT_INTEGER, vr, nvr, value, [](FmuValue& s, fmi2Integer v) {
        bool differs = s.integer != v;
        s.integer = v;
        return differs;
    });
}

fmi2Status fmi_set_boolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                           const fmi2Boolean value[]) {
    return SetValues(c, "fmi2SetBoolean", DT_BOOLEAN, vr, nvr, value, [](FmuValue& s, fmi2Boolean v) {
        // Only the low-order byte tells the truth of the value.
        unsigned int truth = (static_cast<unsigned int>(v) & 0xFFu) != 0 ? 1u : 0u;
        bool differs = (s.boolean != 0) != (truth != 0);
        s.boolean = truth;
        return differs;
    });
}

fmi2Status fmi_set_string(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2String value[]) {
    FmuInstance* c;
    bool block = false;
    fmi2Status s = BeginAccess(component, "fmi2SetString", DT_STRING, kSet, vr, nvr, value, &c, &block);
    if (!c) return s;
    for (size_t i = 0; i < nvr; ++i) {
        if (!value[i]) {
            fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ",
                            "fmi2SetString: the text for value reference %u is NULL.", vr[i]);
            return fmi2Error;
        }
    }
    // Every text is copied before any slot changes: a text may be one that an
    // earlier element's slot owns, and out of memory must leave all slots as they were.
    char** copies = static_cast<char**>(c->functions.allocateMemory(nvr, sizeof(char*)));
    if (!copies) return fmi2Fatal;
    for (size_t i = 0; i < nvr; ++i) {
        std::size_t len = std::strlen(value[i]);
        copies[i] = static_cast<char*>(c->functions.allocateMemory(len + 1, 1));
        if (!copies[i]) {
            for (size_t k = 0; k < i; ++k) c->functions.freeMemory(copies[k]);
            c->functions.freeMemory(copies);
            return fmi2Fatal;
        }
        std::memcpy(copies[i], value[i], len + 1);
    }
    for (size_t i = 0; i < nvr; ++i) {
        FmuVariable& slot = c->strings[vr[i]];
        const char* old = c->slotValues[DT_STRING][vr[i]].string;
        if (slot.declared && (!old || std::strcmp(old, copies[i]) != 0)) slot.changed = 1;
        slot.set |= slot.declared;
        StoreSlotText(c, static_cast<int>(vr[i]), copies[i]);
    }
    c->functions.freeMemory(copies);
    return fmi2OK;
}

fmi2Status fmi_get_fmustate(fmi2Component c, fmi2FMUstate*) {
    return NotSupported(c, "fmi2GetFMUstate", "Kovra FMU does not support fmi2GetFMUstate.");
}
fmi2Status fmi_set_fmustate(fmi2Component c, fmi2FMUstate) {
    return NotSupported(c, "fmi2SetFMUstate", "Kovra FMU does not support fmi2SetFMUstate.");
}
fmi2Status fmi_free_fmustate(fmi2Component c, fmi2FMUstate*) {
    return NotSupported(c, "fmi2FreeFMUstate", "Kovra FMU does not support fmi2FreeFMUstate.");
}
fmi2Status fmi_serialize_fmustate_size(fmi2Component c, fmi2FMUstate, size_t*) {
    return NotSupported(c, "fmi2SerializedFMUstateSize", "Kovra FMU does not support fmi2SerializedFMUstateSize.");
}
fmi2Status fmi_serialize_fmustate(fmi2Component c, fmi2FMUstate, fmi2Byte[], size_t) {
    return NotSupported(c, "fmi2SerializeFMUstate", "Kovra FMU does not support fmi2SerializeFMUstate.");
}
fmi2Status fmi_deserialize_fmustate(fmi2Component c, const fmi2Byte[], size_t, fmi2FMUstate*) {
    return NotSupported(c, "fmi2DeSerializeFMUstate", "Kovra FMU does not support fmi2DeSerializeFMUstate.");
}
fmi2Status fmi_get_directionalderivative(fmi2Component c, const fmi2ValueReference[], size_t,
                                         const fmi2ValueReference[], size_t, const fmi2Real[],
                                         fmi2Real[]) {
    return NotSupported(c, "fmi2GetDirectionalDerivative", "Kovra FMU does not support fmi2GetDirectionalDerivative.");
}

fmi2Status fmi_set_real_input_derivatives(fmi2Component component, const fmi2ValueReference vr[],
                                          size_t nvr, const fmi2Integer order[],
                                          const fmi2Real value[]) {
    return ForEachDerivative(component, "fmi2SetRealInputDerivatives", true, vr, nvr, order, value,
                             [&](double* entry, size_t i) {
                                 *entry = value[i];
                                 // Only zero input derivatives are accepted (NaN is not zero):
                                 // the plant has no use for others.
                                 return value[i] != 0.0 ? fmi2Fatal : fmi2OK;
                             });
}

fmi2Status fmi_get_real_output_derivatives(fmi2Component component, const fmi2ValueReference vr[],
                                           size_t nvr, const fmi2Integer order[], fmi2Real value[]) {
    return ForEachDerivative(component, "fmi2GetRealOutputDerivatives", false, vr, nvr, order, value,
                             [&](double* entry, size_t i) {
                                 value[i] = *entry;
                                 return fmi2OK;
                             });
}

fmi2Status fmi_cancel_step(fmi2Component component) {
    fmi2Status status;
    LiveInstance(component, "fmi2CancelStep", &status);
    return status;
}

fmi2Status fmi_get_status(fmi2Component component, const fmi2StatusKind s, fmi2Status* value) {
    fmi2Status status;
    if (!LiveInstance(component, "fmi2GetStatus", &status)) return status;
    if (s != fmi2DoStepStatus) return fmi2Discard;
    if (!value) return fmi2Error;
    *value = fmi2OK;
    return fmi2OK;
}

fmi2Status fmi_get_real_status(fmi2Component component, const fmi2StatusKind s, fmi2Real* value) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2GetRealStatus", &status);
    if (!c) return status;
    if (s != fmi2LastSuccessfulTime) return fmi2Discard;
    if (!value) return fmi2Error;
    *value = c->time;
    return fmi2OK;
}

fmi2Status fmi_get_integer_status(fmi2Component component, const fmi2StatusKind, fmi2Integer*) {
    fmi2Status status;
    if (!LiveInstance(component, "fmi2GetIntegerStatus", &status)) return status;
    return fmi2Discard;
}

fmi2Status fmi_get_boolean_status(fmi2Component component, const fmi2StatusKind, fmi2Boolean*) {
    fmi2Status status;
    if (!LiveInstance(component, "fmi2GetBooleanStatus", &status)) return status;
    return fmi2Discard;
}

fmi2Status fmi_get_string_status(fmi2Component component, const fmi2StatusKind s, fmi2String* value) {
    fmi2Status status;
    if (!LiveInstance(component, "fmi2GetStringStatus", &status)) return status;
    if (s == fmi2PendingStatus && value)
        *value = "Did fmiDoStep really return with fmiPending? Then its time to implement this function";
    return fmi2Discard;
}

}  // extern "C"
