// The simulation calls: GSI_GetX, GSI_GetDX, GSI_GetY, GSI_GetDiscY and
// GSI_DeltaT. A failure leaves its text, sets err 1 and leaves the FMU
// loaded, in whatever mode it had reached.
//
// FMI lets discrete inputs (integers, booleans, enumerations and reals of
// discrete variability) be set only in initialisation or event mode: the
// Model Exchange calls set the continuous inputs as they come and a changed
// discrete input in an event of its own.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "conversions.h"
#include "error_buffer.h"
#include "export_guard.h"
#include "extrapolation.h"
#include "gsi_api.h"
#include "loggers.h"
#include "messages.h"
#include "plugin_state.h"
#include "slot_io.h"

using olvane::PluginState;
using olvane::state;
namespace msg = olvane::msg;

namespace {

// Distance below which t counts as the FMU's next event time.
constexpr double kTimeEventWindow = 1e-6;
// Time to the next discrete update when the FMU names no event time.
constexpr double kNoNextEvent = 1e10;

// The texts of one caller of the Model Exchange evaluation; the lower-case
// hint goes with the texts marked so.
struct Place {
    const char* time;
    bool time_lower;
    const char* inputs;
    bool inputs_lower;
    const char* states;
    const char* indicators;
    const char* completed;
    const char* terminate;
    const char* event_mode;
    const char* event_update;
    const char* continuous;
};

constexpr Place kGetY{msg::kYTime,        true,
                      msg::kYInputs,      true,
                      msg::kYStates,      msg::kYIndicators,
                      msg::kYCompleted,   msg::kYTerminate,
                      msg::kYEventMode,   msg::kYEventUpdate,
                      msg::kYContinuous};
// GetDiscY evaluates only FMUs without states: it has no states text.
constexpr Place kDiscY{msg::kSimTime,       false,
                       msg::kSimInputs,     false,
                       nullptr,             msg::kSimIndicators,
                       msg::kSimCompleted,  msg::kSimTerminate,
                       msg::kSimEventMode,  msg::kSimEventUpdate,
                       msg::kSimContinuous};

void fail(const char* text, int* err, bool lower = false) {
    if (lower) olvane::set_error_with_lower_hint(text);
    else olvane::set_error_with_hint(text);
    *err = 1;
}

// With nothing loaded there is no FMU to call: report it, touch nothing.
bool loaded(int* err) {
    if (state().fmu_import) return true;
    olvane::set_error(msg::kNoFmu);
    *err = 1;
    return false;
}

bool model_exchange() { return state().fmu_kind == fmi2_fmu_kind_me; }

// Sets the inputs of u through input_slots.
bool set_inputs(PluginState& s, const double* u) {
    for (uint64_t i = 0; i < s.input_count; ++i) {
        olvane::store(s.input_slots[i], u[i]);
        if (olvane::set_slot(s.fmu_import, s.input_slots[i]) != fmi2OK) return false;
    }
    return true;
}

bool same_value(const olvane::VariableSlot& a, const olvane::VariableSlot& b) {
    if (a.base_type != fmi2_base_type_real) return a.value.integer == b.value.integer;
    // Bit for bit, so that a NaN held is no change.
    uint64_t x, y;
    std::memcpy(&x, &a.value.real, sizeof x);
    std::memcpy(&y, &b.value.real, sizeof y);
    return x == y;
}

// Whether u gives a discrete input another value than the one last applied.
bool discrete_input_changed(const PluginState& s, const double* u) {
    for (uint64_t i = 0; i < s.input_count; ++i) {
        if (!s.input_discrete[i]) continue;
        olvane::VariableSlot next = s.input_slots[i];
        olvane::store(next, u[i]);
        if (!same_value(next, s.input_slots[i])) return true;
    }
    return false;
}

// Sets the continuous inputs of u in continuous-time mode, through
// input_slots (GetY) or the scratch slots (GetDX).
bool set_continuous_inputs(PluginState& s, const double* u, bool scratch) {
    for (uint64_t i = 0; i < s.input_count; ++i) {
        if (s.input_discrete[i]) continue;
        fmi2Status status;
        if (scratch) {
            status = olvane::set_scratch(s.fmu_import, s.input_slots[i], s.scratch_inputs[i], u[i]);
        } else {
            olvane::store(s.input_slots[i], u[i]);
            status = olvane::set_slot(s.fmu_import, s.input_slots[i]);
        }
        if (status != fmi2OK) return false;
    }
    return true;
}

// Where an event stopped.
enum class EventStep { done, event_mode, inputs, update, terminate, continuous };

// Event mode, the discrete inputs of u that changed (none without u), the
// discrete-state iteration and back to continuous-time mode. A discrete
// input counts as applied, in input_slots, once the FMU took it.
EventStep handle_event(PluginState& s, double t, const double* u) {
    fmi2_import_t* fmu = s.fmu_import;
    if (fmi2_import_enter_event_mode(fmu) != fmi2OK) return EventStep::event_mode;
    for (uint64_t i = 0; u && i < s.input_count; ++i) {
        if (!s.input_discrete[i]) continue;
        olvane::VariableSlot next = s.input_slots[i];
        olvane::store(next, u[i]);
        if (same_value(next, s.input_slots[i])) continue;
        if (olvane::set_slot(fmu, next) != fmi2OK) return EventStep::inputs;
        s.input_slots[i] = next;
    }
    s.event_info.newDiscreteStatesNeeded = fmi2True;
    // An FMU that asks for new rounds forever must not hang the solver.
    for (int round = 0; s.event_info.newDiscreteStatesNeeded; ++round) {
        if (round == olvane::kMaxDiscreteRounds) olvane::log_event_iteration_bound(t, round);
        if (round == olvane::kMaxDiscreteRounds || fmi2_import_new_discrete_states(fmu, &s.event_info) != fmi2OK)
            return EventStep::update;
        if (s.event_info.terminateSimulation) return EventStep::terminate;
    }
    if (fmi2_import_enter_continuous_time_mode(fmu) != fmi2OK) return EventStep::continuous;
    return EventStep::done;
}

// A state event: some indicator changed its domain between the reads. FMI
// parts them as z > 0 and z <= 0, so one that lands exactly on 0 has left
// z > 0, and one that leaves 0 downwards has not changed.
bool state_event(const PluginState& s) {
    for (uint64_t i = 0; i < s.indicator_count; ++i)
        if ((s.previous_event_indicators[i] > 0.0) != (s.event_indicators[i] > 0.0)) return true;
    return false;
}

// The FMU at time t with inputs u (and states x when it has states), the
// integrator step completed and an event handled when one is due.
bool evaluate_me(PluginState& s, double t, const double* u, const double* x, const Place& p, bool mark_restart,
                 int* err) {
    fmi2_import_t* fmu = s.fmu_import;
    if (fmi2_import_set_time(fmu, t) != fmi2OK) return fail(p.time, err, p.time_lower), false;
    if (!set_continuous_inputs(s, u, false)) return fail(p.inputs, err, p.inputs_lower), false;
    const bool input_event = discrete_input_changed(s, u);
    if (s.state_count > 0 && fmi2_import_set_continuous_states(fmu, x, s.state_count) != fmi2OK)
        return fail(p.states, err, true), false;
    bool crossed = false;
    if (s.indicator_count > 0) {
        std::swap(s.event_indicators, s.previous_event_indicators);
        if (fmi2_import_get_event_indicators(fmu, s.event_indicators, s.indicator_count) != fmi2OK)
            return fail(p.indicators, err), false;
        crossed = state_event(s);
    }
    int enter_event_mode = 0, terminate = 0;
    if (fmi2_import_completed_integrator_step(fmu, 1, &enter_event_mode, &terminate) != fmi2OK)
        return fail(p.completed, err), false;
    if (terminate) return fail(p.terminate, err), false;
    const bool time_event =
        s.event_info.nextEventTimeDefined && std::fabs(t - s.event_info.nextEventTime) < kTimeEventWindow;
    if (!enter_event_mode && !crossed && !time_event && !input_event) return true;

    switch (handle_event(s, t, input_event ? u : nullptr)) {
        case EventStep::done: break;
        case EventStep::event_mode: return fail(p.event_mode, err), false;
        case EventStep::inputs: return fail(p.inputs, err, p.inputs_lower), false;
        case EventStep::update: return fail(p.event_update, err), false;
        case EventStep::terminate: return fail(p.terminate, err), false;
        case EventStep::continuous: return fail(p.continuous, err), false;
    }
    if (mark_restart && s.state_count > 0) s.restart_pending = 1;
    if (s.indicator_count > 0 &&
        fmi2_import_get_event_indicators(fmu, s.event_indicators, s.indicator_count) != fmi2OK)
        return fail(p.indicators, err), false;
    return true;
}

// Reads the outputs into output_slots and writes them converted to y.
bool read_outputs(PluginState& s, double* y) {
    for (uint64_t i = 0; i < s.output_count; ++i) {
        if (olvane::get_slot(s.fmu_import, s.output_slots[i]) != fmi2OK) return false;
        y[i] = olvane::load(s.output_slots[i]);
    }
    return true;
}

// Co-Simulation outputs at t: reals extrapolated over the three samples,
// the others from the newest sample.
void extrapolated_outputs(const PluginState& s, double t, double* y) {
    const OutputExtrapolation plan =
        PlanExtrapolation(s.extrapolation_order, t, s.sample_time[0], s.sample_time[1], s.sample_time[2]);
    for (uint64_t i = 0; i < s.output_count; ++i) {
        const olvane::VariableSlot& newest = s.output_slots[i];
        if (newest.base_type != fmi2_base_type_real) {
            y[i] = olvane::load(newest);
            continue;
        }
        ApplyExtrapolation(plan, newest.value.real, s.output_history[0][i].value.real,
                           s.output_history[1][i].value.real, &y[i]);
    }
}

void cs_step(PluginState& s, double t, const double* u, double* y, int* err) {
    if (!set_inputs(s, u)) return fail(msg::kSimInputs, err);
    if (fmi2_import_do_step(s.fmu_import, t, s.communication_step, 1) != fmi2OK) return fail(msg::kSimDoStep, err);
    // The new sample is stamped with the step's start.
    s.sample_time[2] = s.sample_time[1];
    s.sample_time[1] = s.sample_time[0];
    s.sample_time[0] = t;
    for (uint64_t i = 0; i < s.output_count; ++i) {
        olvane::VariableSlot& newest = s.output_slots[i];
        if (newest.base_type == fmi2_base_type_real) {
            s.output_history[1][i].value.real = s.output_history[0][i].value.real;
            s.output_history[0][i].value.real = newest.value.real;
        }
        if (olvane::get_slot(s.fmu_import, newest) != fmi2OK) return fail(msg::kSimOutputs, err);
        y[i] = olvane::load(newest);
    }
    *err = 0;
}

// The exports' bodies; the exports below run them behind the barrier.

void get_x(double* x, int* err) {
    PluginState& s = state();
    if (!loaded(err)) return;
    if (s.state_count == 0) {
        x[0] = 0.0;
    } else if (fmi2_import_get_continuous_states(s.fmu_import, x, s.state_count) != fmi2OK) {
        return fail(msg::kGetXStates, err);
    }
    *err = 0;
}

void get_dx(double t, const double* u, const double* x, double* xdot, int* err) {
    PluginState& s = state();
    if (!loaded(err)) return;
    if (s.state_count == 0) {
        xdot[0] = 0.0;
        *err = 0;
        return;
    }
    fmi2_import_t* fmu = s.fmu_import;
    if (fmi2_import_set_time(fmu, t) != fmi2OK) return fail(msg::kDxTime, err);
    if (!set_continuous_inputs(s, u, true)) return fail(msg::kDxInputs, err);
    if (discrete_input_changed(s, u) && handle_event(s, t, u) != EventStep::done) return fail(msg::kDxInputs, err);
    if (fmi2_import_set_continuous_states(fmu, x, s.state_count) != fmi2OK) return fail(msg::kDxStates, err);
    if (fmi2_import_get_derivatives(fmu, xdot, s.state_count) != fmi2OK) return fail(msg::kDxDerivatives, err);
    *err = 0;
}

void get_y(double t, const double* u, const double* x, double* y, int* err) {
    PluginState& s = state();
    if (!loaded(err)) return;
    if (!model_exchange()) {
        extrapolated_outputs(s, t, y);
        *err = 0;
        return;
    }
    if (!evaluate_me(s, t, u, x, kGetY, true, err)) return;
    s.next_delta_t = s.event_info.nextEventTimeDefined ? s.event_info.nextEventTime - t : kNoNextEvent;
    if (!read_outputs(s, y)) return fail(msg::kYOutputs, err, true);
    *err = 0;
}

void get_disc_y(double t, const double* u, const double* x, double* y, int* err) {
    PluginState& s = state();
    if (!loaded(err)) return;
    if (!model_exchange()) return cs_step(s, t, u, y, err);
    // A Model Exchange FMU with states or outputs is updated by GSI_GetY.
    if (s.state_count > 0 || s.output_count > 0) {
        *err = 0;
        return;
    }
    if (!evaluate_me(s, t, u, x, kDiscY, false, err)) return;
    const fmi2_event_info_t& e = s.event_info;
    s.next_delta_t = e.nextEventTimeDefined && !(e.nextEventTime > t + s.communication_step)
                         ? e.nextEventTime - t
                         : s.communication_step;
    *err = 0;
}

}  // namespace

extern "C" {

void GSI_GetX(double* x, int* err) {
    olvane::fmu_export("GSI_GetX", err, [&] { get_x(x, err); });
}

void GSI_GetDX(double t, const double* u, const double* x, double* xdot, int* err) {
    olvane::fmu_export("GSI_GetDX", err, [&] { get_dx(t, u, x, xdot, err); });
}

void GSI_GetY(double t, const double* u, const double* x, double* y, int* err) {
    olvane::fmu_export("GSI_GetY", err, [&] { get_y(t, u, x, y, err); });
}

void GSI_GetDiscY(double t, const double* u, const double* x, double* y, int* err) {
    olvane::fmu_export("GSI_GetDiscY", err, [&] { get_disc_y(t, u, x, y, err); });
}

void GSI_DeltaT(void*, double* dt, int* err) {
    olvane::fmu_export("GSI_DeltaT", err, [&] {
        const PluginState& s = state();
        dt[0] = model_exchange() ? s.next_delta_t : s.communication_step;
        *err = 0;
    });
}

}  // extern "C"
