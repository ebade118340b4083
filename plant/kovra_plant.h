/* The outward face of the solver link: the KEI_* functions through which a
   caller starts the Kovra plant, evaluates it and ends it, the start-up
   _InitModel behind KEI_Initialize and KEI_Start, and the exported data of
   the start-up. One plant run per process. Each function that talks to the
   plant keeps the plant's result and, on failure, a text; KEI_Exception
   hands both out. KEI_Outputs and KEI_Update may run on another thread than
   KEI_Exception. The time comes first wherever a function takes one. */
#ifndef KOVRA_KOVRA_PLANT_H
#define KOVRA_KOVRA_PLANT_H

#include "plant_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The SimWB run-time library path forwarded to the solver; at most 511
   characters. */
KOVRA_PLANT_API_LINUX extern char SimWBPath[512];
/* The value of EXENAME as the last start-up set it (Windows build: the
   whole assignment). */
KOVRA_PLANT_API_LINUX extern char ctrl_env[200];

KOVRA_PLANT_API_LINUX void KEI_Initialize(
    const char* installationDir, const char* userExecutable, const char* outputName,
    const char* modelName, int numInputs, char** inputNames, int* inputIds, int numOutputs,
    char** outputNames, int* outputIds, int* numStates, int animation, int manualStart,
    int simulationMode, int staticAnalysis, int numInitCommands, char** initCommands,
    int solverSelection, const char* hostname, const char* workingDir, int communicationMode,
    int inputInterpolationOrder, int inputExtrapolationOrder, int leadCosimulation,
    int plantInputId, int plantOutputId, int zeroInitialInputs);
KOVRA_PLANT_API_LINUX void KEI_Start(const char* informationFile, int solver, int simulationMode,
                                     int animation, int* numStates, const char* outputName,
                                     const char* initCommand);
KOVRA_PLANT_API_LINUX void KEI_ReadinformationFile(
    const char* path, int* interactive, int* manual, int* simulationMode, char** installDir,
    char** userExecutable, char** modelName, char** outputName, int* numInputs, char*** inputNames,
    int** inputIds, int** inputSecond, int* numOutputs, char*** outputNames, int** outputIds,
    int** outputSecond, double* realValue, int* statics, char*** commands, int* numCommands,
    int* optionalInt, char** solverText, char** hostText, char** workDir, int* plantInputId,
    int* plantOutputId);
KOVRA_PLANT_API_LINUX void KEI_InitializeConditions(double time, double* states, int* numStates,
                                                    int repar);
KOVRA_PLANT_API_LINUX void KEI_Outputs(double time, double* outputs, double* states, double* inputs,
                                       int* flag, int feedThrough, int e);
KOVRA_PLANT_API_LINUX void KEI_Derivatives(double time, double* derivatives, double* states,
                                           double* inputs, int feedThrough, int n);
KOVRA_PLANT_API_LINUX void KEI_Update(void);
KOVRA_PLANT_API_LINUX void KEI_Command(const char* command);
KOVRA_PLANT_API_LINUX void KEI_EnableInitialWarmupAnalysis(int enable);
KOVRA_PLANT_API_LINUX void KEI_SetSimWBPath(const char* path);
KOVRA_PLANT_API_LINUX void KEI_Terminate(void);
/* Copies the last failure text into text (room for 1024 bytes; a longer
   text is cut at 1023 bytes); 1 when the last plant call failed, else 0. */
KOVRA_PLANT_API_LINUX int KEI_Exception(char* text);

/* The start-up: 1 started (or already started), 0 failed. */
KOVRA_PLANT_API_LINUX int _InitModel(
    const char* installationDir, const char* userExecutable, const char* outputName,
    const char* modelName, int numInputs, char** inputNames, int* inputIds, int numOutputs,
    char** outputNames, int* outputIds, int* numStates, int animation, int manualStart,
    int simulationMode, int staticAnalysis, int numInitCommands, char** initCommands,
    int solverSelection, const char* hostname, const char* workingDir, int communicationMode,
    int inputInterpolationOrder, int inputExtrapolationOrder, int leadCosimulation,
    int plantInputId, int plantOutputId, int zeroInitialInputs);

#ifdef __cplusplus
}
#endif

#endif
