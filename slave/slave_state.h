// Process-wide state of the slave: one process runs one live instance.
#pragma once

#include <atomic>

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

// Stepping state beside the buffers: the output history's times, the run's
// start, the time the plant was held and the evaluation handed to the
// background thread.
struct StepHistory {
    double runStart;   // the master's start time, where the run's first step lies
    double heldTime;   // sum of the paused steps' sizes: the plant time lags the master's by it
    double time_temp;               // time of the pending plant evaluation
    double cur_time;                // history times t0 (newest), t1, t2; before runStart: empty
    double old_time;
    double old_old_time;
    int firstNonZeroStep;  // 1 from the thread start until the first hand-over
    // 1 while the thread holds an evaluation whose result is not yet published
    // (written and read by the master's thread only).
    int evaluationPending;
};

// The hand-over flags between the step calls and the background thread, each
// guarded by its own lock of the hand-over (hand_over.h); the Windows build
// signals the first three through events instead.
struct HandOverFlags {
    int CanStepKovra;       // the thread may start a plant evaluation
    int CanUpdateOutputs;   // the thread may publish its result
    int KovraStepComplete;  // the thread has published, or is leaving
    int endThread;          // the thread is to leave
};

// What runs between exit-initialization and fmi2Terminate.
struct RunMark {
    bool plantStarted;   // set by exit-initialization once it reached the plant
    bool threadRunning;  // the background thread exists and is to be stopped
};

// Environment variables the slave put there itself (exit-initialization);
// fmi2Terminate unsets exactly the flagged ones.
struct SetLocallyFlags {
    unsigned int env_affinity_set0_set_locally;
    unsigned int env_affinity_set1_set_locally;
    unsigned int env_realtime_set_locally;
    unsigned int env_home_set_locally;
    unsigned int env_display_set_locally;
    unsigned int env_force_nthread_set_locally;
};

extern SlaveSettings g_settings;
extern SetLocallyFlags g_setLocally;
extern StepBuffers g_buffers;
extern StepHistory g_history;
extern HandOverFlags g_handOver;
extern RunMark g_run;
// Path of the SimWB run-time library (Linux; stays empty on Windows).
extern char Path[1024];
// Text of the last plant exception, filled by KEI_Exception.
extern char Msg[1024];
// The instance between a successful fmi2Instantiate and its fmi2FreeInstance;
// read by calls on any thread of the master.
extern std::atomic<FmuInstance*> g_liveInstance;

// Values that apply while a general parameter is not declared.
void ResetSlaveSettings();

// The settings as the read of modelInfo.xml left them, kept at instantiation
// and brought back by fmi2Reset (exit-initialization takes over parameters
// into them).
void KeepSettingsAsRead();
void RestoreSettingsAsRead();

// Empties the output history, its times and the held time: the state of a
// fresh instance.
void ClearStepHistory();
