#include "step_thread.h"

#include <cstdio>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "hand_over.h"
#include "kei_interface.h"
#include "simwb_hooks.h"
#include "slave_state.h"

namespace {

const char kThreadError[] = "Error creating thread required when communication_scale is greater than 1";

// The history shift: the plant result at time_temp becomes the newest sample.
void Publish() {
    g_history.old_old_time = g_history.old_time;
    g_history.old_time = g_history.cur_time;
    g_history.cur_time = g_history.time_temp;
    for (int i = 0; i < Data.numOutputs; ++i) {
        g_buffers.old_old_out[i] = g_buffers.old_out[i];
        g_buffers.old_out[i] = g_buffers.out[i];
        g_buffers.out[i] = g_buffers.out_temp[i];
    }
}

// endThread is written by the master's thread while this one may be looking.
void SetEndThread(int value) { __atomic_store_n(&g_handOver.endThread, value, __ATOMIC_SEQ_CST); }
bool EndThread() { return __atomic_load_n(&g_handOver.endThread, __ATOMIC_SEQ_CST) != 0; }

}  // namespace

void StepKovra() {
    double states[10] = {0};
    int flag = 0;
    SimWbHooks hooks;
    hooks.Open(Path);
    for (;;) {
        WaitStartStep();
        if (EndThread()) break;
        hooks.StartOfRun();
        KEI_Outputs(g_history.time_temp, g_buffers.out_temp, states, g_buffers.in_temp, &flag, 1, 0);
        hooks.EndOfRun();
        WaitOutputUpdate();
        if (EndThread()) break;
        Publish();
        // "Reaches or passes": a counter left above the rate by an earlier
        // run must not skip every update.
        if (g_settings.output_counter >= g_settings.fmu_output_rate) {
            KEI_Update();
            g_settings.output_counter = 1;
        } else {
            g_settings.output_counter += 1;
        }
        SignalStepComplete();
    }
    hooks.Close();
    SignalStepComplete();
}

int StartStepThread(FmuInstance* c) {
    g_history.firstNonZeroStep = 1;
    g_history.evaluationPending = 0;
    // A stop leaves some flags set; a second run must not start from them.
    g_handOver = HandOverFlags{0, 0, 0, 0};
    if (const char* error = CreateHandOver()) {
        std::fprintf(stderr, "%s\n", error);
        fmu_report(c, fmi2Fatal, "ERROR", "%s", error);
        return -1;
    }
    if (!StartBackgroundThread(StepKovra)) {
        DestroyHandOver();
        std::fprintf(stderr, "%s\n", kThreadError);
        fmu_report(c, fmi2Fatal, "ERROR", "%s", kThreadError);
        return -1;
    }
    g_run.threadRunning = true;
    return 0;
}

void CollectPendingEvaluation() {
    if (!g_history.evaluationPending) return;
    SignalOutputUpdate();
    WaitStepComplete();
    g_history.evaluationPending = 0;
}

void HandOverEvaluation() {
    SignalStartStep();
    g_history.evaluationPending = 1;
}

void StopStepThread() {
    if (!g_run.threadRunning) return;
    SetEndThread(1);
    SignalStartStep();
    SignalOutputUpdate();
    WaitStepComplete();
    JoinBackgroundThread();
    DestroyHandOver();
    g_run.threadRunning = false;
    g_history.evaluationPending = 0;
    SetEndThread(0);
}
