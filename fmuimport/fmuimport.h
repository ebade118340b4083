// The FMU import layer of the plug-in: unpacks an FMU, reads its
// modelDescription.xml, loads its binary and forwards the FMI 2.0 calls.
// One context per load; one import handle per parsed FMU, holding at most one
// loaded binary and one instance.
#pragma once

#include <cstddef>

#include "fmi2FunctionTypes.h"

// Log levels of the layer's logger, in rising verbosity.
typedef enum {
    jm_log_level_nothing = 0,
    jm_log_level_fatal,
    jm_log_level_error,
    jm_log_level_warning,
    jm_log_level_info,
    jm_log_level_verbose,
    jm_log_level_debug,
    jm_log_level_all
} jm_log_level_enu_t;

typedef enum { jm_status_error = -1, jm_status_success = 0, jm_status_warning = 1 } jm_status_enu_t;

struct jm_callbacks;
typedef void (*jm_logger_f)(jm_callbacks* callbacks, const char* module, jm_log_level_enu_t level,
                            const char* message);

// Memory functions, logger and level of a context. The layer copies the record
// when the context is made.
struct jm_callbacks {
    void* (*malloc)(size_t size);
    void* (*calloc)(size_t count, size_t size);
    void* (*realloc)(void* block, size_t size);
    void (*free)(void* block);
    jm_logger_f logger;
    jm_log_level_enu_t log_level;
    void* context;
};

// "NOTHING", "FATAL", "ERROR", "WARNING", "INFO", "VERBOSE", "DEBUG", "ALL";
// "UNKNOWN" outside the range.
const char* jm_log_level_to_string(jm_log_level_enu_t level);

typedef enum { fmi_version_unknown_enu = 0, fmi_version_1_enu = 1, fmi_version_2_0_enu = 2 } fmi_version_enu_t;
typedef enum {
    fmi2_fmu_kind_unknown = 0,
    fmi2_fmu_kind_me = 1,
    fmi2_fmu_kind_cs = 2,
    fmi2_fmu_kind_me_and_cs = 3
} fmi2_fmu_kind_enu_t;
typedef enum {
    fmi2_causality_enu_parameter = 0,
    fmi2_causality_enu_calculated_parameter,
    fmi2_causality_enu_input,
    fmi2_causality_enu_output,
    fmi2_causality_enu_local,
    fmi2_causality_enu_independent,
    fmi2_causality_enu_unknown
} fmi2_causality_enu_t;
typedef enum {
    fmi2_variability_enu_constant = 0,
    fmi2_variability_enu_fixed,
    fmi2_variability_enu_tunable,
    fmi2_variability_enu_discrete,
    fmi2_variability_enu_continuous,
    fmi2_variability_enu_unknown
} fmi2_variability_enu_t;
typedef enum {
    fmi2_initial_enu_exact = 0,
    fmi2_initial_enu_approx,
    fmi2_initial_enu_calculated,
    fmi2_initial_enu_unknown
} fmi2_initial_enu_t;
typedef enum {
    fmi2_base_type_real = 0,
    fmi2_base_type_int,
    fmi2_base_type_bool,
    fmi2_base_type_str,
    fmi2_base_type_enum
} fmi2_base_type_enu_t;

typedef fmi2EventInfo fmi2_event_info_t;

// Counts over all model variables, strings included.
struct fmi2_import_model_counts_t {
    unsigned num_constants, num_fixed, num_tunable, num_discrete, num_continuous;
    unsigned num_parameters, num_calculated_parameters, num_inputs, num_outputs, num_local,
        num_independent;
    unsigned num_real_vars, num_integer_vars, num_enum_vars, num_bool_vars, num_string_vars;
};

struct fmi_import_context_t;
struct fmi2_import_t;
struct fmi2_import_variable_list_t;
struct fmi2_import_variable_t;
struct fmi2_import_real_variable_t;
struct fmi2_import_integer_variable_t;
struct fmi2_import_bool_variable_t;
struct fmi2_import_enum_variable_t;

