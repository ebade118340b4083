// The model information of modelInfo.xml: the process-wide record Data, the
// general-parameter table, and the reader that fills them and the slots of
// the instance being created.
#pragma once

#include <cstdio>

#include "fmu2_model.h"

enum GeneralParamRow {
    GP_OUTPUT_RATE = 0,
    GP_SOLVER_SELECTION,
    GP_COMMUNICATION_MODE,
    GP_COMMUNICATION_SCALE,
    GP_INPUT_INTERPOLATION_ORDER,
    GP_OUTPUT_EXTRAPOLATION_ORDER,
    GP_INITIAL_STATIC_ANALYSIS,
    GP_INITIALIZE_INPUTS_TO_ZERO,
    GP_INITIAL_WARMUP_ANALYSIS,
    GP_SOLVER_THREAD_STATS,
    GP_KOVRA_PATH_FOR_FMU,
    GP_THREAD_AFFINITY_SET0,
    GP_THREAD_AFFINITY_SET1,
    GP_QEL_KOVRA_REALTIME,
    GP_KOVRA_HOSTNAME,
    GP_ANIMATION,
    GP_SOLVER_THREAD_COUNT,
    GP_INITIAL_SPEED,
    GP_PAUSE_SIMULATION,
    GP_ROAD_FILE,
    GP_COUNT
};

// Datatype codes of a Param.
enum { DT_REAL = 0, DT_INTEGER = 1, DT_BOOLEAN = 2, DT_STRING = 3, DT_NONE = 4 };

struct GeneralParam {
    int vr;
    int datatype;
    union {
        double real;
        int integer;  // booleans too: 0 or 1
        char* string;  // the slot's own text, not a copy
    } value;
    // 0 while the document declares no Param for the row; its value reference
    // then names no slot.
    unsigned int declared;
};

struct ModelInfoData {
    char fmiVersion[8];
    char guid[1024];
    char modelIdentifier[1024];
    int productType;  // 0 Plenk, 1 Brenn, 2 Gyrel, 3 none of them
    int numInputs;
    int* inputIds;
    int* inputVrs;
    char** inputNames;
    int numOutputs;
    int* outputIds;
    int* outputVrs;
    char** outputNames;
    int pInputId;
    int pOutputId;
    char* userExe;
    char exportDirWindows[1024];
    char exportDirLinux[1024];
    char appDir[1024];
    int initCommandCount;
    char initCommands[1024];
    char alias[1024];
    GeneralParam generalParams[GP_COUNT];
    int firstModelParamVr[4];
    char assemblyName[1024];
    int realCount;
    int integerCount;
    int booleanCount;
    int stringCount;
    int rtaCount;
    char assemblyVariant[1024];
    char eventSetName[1024];
    char eventSetFile[1024];
};

extern ModelInfoData Data;

// Name searched in a general parameter's name, and its datatype.
struct GeneralParamSpec {
    const char* name;
    int datatype;
};
extern const GeneralParamSpec kGeneralParamSpecs[GP_COUNT];

int parseModelInfoXml(FmuInstance* c);
int ValidateXmlContents(const char* guid, FmuInstance* c);
int ReadModelInfoFile(const char* path, FmuInstance* c);
int GetElementVal(const char* name);
void StartElement_Handler(void* userData, const char* name, const char** atts);
void EndElement_Handler(void* userData, const char* name);
void LogError(FmuInstance* c, int line, const char* text, FILE* file);

// Slot count of a datatype as the document gave it.
int SlotCount(int datatype);
