/*
 * Owns the plug-in's one PluginState, a function-local static created on the first call to
 * state(). It reports counts from that state and tears it down. unload_fmu ends a loaded FMU
 * through the FMI calls and then calls release_all. release_all frees the import, the context and
 * every table, and resets the counts and sample times. Both functions leave freed pointers null,
 * so repeated calls find nothing left to free.
 */
#include "plugin_state.h"

#include <cstdlib>

namespace olvane {

PluginState& state() {
    static PluginState s;
    return s;
}

SolverCounts reported_counts() {
    const PluginState& s = state();
    SolverCounts n;
    n.inputs = static_cast<long long>(s.input_count);
    n.outputs = static_cast<long long>(s.output_count);
    // A Co-Simulation FMU reports zero states, whatever state_count holds.
    n.states = s.fmu_kind == fmi2_fmu_kind_me ? static_cast<long long>(s.state_count) : 0;
    n.parameters = static_cast<long long>(s.parameter_count);
    return n;
}

namespace {
template <class T>
void drop(T*& p) {
    // Nulling after free is what makes a second release_all harmless.
    std::free(p);
    p = nullptr;
}
}  // namespace

void release_all() {
    PluginState& s = state();
    // The layer frees a live instance before it unmaps the binary.
    if (s.fmu_import) {
        fmi2_import_free(s.fmu_import);
        s.fmu_import = nullptr;
    }
    if (s.import_context) {
        fmi_import_free_context(s.import_context);
        s.import_context = nullptr;
    }
    drop(s.event_indicators);
    drop(s.previous_event_indicators);
    s.indicator_count = 0;
    drop(s.input_slots);
    drop(s.input_discrete);
    s.input_count = 0;
    drop(s.output_slots);
    s.output_count = 0;
    drop(s.output_history[0]);
    drop(s.output_history[1]);
    // The names are freed while parameter_count still bounds the loop; it is reset only
    // afterwards.
    if (s.parameter_names) {
        for (uint64_t i = 0; i < s.parameter_count; ++i) std::free(s.parameter_names[i]);
        drop(s.parameter_names);
    }
    drop(s.parameter_slots);
    s.parameter_count = 0;
    drop(s.partials_A);
    drop(s.partials_B);
    drop(s.partials_C);
    drop(s.partials_D);
    drop(s.xdot_plus);
    drop(s.xdot_minus);
    drop(s.y_plus);
    drop(s.y_minus);
    drop(s.scratch_inputs);
    drop(s.scratch_outputs);
    drop(s.fmu_instance_name);
    s.sample_time[0] = s.sample_time[1] = s.sample_time[2] = -1.0;
    s.restart_pending = 0;
    s.fmu_kind = 0;
    s.discrete_count = 0;
    s.state_count = 0;
    s.fmu_failure_message.clear();
}

void unload_fmu() {
    PluginState& s = state();
    if (s.fmu_import) {
        // The layer frees no instance after an fmi2Fatal.
        if (s.fmu_initialized && fmi2_import_get_failed_status(s.fmu_import) == fmi2OK)
            fmi2_import_terminate(s.fmu_import);
        fmi2_import_free_instance(s.fmu_import);
        fmi2_import_destroy_dllfmu(s.fmu_import);
        fmi2_import_free(s.fmu_import);
        s.fmu_import = nullptr;
    }
    if (s.import_context) {
        fmi_import_free_context(s.import_context);
        s.import_context = nullptr;
    }
    // fmu_import is already null here, so release_all frees only the tables. fmu_initialized is
    // cleared here because release_all keeps it.
    release_all();
    s.fmu_initialized = 0;
}

}  // namespace olvane