// Context: logger and level, and the last error text (kept at any level).
fmi_import_context_t* fmi_import_allocate_context(const jm_callbacks* callbacks);
void fmi_import_free_context(fmi_import_context_t* context);
const char* fmi_import_get_last_error(const fmi_import_context_t* context);

// Unpacks the archive in place of the folder dir and returns the
// fmiVersion of its modelDescription.xml. Every entry is checked before
// anything is written, and a folder that holds a readable FMI 2.0
// description and this platform's binary is replaced only by a whole
// unpack that holds them too; any failure gives the unknown version,
// leaves the last good unpack in dir and keeps its reason as the last
// error. A description of another or no fmiVersion gives that version
// (unknown for none) without an error; it goes in place of no good unpack
// only. A load that finds another load unpacking into dir waits for it to
// end, then takes dir as that one left it or unpacks itself. From here
// until the context ends, dir is this load's to run: no other load replaces
// it (instance_lock.h), and a load of another FMU into dir while another
// solver runs it is refused.
fmi_version_enu_t fmi_import_get_fmi_version(fmi_import_context_t* context, const char* fmu_path,
                                             const char* dir);

// Reads dir/modelDescription.xml; NULL when it cannot be read. The handle
// refers to the context, which must outlive it.
fmi2_import_t* fmi2_import_parse_xml(fmi_import_context_t* context, const char* dir,
                                     void* xml_callbacks);
// Frees a live instance, unloads the binary (as fmi2_import_destroy_dllfmu
// does) and frees the handle.
void fmi2_import_free(fmi2_import_t* fmu);
const char* fmi2_import_get_last_error(const fmi2_import_t* fmu);

fmi2_fmu_kind_enu_t fmi2_import_get_fmu_kind(const fmi2_import_t* fmu);
const char* fmi2_import_get_GUID(const fmi2_import_t* fmu);
const char* fmi2_import_get_model_name(const fmi2_import_t* fmu);
const char* fmi2_import_get_model_identifier_ME(const fmi2_import_t* fmu);
const char* fmi2_import_get_model_identifier_CS(const fmi2_import_t* fmu);
double fmi2_import_get_default_experiment_tolerance(const fmi2_import_t* fmu);
size_t fmi2_import_get_number_of_continuous_states(const fmi2_import_t* fmu);
size_t fmi2_import_get_number_of_event_indicators(const fmi2_import_t* fmu);
void fmi2_import_collect_model_counts(const fmi2_import_t* fmu, fmi2_import_model_counts_t* counts);

// Variables in document order (sort order 0; others are not offered: NULL).
fmi2_import_variable_list_t* fmi2_import_get_variable_list(fmi2_import_t* fmu, int sort_order);
size_t fmi2_import_get_variable_list_size(const fmi2_import_variable_list_t* list);
fmi2_import_variable_t* fmi2_import_get_variable(fmi2_import_variable_list_t* list, size_t index);
void fmi2_import_free_variable_list(fmi2_import_variable_list_t* list);

const char* fmi2_import_get_variable_name(const fmi2_import_variable_t* v);
fmi2ValueReference fmi2_import_get_variable_vr(const fmi2_import_variable_t* v);
fmi2_causality_enu_t fmi2_import_get_causality(const fmi2_import_variable_t* v);
fmi2_variability_enu_t fmi2_import_get_variability(const fmi2_import_variable_t* v);
fmi2_initial_enu_t fmi2_import_get_initial(const fmi2_import_variable_t* v);
fmi2_base_type_enu_t fmi2_import_get_variable_base_type(const fmi2_import_variable_t* v);
int fmi2_import_get_variable_has_start(const fmi2_import_variable_t* v);
// NULL when the variable is of another base type.
fmi2_import_real_variable_t* fmi2_import_get_variable_as_real(fmi2_import_variable_t* v);
fmi2_import_integer_variable_t* fmi2_import_get_variable_as_integer(fmi2_import_variable_t* v);
fmi2_import_bool_variable_t* fmi2_import_get_variable_as_boolean(fmi2_import_variable_t* v);
fmi2_import_enum_variable_t* fmi2_import_get_variable_as_enum(fmi2_import_variable_t* v);
double fmi2_import_get_real_variable_start(const fmi2_import_real_variable_t* v);
int fmi2_import_get_integer_variable_start(const fmi2_import_integer_variable_t* v);
int fmi2_import_get_boolean_variable_start(const fmi2_import_bool_variable_t* v);
int fmi2_import_get_enum_variable_start(const fmi2_import_enum_variable_t* v);

