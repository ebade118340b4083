// The plug-in's process-wide state: one record, one owner (this unit), reset
// in one place (release_all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fmuimport.h"

namespace olvane {

// One FMI variable as the plug-in hands it to the import layer.
struct VariableSlot {
    fmi2ValueReference vr;
    int32_t base_type;  // fmi2_base_type_enu_t
    union {
        double real;
        int32_t integer;  // integer, boolean (0/1), enumeration
    } value;
};

// The counts by which the solver sizes u, y, x and the parameter values.
struct SolverCounts {
    long long inputs = -1, outputs = -1, states = -1, parameters = -1;
};

// Rounds of new discrete states before an event iteration gives up.
inline constexpr int kMaxDiscreteRounds = 10000;

// What the failure texts keep allocated, so that a short text needs no
// allocation (the one of an out-of-memory failure included).
inline constexpr std::size_t kKeptRoom = 1024;

struct PluginState {
    PluginState() {
        last_error_message.reserve(kKeptRoom);
        fmu_failure_message.reserve(kKeptRoom);
    }
    fmi2_import_t* fmu_import = nullptr;
    fmi_import_context_t* import_context = nullptr;
    jm_callbacks fmilib_callbacks{};
    int fmu_kind = 0;
    char* fmu_instance_name = nullptr;  // 256 bytes while held
    double communication_step = 0.01;
    double next_delta_t = 0.01;
    int extrapolation_order = 0;
    double sample_time[3] = {-1.0, -1.0, -1.0};
    int restart_pending = 0;
    int fmu_initialized = 0;
    std::string last_error_message;  // whole; the solver gets solver_text() of it
    uint64_t input_count = 0, output_count = 0, parameter_count = 0;
    VariableSlot* input_slots = nullptr;
    VariableSlot* output_slots = nullptr;
    VariableSlot* output_history[2] = {nullptr, nullptr};
    VariableSlot* parameter_slots = nullptr;
    VariableSlot* scratch_inputs = nullptr;
    VariableSlot* scratch_outputs = nullptr;
    char** parameter_names = nullptr;
    uint64_t state_count = 0, indicator_count = 0;
    double* event_indicators = nullptr;
    double* previous_event_indicators = nullptr;
    fmi2_event_info_t event_info{};
    uint32_t discrete_count = 0;
    double* partials_A = nullptr;
    double* partials_B = nullptr;
    double* partials_C = nullptr;
    double* partials_D = nullptr;
    double* xdot_plus = nullptr;
    double* xdot_minus = nullptr;
    double* y_plus = nullptr;
    double* y_minus = nullptr;
    // The text of the export in which the FMU returned fmi2Error or
    // fmi2Fatal (the layer keeps that status and makes no further call);
    // cleared when the FMU is released.
    std::string fmu_failure_message;
    // Per input: set only in initialisation or event mode (an integer,
    // boolean or enumeration, or a real of discrete variability).
    unsigned char* input_discrete = nullptr;
    // The counts the solver last read (GSI_GetNumU, _Y, _X, _Parameters),
    // by which it sized its vectors; -1 until it asks. Unloads keep them.
    SolverCounts told;
};

PluginState& state();

// The counts the count exports report for what is loaded now (no states
// for Co-Simulation).
SolverCounts reported_counts();

// Unloads the FMU (a live instance is freed first, never terminated) and
// frees every table; keeps fmu_initialized, the message, the step, the
// order, next_delta_t and event_info.
void release_all();

// Ends a loaded FMU as GSI_Terminate does (terminate when initialised, free
// the instance, unload; after an fmi2Error only the instance is freed, after
// an fmi2Fatal nothing is called) and releases everything; the message stays.
void unload_fmu();

}  // namespace olvane
