/*
 * Defines the process-wide slave state with its starting values, plus helpers that reset parts of
 * it. A private copy of the settings, taken by KeepSettingsAsRead, lets RestoreSettingsAsRead
 * bring back the values as modelInfo.xml left them. ClearStepHistory sets the history times back
 * to -1 and zeroes those output and input buffers that exist.
 */
#include "slave_state.h"

#include <cstring>
#include <initializer_list>

#include "fmu2_modelInfo.h"

SlaveSettings g_settings = {1, 1, 1, 1, 1, 1, 0, 0, 0, {0}};
SetLocallyFlags g_setLocally = {0, 0, 0, 0, 0, 0};
StepBuffers g_buffers = {nullptr, nullptr, nullptr, nullptr, nullptr};
StepHistory g_history = {0.0, 0.0, -1.0, -1.0, -1.0, -1.0, 0, 0};
HandOverFlags g_handOver = {0, 0, 0, 0};
RunMark g_run = {false, false};
char Path[1024] = {0};
char Msg[1024] = {0};
std::atomic<FmuInstance*> g_liveInstance{nullptr};

namespace {
// Starts as a copy of g_settings's initial values, so a restore before any keep gives exactly
// those values.
SlaveSettings g_settingsAsRead = g_settings;
}  // namespace

void ResetSlaveSettings() {
    // The counters and rt_animation keep what an earlier instance left.
    g_settings.fmu_output_rate = 1;
    g_settings.solver_selection = 1;
    g_settings.communication_mode = 1;
    g_settings.communication_scale = 1;
    g_settings.input_interp_order = 0;
    g_settings.output_extrap_order = 0;
    std::memset(g_settings.kovra_hostname, 0, sizeof g_settings.kovra_hostname);
}

void KeepSettingsAsRead() { g_settingsAsRead = g_settings; }

void RestoreSettingsAsRead() { g_settings = g_settingsAsRead; }

void ClearStepHistory() {
    g_history.runStart = 0.0;
    g_history.heldTime = 0.0;
    // A time of -1 lies before the zeroed runStart, which marks each history entry as empty.
    g_history.time_temp = g_history.cur_time = g_history.old_time = g_history.old_old_time = -1.0;
    g_history.firstNonZeroStep = 0;
    g_history.evaluationPending = 0;
    // A buffer whose pointer is still null is skipped; lengths come from Data's output and input
    // counts.
    for (double* v : {g_buffers.out, g_buffers.old_out, g_buffers.old_old_out, g_buffers.out_temp})
        for (int i = 0; v && i < Data.numOutputs; ++i) v[i] = 0.0;
    for (int i = 0; g_buffers.in_temp && i < Data.numInputs; ++i) g_buffers.in_temp[i] = 0.0;
}