// Loads binaries/<platform>/<modelIdentifier of kind><suffix> below the
// unpacked folder and binds the functions; the callbacks are copied.
jm_status_enu_t fmi2_import_create_dllfmu(fmi2_import_t* fmu, fmi2_fmu_kind_enu_t kind,
                                          const fmi2CallbackFunctions* callbacks);
// Frees a live instance, then unloads the binary; the binary of an FMU that
// returned fmi2Fatal stays loaded until the process ends.
void fmi2_import_destroy_dllfmu(fmi2_import_t* fmu);
// From the loaded binary; "" when none is loaded.
const char* fmi2_import_get_version(fmi2_import_t* fmu);
const char* fmi2_import_get_types_platform(fmi2_import_t* fmu);

// Instance calls: fmi2Error without a call when no instance (or, for
// instantiate, no binary) is there. Once a call returned fmi2Error, every
// later one but fmi2FreeInstance returns fmi2Error without a call; once one
// returned fmi2Fatal, nothing is called again, fmi2FreeInstance included.
jm_status_enu_t fmi2_import_instantiate(fmi2_import_t* fmu, const char* instance_name, fmi2Type type,
                                        const char* resource_location, int visible);
void fmi2_import_free_instance(fmi2_import_t* fmu);
// fmi2Error or fmi2Fatal once a call of the live instance returned it, else fmi2OK.
fmi2Status fmi2_import_get_failed_status(const fmi2_import_t* fmu);
fmi2Status fmi2_import_setup_experiment(fmi2_import_t* fmu, int tolerance_defined, double tolerance,
                                        double start_time, int stop_time_defined, double stop_time);
fmi2Status fmi2_import_enter_initialization_mode(fmi2_import_t* fmu);
fmi2Status fmi2_import_exit_initialization_mode(fmi2_import_t* fmu);
fmi2Status fmi2_import_terminate(fmi2_import_t* fmu);
fmi2Status fmi2_import_set_real(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                const fmi2Real value[]);
fmi2Status fmi2_import_set_integer(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Integer value[]);
fmi2Status fmi2_import_set_boolean(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Boolean value[]);
fmi2Status fmi2_import_get_real(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                fmi2Real value[]);
fmi2Status fmi2_import_get_integer(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Integer value[]);
fmi2Status fmi2_import_get_boolean(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Boolean value[]);
// Model Exchange.
fmi2Status fmi2_import_set_time(fmi2_import_t* fmu, double time);
fmi2Status fmi2_import_set_continuous_states(fmi2_import_t* fmu, const double x[], size_t nx);
fmi2Status fmi2_import_get_continuous_states(fmi2_import_t* fmu, double x[], size_t nx);
fmi2Status fmi2_import_get_derivatives(fmi2_import_t* fmu, double derivatives[], size_t nx);
fmi2Status fmi2_import_get_event_indicators(fmi2_import_t* fmu, double indicators[], size_t ni);
fmi2Status fmi2_import_enter_event_mode(fmi2_import_t* fmu);
fmi2Status fmi2_import_new_discrete_states(fmi2_import_t* fmu, fmi2_event_info_t* event_info);
fmi2Status fmi2_import_enter_continuous_time_mode(fmi2_import_t* fmu);
fmi2Status fmi2_import_completed_integrator_step(fmi2_import_t* fmu, int no_set_prior_state,
                                                 int* enter_event_mode, int* terminate_simulation);
// Co-Simulation.
fmi2Status fmi2_import_do_step(fmi2_import_t* fmu, double current_point, double step_size,
                               int no_set_prior_state);
