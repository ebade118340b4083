#include "slave_state.h"

#include <cstring>

SlaveSettings g_settings = {1, 1, 1, 1, 1, 1, 0, 0, 0, {0}};
SetLocallyFlags g_setLocally = {0, 0, 0, 0, 0, 0};
StepBuffers g_buffers = {nullptr, nullptr, nullptr, nullptr, nullptr};
StepHistory g_history = {0.0, -1.0, -1.0, -1.0, -1.0, 0, 0};
HandOverFlags g_handOver = {0, 0, 0, 0};
RunMark g_run = {false, false};
char Path[1024] = {0};
char Msg[1024] = {0};
std::atomic<FmuInstance*> g_liveInstance{nullptr};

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
