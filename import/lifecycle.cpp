// Loading, initialisation and termination: GSI_Initialize,
// GSI_InitializeFMU_PART1, GSI_InitializeFMU_PART2, GSI_Terminate.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "conversions.h"
#include "error_buffer.h"
#include "export_guard.h"
#include "gsi_api.h"
#include "loggers.h"
#include "master_config.h"
#include "messages.h"
#include "module_path.h"
#include "native_path.h"
#include "plugin_state.h"
#include "slot_io.h"

namespace fs = std::filesystem;
using olvane::PluginState;
using olvane::VariableSlot;
using olvane::state;

namespace {

// Asks calloc for at least one element, so a count of 0 still gives a non-null zeroed block and a
// null result means only that the allocation failed.
template <class T>
T* table(uint64_t n) {
    return static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
}

// The start value of a variable into a slot by its base type.
void start_of(fmi2_import_variable_t* v, VariableSlot& slot) {
    // Only the four numeric base types get a start value; a boolean start is kept in the integer
    // member, and any other type leaves the value as the caller set it.
    switch (slot.base_type) {
        case fmi2_base_type_real:
            slot.value.real = fmi2_import_get_real_variable_start(fmi2_import_get_variable_as_real(v));
            break;
        case fmi2_base_type_int:
            slot.value.integer = fmi2_import_get_integer_variable_start(fmi2_import_get_variable_as_integer(v));
            break;
        case fmi2_base_type_bool:
            slot.value.integer = fmi2_import_get_boolean_variable_start(fmi2_import_get_variable_as_boolean(v));
            break;
        case fmi2_base_type_enum:
            slot.value.integer = fmi2_import_get_enum_variable_start(fmi2_import_get_variable_as_enum(v));
            break;
        default: break;
    }
}

// Replaces any earlier text, then releases all that is loaded; *err is left to the caller.
void fail_release(const char* text) {
    olvane::set_error(text);
    olvane::release_all();
}

// The loading failures the solver's console shows; the buffer holds them too,
// and nothing is released.
void fail_on_stderr(const char* text) {
    std::fputs(text, stderr);
    olvane::set_error(text);
}

// An archive that did not unpack, or whose description cannot be read,
// fails with the layer's reason; one that is not FMI 2.0 with the version text.
void fail_unpack(const fmi_import_context_t* context) {
    // A null context, from a failed fmi_import_allocate_context, is reported as out of memory for
    // GSI_Initialize.
    if (!context) {
        olvane::set_error_format(olvane::msg::kOutOfMemory, "GSI_Initialize");
        return olvane::release_all();
    }
    const char* reason = fmi_import_get_last_error(context);
    // An empty reason from the layer means the archive was read but is not FMI 2.0, so the version
    // text is given instead.
    if (!reason[0]) return fail_release(olvane::msg::kVersion);
    olvane::set_error(reason);
    olvane::append_error("\n");
    olvane::release_all();
}

// The counts of a load that differ from those the solver sized its vectors
// by, as the text that refuses the load; empty when they agree.
std::string counts_unlike_told() {
    // Example: with told.inputs 2 and now.inputs 3, one item is formatted from 3, "inputs" and 2;
    // a second differing row is joined after ", ". The singular word is used only for a current
    // count of exactly 1.
    const olvane::SolverCounts now = olvane::reported_counts(), told = state().told;
    const struct {
        long long now, told;
        const char *one, *many;
    } rows[] = {{now.inputs, told.inputs, "input", "inputs"},
                {now.outputs, told.outputs, "output", "outputs"},
                {now.states, told.states, "state", "states"},
                {now.parameters, told.parameters, "parameter", "parameters"}};
    std::string items;
    for (const auto& r : rows) {
        // A count the solver never read: its vectors come from its model.
        if (r.told < 0 || r.told == r.now) continue;
        char item[96];
        std::snprintf(item, sizeof item, olvane::msg::kToldItem, r.now, r.now == 1 ? r.one : r.many, r.told);
        items += (items.empty() ? "" : ", ") + std::string(item);
    }
    // The start and end texts wrap the list only when some count differs, so an empty result means
    // the counts agree.
    return items.empty() ? items : olvane::msg::kToldStart + items + olvane::msg::kToldEnd;
}

// Unlike fail_release it also sets *err, for the bodies that set it to 0 on entry.
void fail_release_hint(const char* text, int* err) {
    olvane::set_error_with_hint(text);
    *err = 1;
    olvane::release_all();
}

// Tables sized by the model counts; states and indicators are known.
bool allocate_tables(PluginState& s, const fmi2_import_model_counts_t& n) {
    // The state count is read from s, set just before for a Model Exchange FMU; the other three
    // counts come from the model counts.
    const uint64_t nx = s.state_count, nu = n.num_inputs, ny = n.num_outputs, np = n.num_parameters;
    s.input_slots = table<VariableSlot>(nu);
    s.input_discrete = table<unsigned char>(nu);
    s.scratch_inputs = table<VariableSlot>(nu);
    s.output_slots = table<VariableSlot>(ny);
    s.output_history[0] = table<VariableSlot>(ny);
    s.output_history[1] = table<VariableSlot>(ny);
    s.scratch_outputs = table<VariableSlot>(ny);
    s.parameter_slots = table<VariableSlot>(np);
    s.parameter_names = table<char*>(np);
    // A partials matrix exists only when both its dimensions are non-zero, which the final test
    // mirrors: A is nx by nx, B nx by nu, C ny by nx, D ny by nu.
    if (nx > 0) s.partials_A = table<double>(nx * nx);
    if (nx > 0 && nu > 0) s.partials_B = table<double>(nx * nu);
    if (nx > 0 && ny > 0) s.partials_C = table<double>(ny * nx);
    if (nu > 0 && ny > 0) s.partials_D = table<double>(ny * nu);
    // The four work vectors take the largest of the three counts; nx 4, nu 2 and ny 7 give 7
    // doubles each.
    uint64_t work = nx;
    if (nu > work) work = nu;
    if (ny > work) work = ny;
    s.xdot_plus = table<double>(work);
    s.xdot_minus = table<double>(work);
    s.y_plus = table<double>(work);
    s.y_minus = table<double>(work);
    // Every table is tried before any is tested, so after a partial failure the pointers that
    // succeeded are already stored in s for the release that follows.
    return s.input_slots && s.input_discrete && s.scratch_inputs && s.output_slots && s.output_history[0] &&
           s.output_history[1] && s.scratch_outputs && s.parameter_slots && s.parameter_names && s.xdot_plus &&
           s.xdot_minus && s.y_plus && s.y_minus && (nx == 0 || s.partials_A) &&
           (nx == 0 || nu == 0 || s.partials_B) && (nx == 0 || ny == 0 || s.partials_C) &&
           (nu == 0 || ny == 0 || s.partials_D);
}

// Takes the inputs, outputs and parameters with a start value into their
// tables, in document order; strings are not kept.
bool collect_variables(PluginState& s, fmi2_import_variable_list_t* list, size_t size) {
    // The list is freed on every path out, both failures included, so the caller must not free it
    // after this call.
    for (size_t i = 0; i < size; ++i) {
        fmi2_import_variable_t* v = fmi2_import_get_variable(list, i);
        if (!v) {
            fmi2_import_free_variable_list(list);
            olvane::set_error_format(olvane::msg::kVariableImport, i);
            return false;
        }
        const fmi2_causality_enu_t causality = fmi2_import_get_causality(v);
        const fmi2_base_type_enu_t type = fmi2_import_get_variable_base_type(v);
        if (type == fmi2_base_type_str) continue;
        // String variables were skipped above and take no slot in any table.
        VariableSlot slot{fmi2_import_get_variable_vr(v), int32_t(type), {0.0}};
        if (causality == fmi2_causality_enu_input) {
            // An input counts as discrete when its type is not real, or when it is real with
            // discrete variability.
            s.input_discrete[s.input_count] =
                type != fmi2_base_type_real || fmi2_import_get_variability(v) == fmi2_variability_enu_discrete;
            // The counts serve as the index of the next free row and start at 0 for each load.
            s.input_slots[s.input_count++] = slot;
        } else if (causality == fmi2_causality_enu_output) {
            s.output_slots[s.output_count++] = slot;
        } else if (causality == fmi2_causality_enu_parameter && fmi2_import_get_variable_has_start(v)) {
            start_of(v, slot);
            const char* name = fmi2_import_get_variable_name(v);
            // Each name gets its own malloc'd copy, kept in parameter_names at the same index as
            // its slot.
            char* copy = static_cast<char*>(std::malloc(std::strlen(name) + 1));
            if (!copy) {
                fmi2_import_free_variable_list(list);
                olvane::set_error(olvane::msg::kNoTables);
                return false;
            }
            std::strcpy(copy, name);
            s.parameter_names[s.parameter_count] = copy;
            s.parameter_slots[s.parameter_count++] = slot;
        }
    }
    fmi2_import_free_variable_list(list);
    return true;
}

// The exports' bodies; the exports below run them behind the barrier.

void initialize(int* err) {
    PluginState& s = state();
    // Loading over a loaded FMU would unpack over its mapped binary.
    if (s.fmu_import || s.import_context) olvane::unload_fmu();
    else if (s.fmu_instance_name) olvane::release_all();  // left by a load that failed early
    *err = 1;
    // *err was set to 1 just above, so each early return below reports a failure; only the last
    // statement clears it. The counts start at 0 because collect_variables uses them as row
    // indices.
    s.input_count = s.output_count = s.parameter_count = 0;
    // 256 zeroed bytes, into which the master configuration reader writes the instance name.
    s.fmu_instance_name = static_cast<char*>(std::calloc(256, 1));
    if (!s.fmu_instance_name) return olvane::set_error(olvane::msg::kNoInstanceName);

    std::string config_name, fmu_path;
    int visible = 0;
    char kind_choice[3] = "ME";
    // When no configuration file name is found, the reader gets nullptr.
    if (!olvane::master_config_file_name(config_name)) config_name.clear();
    if (olvane::read_master_config(config_name.empty() ? nullptr : config_name.c_str(), &s.communication_step,
                                   s.fmu_instance_name, &fmu_path, &visible, kind_choice,
                                   &s.extrapolation_order) != 0) {
        // The reader's own text, if any, stays in front of this one.
        olvane::append_error(olvane::msg::kConfigReadFailed);
        olvane::release_all();
        return;
    }
    std::string refusal;
    if (!olvane::instance_name_accepted(s.fmu_instance_name, refusal)) return fail_release(refusal.c_str());
    s.next_delta_t = s.communication_step;

    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // fail_on_stderr releases nothing and leaves *err at 1.
    if (ec) return fail_on_stderr(olvane::msg::kNoCwd);
    std::string unzip_dir;
    try {
        // Texts of the import layer from here on.
        unzip_dir = fmuimport::TextFromPath(cwd) + "/fmu/" + olvane::path_text_of_config_text(s.fmu_instance_name);
    } catch (const std::bad_alloc&) {
        return fail_on_stderr(olvane::msg::kNoUnzipPath);
    }
    // The UTF-8 text becomes a path again for the filesystem calls, while unzip_dir stays text for
    // the import layer.
    const fs::path unzip_path = fmuimport::PathFromText(unzip_dir);
    bool made_unzip_dir = false;
    // cwd/fmu and then the unpack folder are made when missing; a create that returns false
    // because the folder already exists is accepted, while an error or a file of that name fails
    // the load.
    if (!fs::is_directory(unzip_path, ec)) {
        // A folder that cannot be made is the reason the load fails.
        for (const fs::path& folder : {cwd / "fmu", unzip_path}) {
            std::error_code probe;
            if (fs::create_directory(folder, ec)) {
                // Records only a folder this call made, so the refusal path below removes no
                // folder that existed before.
                if (folder == unzip_path) made_unzip_dir = true;
                continue;
            }
            if (fs::is_directory(folder, probe)) continue;
            olvane::set_error(("Cannot create the folder " + fmuimport::TextFromPath(folder) + ": " +
                               (ec ? ec.message() : std::string("a file of that name is in the way")) + "\n")
                                  .c_str());
            return olvane::release_all();
        }
    }
    fmu_path = olvane::path_text_of_config_text(fmu_path);

    // The library allocates with the C allocator and logs through fmilib_logger, at debug level
    // only when fmi_log_enabled is true.
    s.fmilib_callbacks.malloc = std::malloc;
    s.fmilib_callbacks.calloc = std::calloc;
    s.fmilib_callbacks.realloc = std::realloc;
    s.fmilib_callbacks.free = std::free;
    s.fmilib_callbacks.logger = olvane::fmilib_logger;
    s.fmilib_callbacks.log_level = olvane::fmi_log_enabled() ? jm_log_level_debug : jm_log_level_nothing;
    s.fmilib_callbacks.context = nullptr;
    fmi2CallbackFunctions callbacks{};
    // calloc matches allocateMemory's (count, size) form from fmi2CallbackFunctions, and the FMU's
    // blocks start zeroed.
    callbacks.logger = olvane::fmu_logger;
    callbacks.allocateMemory = std::calloc;
    callbacks.freeMemory = std::free;
    s.import_context = fmi_import_allocate_context(&s.fmilib_callbacks);

    // This call unpacks the archive into unzip_dir and reads its FMI version; any version but 2.0
    // refuses the load.
    if (fmi_import_get_fmi_version(s.import_context, fmu_path.c_str(), unzip_dir.c_str()) != fmi_version_2_0_enu) {
        // A refused archive leaves no empty folder of its own (removing
        // fails on a folder that holds anything).
        if (made_unzip_dir) fs::remove(unzip_path, ec);
        return fail_unpack(s.import_context);
    }
    s.fmu_import = fmi2_import_parse_xml(s.import_context, unzip_dir.c_str(), nullptr);
    if (!s.fmu_import) return fail_release(olvane::msg::kParse);

    const fmi2_fmu_kind_enu_t kind = fmi2_import_get_fmu_kind(s.fmu_import);
    if (kind == fmi2_fmu_kind_unknown) return fail_release(olvane::msg::kKind);
    // For an FMU with both kinds the configuration chooses: "CS" gives 2 and anything else 1, the
    // library's Co-Simulation and Model Exchange values; otherwise the FMU's own kind is kept.
    s.fmu_kind = kind == fmi2_fmu_kind_me_and_cs ? (std::strcmp(kind_choice, "CS") == 0 ? 2 : 1) : int(kind);

    // Loads the FMU's binary for the chosen kind; the layer's last error names the reason when it
    // fails.
    if (fmi2_import_create_dllfmu(s.fmu_import, fmi2_fmu_kind_enu_t(s.fmu_kind), &callbacks) == jm_status_error) {
        olvane::set_error_format(olvane::msg::kDll, fmi2_import_get_last_error(s.fmu_import));
        olvane::release_all();
        return;
    }

    // Only a Model Exchange load reads states and event indicators; a Co-Simulation load leaves
    // those fields as they are.
    if (s.fmu_kind == fmi2_fmu_kind_me) {
        s.state_count = fmi2_import_get_number_of_continuous_states(s.fmu_import);
        s.indicator_count = fmi2_import_get_number_of_event_indicators(s.fmu_import);
        s.event_indicators = table<double>(s.indicator_count);
        s.previous_event_indicators = table<double>(s.indicator_count);
    }

    fmi2_import_model_counts_t counts;
    fmi2_import_collect_model_counts(s.fmu_import, &counts);
    fmi2_import_variable_list_t* list = fmi2_import_get_variable_list(s.fmu_import, 0);
    const size_t size = fmi2_import_get_variable_list_size(list);
    std::printf(olvane::msg::kVariableCount, size);
    std::printf(olvane::msg::kIoCount, size_t(counts.num_inputs), size_t(counts.num_outputs));
    std::fflush(stdout);

    s.discrete_count = counts.num_discrete;
    // A Model Exchange FMU needs both indicator tables allocated; the other kinds need none.
    const bool indicators_held = s.fmu_kind != fmi2_fmu_kind_me || (s.event_indicators && s.previous_event_indicators);
    if (!allocate_tables(s, counts) || !indicators_held) {
        // The list is freed here because collect_variables, which frees it on every other path, is
        // not reached.
        fmi2_import_free_variable_list(list);
        return fail_release(olvane::msg::kNoTables);
    }
    // collect_variables has already set the text and freed the list, so only the release is left.
    if (!collect_variables(s, list, size)) return olvane::release_all();
    // The tables were sized by the model counts, and the collected inputs and outputs must match
    // them exactly.
    if (s.input_count != counts.num_inputs || s.output_count != counts.num_outputs)
        return fail_release(olvane::msg::kCounts);

    std::printf(olvane::msg::kFmuVersion, fmi2_import_get_version(s.fmu_import));
    std::printf(olvane::msg::kPlatform, fmi2_import_get_types_platform(s.fmu_import));
    std::printf(olvane::msg::kGuid, fmi2_import_get_GUID(s.fmu_import));
    std::fflush(stdout);

    std::string location;
    try {
        location = olvane::resource_location(unzip_dir);
    } catch (const std::bad_alloc&) {
        return fail_on_stderr(olvane::msg::kNoLocation);
    }
    // The instance type follows fmu_kind, and visible comes from the configuration.
    if (fmi2_import_instantiate(s.fmu_import, s.fmu_instance_name,
                                s.fmu_kind == fmi2_fmu_kind_me ? fmi2ModelExchange : fmi2CoSimulation,
                                location.c_str(), visible) == jm_status_error)
        return fail_release(olvane::msg::kInstantiate);
    *err = 0;
}

// *err starts at 0, and an FMU already initialised makes the call do nothing.
void initialize_part1(const double* u, int* err) {
    PluginState& s = state();
    *err = 0;
    if (s.fmu_initialized) return;
    // With nothing loaded, the load goes through the GSI_Initialize export, whose own barrier
    // catches any exception it throws.
    if (!s.fmu_import) {
        GSI_Initialize(err);
        // set_error_with_hint replaces GSI_Initialize's text with the init-failed text and the
        // hint.
        if (*err) return fail_release_hint(olvane::msg::kInitFailed, err);
        // The solver sized u, y and x by the counts it read before this load.
        const std::string unlike = counts_unlike_told();
        if (!unlike.empty()) {
            *err = 1;
            return fail_release(unlike.c_str());
        }
    }
    fmi2_import_t* fmu = s.fmu_import;
    // Tolerance defined with the FMU's default, start time 0.0, and stop time not defined, so the
    // 10.0 is ignored.
    if (fmi2_import_setup_experiment(fmu, 1, fmi2_import_get_default_experiment_tolerance(fmu), 0.0, 0, 10.0) !=
        fmi2OK)
        return fail_release_hint(olvane::msg::kSetupExperiment, err);

    fmi2_import_variable_list_t* list = fmi2_import_get_variable_list(fmu, 0);
    const size_t size = fmi2_import_get_variable_list_size(list);
    for (size_t i = 0; i < size; ++i) {
        fmi2_import_variable_t* v = fmi2_import_get_variable(list, i);
        if (!v) {
            fmi2_import_free_variable_list(list);
            olvane::set_error_format(olvane::msg::kVariableInit, int(i));
            *err = 1;
            return olvane::release_all();
        }
        const fmi2_initial_enu_t initial = fmi2_import_get_initial(v);
        const fmi2_base_type_enu_t type = fmi2_import_get_variable_base_type(v);
        // A start value is set only for a non-string variable that has a start, is neither
        // constant nor a parameter, and whose initial is exact or approx.
        if (!fmi2_import_get_variable_has_start(v) ||
            fmi2_import_get_variability(v) == fmi2_variability_enu_constant ||
            fmi2_import_get_causality(v) == fmi2_causality_enu_parameter ||
            (initial != fmi2_initial_enu_exact && initial != fmi2_initial_enu_approx) ||
            type == fmi2_base_type_str)
            continue;
        VariableSlot slot{fmi2_import_get_variable_vr(v), int32_t(type), {0.0}};
        start_of(v, slot);
        olvane::set_slot(fmu, slot);  // a refused start value does not fail the call
    }
    fmi2_import_free_variable_list(list);

    // u[i] goes to the i-th input in the order collect_variables found them, each converted by its
    // slot's type first; 0.7 for a boolean input stores 0.
    for (uint64_t i = 0; i < s.input_count; ++i) {
        olvane::store(s.input_slots[i], u[i]);
        if (olvane::set_slot(fmu, s.input_slots[i]) != fmi2OK) return fail_release_hint(olvane::msg::kSetInputs, err);
    }
    if (fmi2_import_enter_initialization_mode(fmu) != fmi2OK)
        return fail_release_hint(olvane::msg::kEnterInit, err);
}

// *err starts at 0; fmu_initialized is set only after initialization mode has been left, so a
// failed exit leaves it 0.
void initialize_part2(double t, int* err) {
    PluginState& s = state();
    *err = 0;
    if (s.fmu_initialized) return;
    fmi2_import_t* fmu = s.fmu_import;
    if (fmi2_import_exit_initialization_mode(fmu) != fmi2OK) return fail_release_hint(olvane::msg::kExitInit, err);
    s.fmu_initialized = 1;

    // Model Exchange iterates new discrete states until none are needed, at most
    // kMaxDiscreteRounds rounds; reaching the bound logs it and fails the call.
    if (s.fmu_kind == fmi2_fmu_kind_me) {
        s.event_info.newDiscreteStatesNeeded = fmi2True;
        s.event_info.terminateSimulation = fmi2False;
        for (int round = 0; s.event_info.newDiscreteStatesNeeded; ++round) {
            // The bound is logged in the round that reaches it, before the failure text is set.
            if (round == olvane::kMaxDiscreteRounds) olvane::log_event_iteration_bound(t, round);
            if (round == olvane::kMaxDiscreteRounds || fmi2_import_new_discrete_states(fmu, &s.event_info) != fmi2OK)
                return fail_release_hint(olvane::msg::kNewDiscrete, err);
            // An FMU that asks to terminate during this iteration fails the initialisation.
            if (s.event_info.terminateSimulation) return fail_release_hint(olvane::msg::kTerminateEvent, err);
        }
        if (fmi2_import_enter_continuous_time_mode(fmu) != fmi2OK)
            return fail_release_hint(olvane::msg::kContinuousMode, err);
        if (fmi2_import_set_time(fmu, t) != fmi2OK) return fail_release_hint(olvane::msg::kSetTime, err);
        // restart_pending is raised only when the model has continuous states.
        if (s.state_count > 0) s.restart_pending = 1;
        // The indicators at time t are kept in event_indicators.
        if (s.indicator_count > 0 &&
            fmi2_import_get_event_indicators(fmu, s.event_indicators, s.indicator_count) != fmi2OK)
            return fail_release_hint(olvane::msg::kIndicators, err);
    }
    // Every kind reads its outputs once, into the output slots.
    for (uint64_t i = 0; i < s.output_count; ++i)
        if (olvane::get_slot(fmu, s.output_slots[i]) != fmi2OK) return fail_release_hint(olvane::msg::kGetOutputs, err);
    // sample_time[0] takes the start time t.
    s.sample_time[0] = t;
}

}  // namespace

extern "C" {

// A failure by exception releases everything, as a failure reported through *err does.
void GSI_Initialize(int* err) {
    olvane::guarded("GSI_Initialize", err, [&] { initialize(err); }, olvane::AfterFailure::release);
}

void GSI_InitializeFMU_PART1(void*, const double* u, int* err) {
    olvane::guarded("GSI_InitializeFMU_PART1", err, [&] { initialize_part1(u, err); },
                    olvane::AfterFailure::release);
}

void GSI_InitializeFMU_PART2(double t, int* err) {
    olvane::guarded("GSI_InitializeFMU_PART2", err, [&] { initialize_part2(t, err); },
                    olvane::AfterFailure::release);
}

// Uses the default AfterFailure::keep; the error text is cleared only after unload_fmu returns, so
// a text from a throwing unload stays.
void GSI_Terminate(int* err) {
    olvane::guarded("GSI_Terminate", err, [&] {
        olvane::unload_fmu();
        olvane::clear_error();
        *err = 0;
    });
}

}  // extern "C"
