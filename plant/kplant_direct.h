/* The direct forms of the plant commands: the functions that the plant
   library tarvex exports as Exp_Kplant_<Op> and that the client binds to its
   pointers Imp_Kplant_<Op>. One declaration for both sides, so a changed
   argument list breaks the build of each. Every form returns 1 on success,
   0 on failure; the time comes first where there is one. */
#ifndef KOVRA_KPLANT_DIRECT_H
#define KOVRA_KPLANT_DIRECT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*Imp_Kplant_Init_Fn)(int viewMode);
typedef int (*Imp_Kplant_ReadKvd_Fn)(const char* name);
typedef int (*Imp_Kplant_SetPlantIO_Fn)(int nIn, char** inputNames, int* inputIds, int nOut,
                                        char** outputNames, int* outputIds, int plantInputId,
                                        int plantOutputId);
typedef int (*Imp_Kplant_InitSim_Fn)(double* inputs, int interpOrder, int extrapOrder,
                                     int leadCosim);
typedef int (*Imp_Kplant_InitStatesContinuous_Fn)(int* numStates);
typedef int (*Imp_Kplant_ICsContinuous_Fn)(double time, double* states, int* numStates,
                                           int repar);
typedef int (*Imp_Kplant_ICsCoSim_Fn)(double* outputs);
typedef int (*Imp_Kplant_EvalCosim_Fn)(double time, int cosimFlag, double* inputs,
                                       double* outputs);
typedef int (*Imp_Kplant_UpdateOutput_Fn)(void);
typedef int (*Imp_Kplant_Term_Fn)(void);
typedef int (*Imp_Kplant_ExecSolverCmd_Fn)(const char* command);
typedef int (*Imp_Kplant_SetOutName_Fn)(const char* name);
typedef int (*Imp_Kplant_UpdateY_outputftno_Fn)(double time, double* states, double* outputs,
                                                int* replyFlag, int e);
typedef int (*Imp_Kplant_UpdateY_outputftyes_Fn)(double time, double* inputs, double* states,
                                                 double* outputs, int* replyFlag, int e);
typedef int (*Imp_Kplant_UpdateDX_outputftno_Fn)(double time, int a, double* inputs,
                                                 double* states, double* derivatives,
                                                 int* replyFlag, int n);
typedef int (*Imp_Kplant_UpdateDX_outputftyes_Fn)(double time, int a, double* inputs,
                                                  double* states, double* derivatives,
                                                  int* replyFlag, int n);
typedef int (*Imp_Kplant_SetSimWBPath_Fn)(const char* path);
typedef int (*Imp_Kplant_InitialWarmupAnalysis_Fn)(void);

/* The eighteen forms in their binding order: X(Op) for each. */
#define KPLANT_DIRECT_FORMS(X) \
    X(Init)                    \
    X(ReadKvd)                 \
    X(SetPlantIO)              \
    X(InitSim)                 \
    X(InitStatesContinuous)    \
    X(ICsContinuous)           \
    X(ICsCoSim)                \
    X(EvalCosim)               \
    X(UpdateOutput)            \
    X(Term)                    \
    X(ExecSolverCmd)           \
    X(SetOutName)              \
    X(UpdateY_outputftno)      \
    X(UpdateY_outputftyes)     \
    X(UpdateDX_outputftno)     \
    X(UpdateDX_outputftyes)    \
    X(SetSimWBPath)            \
    X(InitialWarmupAnalysis)

#ifdef __cplusplus
}
#endif

#endif
