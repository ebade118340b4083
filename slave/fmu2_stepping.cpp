// fmi2DoStep and fmi2Terminate: one communication step through the plant
// (directly, or pipelined through the background thread with extrapolated
// outputs), and the end of the plant run.
#include <cmath>
#include <cstdio>

#include "call_state.h"
#include "extrapolation.h"
#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "kei_interface.h"
#include "own_environment.h"
#include "slave_state.h"
#include "step_thread.h"
#include "value_copy.h"

namespace {

const char kNotAStep[] =
    "fmi2DoStep: communication point %.17g with step size %.17g is refused: the point must be "
    "finite, the step size finite and not negative.";
const char kBackwards[] =
    "fmi2DoStep: communication point %.17g lies before the end %.17g of the previous step; the "
    "time of an instance does not run backwards.";

const char kEndNotFinite[] =
    "fmi2DoStep: communication point %.17g with step size %.17g is refused: the step must end at "
    "a finite time.";

// Rounding in the master's sum of steps is no step back: a point may lie up to
// 1e-9 before the end of the previous step, or up to four units in the last
// place of that end where those are larger (ends of 2^21 s and beyond).
double StepTolerance(double end) {
    const double a = std::fabs(end);
    // Below 2^21 four units in the last place are at most 2^-30 < 1e-9:
    // every step comes here, so the common case asks no library function.
    if (a < 2097152.0) return 1e-9;
    const double ulp = std::nextafter(a, HUGE_VAL) - a;
    return std::fmax(1e-9, 4.0 * ulp);
}

bool StartsBefore(double point, double earliest) {
    if (std::isinf(earliest)) return false;
    return point < earliest - StepTolerance(earliest);
}

bool PauseRequested(const FmuInstance* c) {
    // An undeclared pause_simulation names no slot: it never pauses.
    const GeneralParam& pause = Data.generalParams[GP_PAUSE_SIMULATION];
    return pause.declared && c->booleans[pause.vr].value->boolean == 1;
}

// Ports whose slots are one run are copied as one block (a block has one
// port or more).
void CopyInputs(const FmuInstance* c) {
    const FmuValue* reals = c->slotValues[DT_REAL];
    if (c->inputBlock >= 0) {
        CopyReals(g_buffers.in_temp, &reals[c->inputBlock].real, static_cast<std::size_t>(Data.numInputs));
        return;
    }
    for (int i = 0; i < Data.numInputs; ++i) g_buffers.in_temp[i] = reals[Data.inputVrs[i]].real;
}

// The output slots take the values of `from`.
void WriteOutputs(FmuInstance* c, const double* from) {
    FmuValue* reals = c->slotValues[DT_REAL];
    if (c->outputBlock >= 0) {
        CopyReals(&reals[c->outputBlock].real, from, static_cast<std::size_t>(Data.numOutputs));
        return;
    }
    for (int i = 0; i < Data.numOutputs; ++i) reals[Data.outputVrs[i]].real = from[i];
}

void EvaluateAt(double t) {
    double states[10] = {0};
    int flag = 0;
    KEI_Outputs(t, g_buffers.out_temp, states, g_buffers.in_temp, &flag, 1, 0);
}

double& OutputSlot(FmuInstance* c, int i) { return c->slotValues[DT_REAL][Data.outputVrs[i]].real; }

// A step the master may repeat: the result replaces the newest sample.
void StepRepeatable(FmuInstance* c, double t) {
    CopyInputs(c);
    g_history.time_temp = t;
    EvaluateAt(t);
    for (int i = 0; i < Data.numOutputs; ++i) g_buffers.out[i] = g_buffers.out_temp[i];
    WriteOutputs(c, g_buffers.out);
    g_history.cur_time = g_history.time_temp;
    KEI_Update();
}

// The run's first step at its start time: the result enters the history as
// its newest sample.
void StepAtStart(FmuInstance* c, double t) {
    CopyInputs(c);
    g_history.time_temp = t;
    EvaluateAt(t);
    g_history.old_old_time = g_history.old_time;
    g_history.old_time = g_history.cur_time;
    g_history.cur_time = g_history.time_temp;
    for (int i = 0; i < Data.numOutputs; ++i) {
        OutputSlot(c, i) = g_buffers.out_temp[i];
        g_buffers.old_old_out[i] = g_buffers.old_out[i];
        g_buffers.old_out[i] = g_buffers.out[i];
        g_buffers.out[i] = g_buffers.out_temp[i];
    }
    KEI_Update();
}

// Scale 1, or no thread: the plant evaluates every step on this thread.
void StepDirect(FmuInstance* c, double t) {
    CopyInputs(c);
    EvaluateAt(t);
    WriteOutputs(c, g_buffers.out_temp);
    if (g_settings.output_counter >= g_settings.fmu_output_rate) {
        KEI_Update();
        g_settings.output_counter = 1;
    } else {
        g_settings.output_counter += 1;
    }
}

// The history times relative to the run's start, where an empty place is
// negative whatever the start time.
void WriteExtrapolation(FmuInstance* c, double t) {
    const double s = g_history.runStart;
    OutputExtrapolation plan =
        PlanExtrapolation(g_settings.output_extrap_order, t - s, g_history.cur_time - s,
                          g_history.old_time - s, g_history.old_old_time - s);
    for (int i = 0; i < Data.numOutputs; ++i)
        ApplyExtrapolation(plan, g_buffers.out[i], g_buffers.old_out[i], g_buffers.old_old_out[i],
                           &OutputSlot(c, i));
}

// A step of size 0 (an event iteration at the point): the outputs at t for
// the inputs now, with no history, counter or results write that a later
// step would see.
void StepOfSizeZero(FmuInstance* c, double t, bool pipelined) {
    if (pipelined) {
        WriteExtrapolation(c, t);
        return;
    }
    CopyInputs(c);
    EvaluateAt(t);
    for (int i = 0; i < Data.numOutputs; ++i) OutputSlot(c, i) = g_buffers.out_temp[i];
}

// Scale above 1 with the thread running: a hand-over every scale-th step,
// extrapolated outputs on every step.
void StepPipelined(FmuInstance* c, double t) {
    if (g_settings.communication_counter >= g_settings.communication_scale) {
        CollectPendingEvaluation();
        g_history.firstNonZeroStep = 0;
        CopyInputs(c);
        g_history.time_temp = t;
        HandOverEvaluation();
        g_settings.communication_counter = 1;
    } else {
        g_settings.communication_counter += 1;
    }
    WriteExtrapolation(c, t);
}

fmi2Status CheckPlant(FmuInstance* c) {
    if (!KEI_Exception(Msg)) return fmi2OK;
    // The run has failed: only reads and its end may follow.
    c->state = kStateError;
    std::fprintf(stderr, "Exception Captured: %s\n", Msg);
    fmu_report(c, fmi2Fatal, "ERROR", "Exception Captured: %s\n", Msg);
    return fmi2Error;
}

}  // namespace

