// GSI_GetPartials: A, B, C and D of the element by central differences on
// each state and input in turn. Works in the tables allocated at load: no
// allocation during a computation. Discrete inputs are neither set nor
// perturbed (FMI takes them only in event mode): their columns stay zero.
#include <cmath>

#include "conversions.h"
#include "error_buffer.h"
#include "export_guard.h"
#include "gsi_api.h"
#include "messages.h"
#include "partials.h"
#include "plugin_state.h"
#include "slot_io.h"

using olvane::PluginState;
using olvane::state;
namespace msg = olvane::msg;

namespace {

bool fail(const char* text, int* err) {
    olvane::set_error_with_hint(text);
    *err = 1;
    return false;
}

// Column j of the derivative and output matrices from one perturbed entry
// v of x or u; the entry gets its value back on every path, bit for bit.
bool difference_column(PluginState& s, double t, double* u, double* x, double& v, double* of_derivatives,
                       double* of_outputs, uint64_t j, int* err) {
    const double saved = v;
    const double h = 1e-6 * std::fmax(std::fabs(saved), 1e-6);
    v = saved + h;
    olvane::Get_Y_DX(t, u, x, s.y_plus, s.xdot_plus, err);
    if (*err == 0) {
        v = v - h - h;
        olvane::Get_Y_DX(t, u, x, s.y_minus, s.xdot_minus, err);
    }
    v = saved;
    if (*err) return false;
    const double width = h + h;
    if (of_derivatives)
        for (uint64_t i = 0; i < s.state_count; ++i)
            of_derivatives[j * s.state_count + i] = (s.xdot_plus[i] - s.xdot_minus[i]) / width;
    if (of_outputs)
        for (uint64_t i = 0; i < s.output_count; ++i)
            of_outputs[j * s.output_count + i] = (s.y_plus[i] - s.y_minus[i]) / width;
    return true;
}

bool recompute_all(PluginState& s, double t, double* u, double* x, int* err) {
    if (fmi2_import_set_time(s.fmu_import, t) != fmi2OK) return fail(msg::kPartialsTime, err);
    for (uint64_t j = 0; j < s.state_count; ++j)
        if (!difference_column(s, t, u, x, x[j], s.partials_A, s.partials_C, j, err)) return false;
    for (uint64_t j = 0; j < s.input_count; ++j)
        if (!s.input_discrete[j] && !difference_column(s, t, u, x, u[j], s.partials_B, s.partials_D, j, err))
            return false;
    return true;
}

void copy(const double* from, uint64_t rows, uint64_t columns, double* to) {
    for (uint64_t k = 0; k < rows * columns; ++k) to[k] = from[k];
}

}  // namespace

namespace olvane {

void Get_Y_DX(double, const double* u, double* x, double* y, double* xdot, int* err) {
    PluginState& s = state();
    fmi2_import_t* fmu = s.fmu_import;
    *err = 0;
    for (uint64_t i = 0; i < s.input_count; ++i)
        if (!s.input_discrete[i] && set_scratch(fmu, s.input_slots[i], s.scratch_inputs[i], u[i]) != fmi2OK)
            return void(fail(msg::kYdxInputs, err));
    if (s.state_count > 0 && fmi2_import_set_continuous_states(fmu, x, s.state_count) != fmi2OK)
        return void(fail(msg::kYdxStates, err));
    if (fmi2_import_get_derivatives(fmu, xdot, s.state_count) != fmi2OK)
        return void(fail(msg::kYdxDerivatives, err));
    for (uint64_t i = 0; i < s.output_count; ++i) {
        if (get_scratch(fmu, s.output_slots[i], s.scratch_outputs[i]) != fmi2OK)
            return void(fail(msg::kYdxOutputs, err));
        y[i] = load(s.scratch_outputs[i]);
    }
}

}  // namespace olvane

namespace {

void get_partials(double t, double* u, double* x, double* matrix, char which, int recompute, int* err) {
    PluginState& s = state();
    if (!s.fmu_import) {
        olvane::set_error(msg::kNoFmu);
        *err = 1;
        return;
    }
    *err = 0;
    if (recompute && s.fmu_kind == fmi2_fmu_kind_me && !recompute_all(s, t, u, x, err)) return;
    const uint64_t nx = s.state_count, nu = s.input_count, ny = s.output_count;
    switch (which) {
        case 'A': case 'a': copy(s.partials_A, nx, nx, matrix); break;
        case 'B': case 'b': copy(s.partials_B, nx, nu, matrix); break;
        case 'C': case 'c': copy(s.partials_C, ny, nx, matrix); break;
        case 'D': case 'd': copy(s.partials_D, ny, nu, matrix); break;
        default: break;
    }
}

}  // namespace

extern "C" {

void GSI_GetPartials(double t, double* u, double* x, double* matrix, char which, int recompute, int* err) {
    olvane::fmu_export("GSI_GetPartials", err, [&] { get_partials(t, u, x, matrix, which, recompute, err); });
}

}  // extern "C"
