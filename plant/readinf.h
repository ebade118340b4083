/* The information file of a plant run: one value per line, by position.
   Kplant_ReadInformationFile reads it into new allocations (malloc) that the
   caller owns and releases with free(), each text and array on its own.
   Not re-entrant. */
#ifndef KOVRA_READINF_H
#define KOVRA_READINF_H

#include "plant_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the file was read whole; 0 when it did not open or does not hold a
   run (one line on standard output names the file and the line), with every
   out-parameter left as it was. The optional solver, host and working-folder
   texts and the optional integer are written only when the file has them;
   the plant ids are 0 without their entries. */
KOVRA_PLANT_API_LINUX int Kplant_ReadInformationFile(
    const char* path, int* interactive, int* manual, int* simulationMode, char** installDir,
    char** userExecutable, char** modelName, char** outputName, int* numInputs, char*** inputNames,
    int** inputIds, int** inputSecond, int* numOutputs, char*** outputNames, int** outputIds,
    int** outputSecond, double* realValue, int* statics, char*** commands, int* numCommands,
    int* optionalInt, char** solverText, char** hostText, char** workDir, int* plantInputId,
    int* plantOutputId);

#ifdef __cplusplus
}
#endif

#endif