extern "C" {

fmi2Status fmi_do_step(fmi2Component component, fmi2Real currentCommunicationPoint,
                       fmi2Real communicationStepSize, fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    // A refused call, for whatever instance, leaves the time bookkeeping alone.
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2DoStep", &status);
    if (!c) return status;
    // Only a running plant is stepped: before it and after its end or
    // failure the plant objects are not there to touch.
    if (!MayCall(c, kCallDoStep, "fmi2DoStep")) return fmi2Error;
    if (!std::isfinite(currentCommunicationPoint) || !std::isfinite(communicationStepSize) ||
        communicationStepSize < 0.0) {
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kNotAStep, currentCommunicationPoint,
                        communicationStepSize);
        return fmi2Error;
    }
    const double end = currentCommunicationPoint + communicationStepSize;
    if (!std::isfinite(end)) {
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kEndNotFinite, currentCommunicationPoint,
                        communicationStepSize);
        return fmi2Error;
    }
    if (StartsBefore(currentCommunicationPoint, c->nextStepFrom)) {
        fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", kBackwards, currentCommunicationPoint,
                        c->nextStepFrom);
        return fmi2Error;
    }
    // A step the master may repeat binds the next one to its own point only.
    c->nextStepFrom = noSetFMUStatePriorToCurrentPoint ? end : currentCommunicationPoint;
    if (noSetFMUStatePriorToCurrentPoint && PauseRequested(c)) {
        // The plant stays where it was for the length of this step.
        g_history.heldTime += communicationStepSize;
        return fmi2OK;
    }
    // The plant time follows the master's points, less the time it was held:
    // no step of size 0 or pause moves it by another step's length.
    c->time = currentCommunicationPoint - g_history.heldTime;
    const double t = c->time;
    if (Data.realCount > 0) {
        bool pipelined = g_settings.communication_scale > 1 && g_run.threadRunning;
        bool atStart = t == g_history.runStart;
        if (communicationStepSize == 0.0) {
            if (!pipelined) CollectPendingEvaluation();
            StepOfSizeZero(c, t, pipelined);
            return CheckPlant(c);
        }
        if (!pipelined || !noSetFMUStatePriorToCurrentPoint || atStart) {
            // The plant is used from one thread at a time: a running
            // evaluation is published first.
            CollectPendingEvaluation();
        }
        if (!noSetFMUStatePriorToCurrentPoint) StepRepeatable(c, t);
        else if (atStart) StepAtStart(c, t);
        else if (!pipelined) StepDirect(c, t);
        else StepPipelined(c, t);
    }
    return CheckPlant(c);
}

}  // extern "C"

void BeginRunAt(double start) {
    g_history.runStart = start;
    // Before the start by more than 1, so that it stays before it after rounding.
    const double empty = start - 1.0 - std::fabs(start);
    g_history.time_temp = g_history.cur_time = g_history.old_time = g_history.old_old_time = empty;
}

void EndPlantRun() {
    StopStepThread();
    KEI_Terminate();
    g_history.time_temp = g_history.cur_time = g_history.old_time = g_history.old_old_time = -1.0;
    g_handOver.endThread = 0;
    g_history.firstNonZeroStep = 0;
    RestoreOwnEnvironment();
    g_run.plantStarted = false;
}

extern "C" {

fmi2Status fmi_terminate(fmi2Component component) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2Terminate", &status);
    // An instance that is not ours is left alone; NULL still ends the run.
    if (!c && component) return status;
    EndPlantRun();
    if (c) c->state = kStateTerminated;
    return component ? fmi2OK : fmi2Fatal;
}

}  // extern "C"
