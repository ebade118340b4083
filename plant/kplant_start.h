/* The start of a plant run: the solver reached in the run's communication
   mode and the fixed set-up sequence sent, and the settings summary of the
   Linux build. Each returns 1 (or, for the set-up, the last command's result)
   on success and 0 on failure, with the failure text in ERROR_MSG_CTRL. */
#ifndef KOVRA_KPLANT_START_H
#define KOVRA_KPLANT_START_H

#include "plant_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records the solver variant, turns the host text of TCP mode into an
   address and port (pipe mode: the run tag), reaches the solver and sends
   the set-up commands. */
KOVRA_PLANT_API_LINUX int Kplant_InitSimEnvironment(
    int viewMode, int manualStart, int simulationMode, const char* startCommand,
    const char* modelName, const char* outputName, int numInputs, double* initialInputs,
    char** inputNames, int* inputIds, int numOutputs, char** outputNames, int* outputIds,
    char** initCommands, int numInitCommands, int statics, int* numStates, int solverSelection,
    const char* hostOrTag, const char* workingDir, int communicationMode,
    int inputInterpolationOrder, int inputExtrapolationOrder, int leadCosimulation,
    int plantInputId, int plantOutputId);

/* Reaches the solver: pipe mode starts it and opens the FIFO channel, TCP
   mode has the host daemon start it and connects, direct mode prepares the
   environment and binds the plant library; then command 0. `portOrTag`
   (8 bytes) holds the run tag (pipes) or the daemon's port, which becomes
   the started solver's port (TCP). */
KOVRA_PLANT_API_LINUX int Kplant_Init(int viewMode, const char* startCommand, const char* host,
                                      char* portOrTag, int solverSelection, const char* workingDir,
                                      int communicationMode);

/* Prints the settings of a start-up through `print`; returns 1. The ids are
   not printed. */
KOVRA_PLANT_API_LINUX int Kplant_IsSimDataConfirmed(
    int animation, int manual, int simulationMode, const char* startCommand, const char* modelName,
    const char* outputName, int numInputs, char** inputNames, int* inputIds, int numOutputs,
    char** outputNames, int* outputIds, char** initCommands, int numInitCommands, int statics,
    int solverSelection, int communicationMode, int interpolationOrder, int extrapolationOrder,
    int leadCosimulation, int (*print)(const char*, ...));

#ifdef __cplusplus
}

namespace kplantstart {
// Whether Kplant_Init has begun since the last call of ForgetRun.
bool RunBegan();
void ForgetRun();
// Ends what a failed start-up left open: the plant is sent command 9 when
// it is reachable; the channel and its FIFOs, the trace and the linker
// configuration file go.
void EndFailedRun();
// After the end of a run: when a reply wait of the run ran out of
// KOVRA_CONTROLS_RTIME, the solver this process started is given the limit
// to end and then killed; otherwise it is left to end on its own.
void EndStartedSolver();
}  // namespace kplantstart
#endif

#endif
