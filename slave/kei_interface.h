// The eight functions of the solver link through which the slave reaches the
// plant (start-up, initial conditions, co-simulation evaluation, results,
// warm-up, SimWB path, end, last failure). The time comes first wherever a
// function takes one. Failures show only through KEI_Exception.
#pragma once

extern "C" {

void KEI_Initialize(const char* installationDir, const char* userExecutable, const char* outputName,
                    const char* modelName, int numInputs, char** inputNames, int* inputIds,
                    int numOutputs, char** outputNames, int* outputIds, int* numStates,
                    int animation, int manualStart, int simulationMode, int staticAnalysis,
                    int numInitCommands, char** initCommands, int solverSelection,
                    const char* hostname, const char* workingDir, int communicationMode,
                    int inputInterpolationOrder, int inputExtrapolationOrder, int leadCosimulation,
                    int plantInputId, int plantOutputId, int zeroInitialInputs);
void KEI_InitializeConditions(double time, double* states, int* numStates, int repar);
void KEI_Outputs(double time, double* outputs, double* states, double* inputs, int* flag,
                 int feedThrough, int e);
void KEI_Update(void);
void KEI_EnableInitialWarmupAnalysis(int enable);
void KEI_SetSimWBPath(const char* path);
void KEI_Terminate(void);
// Copies the last failure text into text (room for 1024 bytes); non-zero
// when the last plant call failed.
int KEI_Exception(char* text);

}  // extern "C"
