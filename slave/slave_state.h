// Process-wide state of the slave: one process runs one live instance.
#pragma once

struct FmuInstance;

// Settings read by stepping and the solver link; the read of modelInfo.xml
// fills them from the general parameters' defaults.
struct SlaveSettings {
    int fmu_output_rate;
    int output_counter;
    int solver_selection;
    int communication_mode;
    int communication_scale;
    int communication_counter;
    int input_interp_order;
    int output_extrap_order;
    int rt_animation;
    char kovra_hostname[1024];
};

// Stepping buffers: inputs to and outputs from the plant, and the output history.
struct StepBuffers {
    double* in_temp;
    double* out_temp;
    double* out;
    double* old_out;
    double* old_old_out;
};

// Environment variables the slave put there itself; termination unsets
// exactly the flagged ones.
struct SetLocallyFlags {
    unsigned int env_display_set_locally;
};

extern SlaveSettings g_settings;
extern SetLocallyFlags g_setLocally;
extern StepBuffers g_buffers;
// The instance between a successful fmi2Instantiate and its fmi2FreeInstance.
extern FmuInstance* g_liveInstance;

// Values that apply while a general parameter is not declared.
void ResetSlaveSettings();
