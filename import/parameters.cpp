// GSI_GetParameterName, GSI_GetParameters and GSI_SetParameters.
#include "parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversions.h"
#include "error_buffer.h"
#include "export_guard.h"
#include "gsi_api.h"
#include "messages.h"
#include "plugin_state.h"
#include "slot_io.h"

using olvane::PluginState;
using olvane::VariableSlot;
using olvane::state;
namespace msg = olvane::msg;

namespace {

// The longest name handed out; with its NUL it fills the 256-byte buffers used below.
constexpr std::size_t kMaxName = 255;
// A name over 255 characters is first cut to this length, leaving room for a "_<counter>" suffix.
constexpr std::size_t kCut = 251;
// The step setting must be positive beyond this.
constexpr double kMinStep = 1e-12;

bool is_identifier_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The temporary table of one read or set call: a copy of the parameter slots.
VariableSlot* temporary_table(const PluginState& s) {
    // At least one entry is allocated, so a zero-parameter table is still non-null; null means the
    // allocation failed. The caller releases it with free.
    auto* t = static_cast<VariableSlot*>(std::calloc(s.parameter_count ? s.parameter_count : 1, sizeof(VariableSlot)));
    if (t && s.parameter_count) std::memcpy(t, s.parameter_slots, s.parameter_count * sizeof(VariableSlot));
    return t;
}

}  // namespace

namespace olvane {

// text must have room for strlen(prefix) more bytes; memmove is needed because source and
// destination overlap.
void prepend_prefix(char* text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    std::memmove(text + n, text, std::strlen(text) + 1);
    std::memcpy(text, prefix, n);
}

void make_identifier(char* text) {
    if (text[0] >= '0' && text[0] <= '9') {
        const std::size_t n = std::strlen(text);
        // For example, a 255-character name starting with a digit drops to 254 characters, then
        // "_" brings it back to 255, so it still fits 256 bytes.
        if (n >= kMaxName) text[n - 1] = '\0';
        prepend_prefix(text, "_");
    }
    for (char* p = text; *p; ++p)
        if (!is_identifier_char(static_cast<unsigned char>(*p))) *p = '_';
}

bool parameter_candidate(char* const* names, std::size_t index, char (&out)[256]) {
    const char* full = names[index];
    const std::size_t length = std::strlen(full);
    if (length <= kMaxName) {
        std::memcpy(out, full, length + 1);
        return false;
    }
    char cut[kCut + 1];
    // When the 251st character is "_", the cut keeps 250, so the cut name does not end in "_".
    std::size_t cut_length = full[kCut - 1] == '_' ? kCut - 1 : kCut;
    std::memcpy(cut, full, cut_length);
    cut[cut_length] = '\0';
    std::memcpy(out, cut, cut_length + 1);
    std::size_t counter = 1;
    // Each earlier full name once, in order; the walk does not restart.
    for (std::size_t k = 0; k < index; ++k) {
        // Only an earlier full name equal to the current candidate raises the counter. After a
        // suffix is added, later comparisons use the suffixed text, so "cut" then "cut_2" among
        // earlier names yields "cut_3".
        if (std::strcmp(names[k], out) != 0) continue;
        ++counter;
        char suffix[24];
        const int n = std::snprintf(suffix, sizeof suffix, "_%zu", counter);
        // The cut name gives way so that the counter fits the 255 characters.
        const std::size_t keep = cut_length + std::size_t(n) > kMaxName ? kMaxName - std::size_t(n) : cut_length;
        std::memcpy(out, cut, keep);
        std::memcpy(out + keep, suffix, std::size_t(n) + 1);
    }
    return true;
}

}  // namespace olvane

namespace {

// The exports' bodies; the exports below run them behind the barrier.

void get_parameter_name(int index, char* name, int* err) {
    PluginState& s = state();
    // A null buffer releases all state and reports failure without setting a message.
    if (!name) {
        olvane::release_all();
        *err = 1;
        return;
    }
    if (index < 0 || uint64_t(index) >= s.parameter_count) {
        name[0] = '\0';
        olvane::set_error_format(msg::kParameterIndex, index);
        *err = 1;
        return;
    }
    char candidate[256];
    if (olvane::parameter_candidate(s.parameter_names, std::size_t(index), candidate))
        olvane::set_error_format(msg::kTruncated, candidate);
    std::memcpy(name, candidate, std::strlen(candidate) + 1);
    // The 256-byte candidate fits name, because make_identifier keeps the text at 255 characters
    // or fewer.
    olvane::make_identifier(name);
    *err = 0;
}

void get_parameters(double* values, int* err) {
    PluginState& s = state();
    VariableSlot* current = nullptr;
    // Once initialised, the values are read from the FMU into a copy, so parameter_slots keeps the
    // stored values. Before that, the stored values are returned as they are.
    if (s.fmu_initialized) {
        current = temporary_table(s);
        if (!current) {
            *err = 1;
            return olvane::release_all();
        }
        for (uint64_t i = 0; i < s.parameter_count; ++i) {
            if (olvane::get_slot(s.fmu_import, current[i]) != fmi2OK) {
                olvane::set_error_with_hint(msg::kGetParameters);
                *err = 1;
                std::free(current);
                // A failed read frees the copy and then releases the whole FMU and all its tables.
                return olvane::release_all();
            }
        }
    }
    for (uint64_t i = 0; i < s.parameter_count; ++i)
        values[i] = olvane::load(current ? current[i] : s.parameter_slots[i]);
    std::free(current);
    *err = 0;
}

void set_parameters(int n, const double* values, int* err) {
    PluginState& s = state();
    // After initialisation, setting parameters does nothing.
    if (s.fmu_initialized) return;
    if (olvane::refuse_after_fmu_failure(err)) return;
    VariableSlot* table = temporary_table(s);
    if (!table) {
        *err = 1;
        return;
    }
    // Each value is converted into the copy and sent to the FMU. parameter_slots itself is not
    // changed, and the first failing set stops the loop.
    for (uint64_t i = 0; i < s.parameter_count; ++i) {
        olvane::store(table[i], values[i]);
        if (olvane::set_slot(s.fmu_import, table[i]) != fmi2OK) {
            olvane::set_error_with_hint(msg::kSetParameters);
            *err = 1;
            std::free(table);
            return;
        }
    }
    // Exactly two extra values carry the communication step and the extrapolation order. For
    // example, step 0.005 is taken, order 2.4 becomes 2, and order 3.5 is ignored.
    if (n >= 0 && uint64_t(n) == s.parameter_count + 2) {
        const double step = values[s.parameter_count];
        const double order = values[s.parameter_count + 1];
        if (step > kMinStep) s.communication_step = step;
        if (order >= 0.0 && order <= 3.0) s.extrapolation_order = int(std::round(order));
    }
    std::free(table);
}

}  // namespace

extern "C" {

void GSI_GetParameterName(int index, char* name, int* err) {
    olvane::guarded("GSI_GetParameterName", err, [&] { get_parameter_name(index, name, err); });
}

void GSI_GetParameters(double* values, int* err) {
    olvane::fmu_export("GSI_GetParameters", err, [&] { get_parameters(values, err); }, olvane::AfterFailure::release);
}

void GSI_SetParameters(int n, const double* values, int* err) {
    // Ignored once initialised, as without a failure.
    olvane::guarded("GSI_SetParameters", err, [&] { set_parameters(n, values, err); });
    olvane::keep_fmu_failure_text();
}

}  // extern "C"
