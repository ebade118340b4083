/* The plant protocol client: one function per solver command. In pipe and
   TCP mode each builds one request frame, sends it over the plant channel and
   decodes the reply; in direct mode it calls the plant library's function
   bound to Imp_Kplant_<Op>. Every function returns 1 on success and 0 on
   failure, leaving the failure text in the environment variable
   ERROR_MSG_CTRL. Not re-entrant: one call at a time. */
#ifndef KOVRA_KPLANT_C_H
#define KOVRA_KPLANT_C_H

#include "kplant_direct.h"
#include "ozr_flat.h"
#include "plant_export.h"

#ifdef __cplusplus
extern "C" {
#endif

KOVRA_PLANT_API_LINUX int Kplant_ReadCmd(const char* name);
KOVRA_PLANT_API_LINUX int Kplant_ReadKvd(const char* name);
KOVRA_PLANT_API_LINUX int Kplant_SetPlantIO(int nIn, char** inputNames, int* inputIds, int nOut,
                                      char** outputNames, int* outputIds, int plantInputId,
                                      int plantOutputId);
KOVRA_PLANT_API_LINUX int Kplant_InitSim(double* inputs, int interpOrder, int extrapOrder,
                                   int leadCosim);
KOVRA_PLANT_API_LINUX int Kplant_InitStatesContinuous(int* numStates);
KOVRA_PLANT_API_LINUX int Kplant_ICsContinuous(double time, double* states, int* numStates, int repar);
KOVRA_PLANT_API_LINUX int Kplant_ICsCoSim(double* outputs);
KOVRA_PLANT_API_LINUX int Kplant_EvalCosim(double time, int cosimFlag, double* inputs,
                                     double* outputs);
KOVRA_PLANT_API_LINUX int Kplant_Term(void);
KOVRA_PLANT_API_LINUX int Kplant_ExecViewCmd(const char* command);
KOVRA_PLANT_API_LINUX int Kplant_ExecSolverCmd(const char* command);
KOVRA_PLANT_API_LINUX int Kplant_SetOutName(const char* name);
KOVRA_PLANT_API_LINUX int Kplant_UpdateOutput(void);
KOVRA_PLANT_API_LINUX int Kplant_UpdateY_outputftno(double time, double* states, double* outputs,
                                              int* replyFlag, int e);
KOVRA_PLANT_API_LINUX int Kplant_UpdateY_outputftyes(double time, double* inputs, double* states,
                                               double* outputs, int* replyFlag, int e);
KOVRA_PLANT_API_LINUX int Kplant_UpdateDX_outputftno(double time, int a, double* inputs,
                                               double* states, double* derivatives,
                                               int* replyFlag, int n);
KOVRA_PLANT_API_LINUX int Kplant_UpdateDX_outputftyes(double time, int a, double* inputs,
                                                double* states, double* derivatives,
                                                int* replyFlag, int n);
KOVRA_PLANT_API_LINUX int Kplant_SetSimWBPath(const char* path);
KOVRA_PLANT_API_LINUX int Kplant_InitialWarmupAnalysis(void);
/* 1 while the plant link is open: the channel in pipe and TCP mode, the
   loaded plant library in direct mode. */
KOVRA_PLANT_API_LINUX int Kplant_IsPipeOpen(void);

/* The direct-mode entry points, bound from the plant library at each start
   of a direct run and cleared by Kplant_Term. */
#define KPLANT_DECLARE_IMP(Op) KOVRA_PLANT_API_LINUX extern Imp_Kplant_##Op##_Fn Imp_Kplant_##Op;
KPLANT_DIRECT_FORMS(KPLANT_DECLARE_IMP)
#undef KPLANT_DECLARE_IMP

/* The plant library tarvex, loaded once per process. */
KOVRA_PLANT_API_LINUX extern ozrDynamicLibrary* ext_lib;

#ifdef __cplusplus
}
#endif

#endif
