/* The plug-in interface of olvane: the 35 functions the Kovra solver calls,
   for the plug-in and for every host. Arguments the plug-in ignores are
   pointers (void *) so that the later arguments keep their registers. */
#ifndef OLVANE_GSI_API_H
#define OLVANE_GSI_API_H

#if defined(_WIN32)
#if defined(OLVANE_BUILDING)
/* Only a build that defines OLVANE_BUILDING exports the functions from the DLL; any other Windows
   includer sees plain declarations. */
#define GSI_API __declspec(dllexport)
#else
#define GSI_API
#endif
#else
/* Outside Windows the functions keep default visibility, so they stay exported from the shared
   object even when a build hides symbols by default. */
#define GSI_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* result takes the checker's exit code, and is set back to 0 when the user chooses to go on after
   an error. */
GSI_API void GSI_CheckFMU(int* result);
GSI_API void GSI_DeltaT(void* ignored, double* dt, int* err);
GSI_API void GSI_GetKovraModelName(char* name, int* err);
GSI_API void GSI_GetDX(double t, const double* u, const double* x, double* xdot, int* err);
GSI_API void GSI_GetDiscX(double* xd, int* err);
GSI_API void GSI_GetDiscY(double t, const double* u, const double* x, double* y, int* err);
GSI_API void GSI_GetErrorTol(void* ignored, int* err);
/* text must have room for kSolverTextBytes bytes, its NUL included. */
GSI_API void GSI_GetException(int* severity, char* text);
GSI_API void GSI_GetIndex(int* first, int* second);
GSI_API void GSI_GetModelName(char* name, int* err);
GSI_API void GSI_GetNumDiscX(int* n, int* err);
GSI_API void GSI_GetNumNonsampledZCs(int* n, int* err);
GSI_API void GSI_GetNumParameters(int* n, int* err);
GSI_API void GSI_GetNumSampleTimes(int* n, int* err);
GSI_API void GSI_GetNumU(int* n, int* err);
GSI_API void GSI_GetNumX(int* n, int* err);
GSI_API void GSI_GetNumY(int* n, int* err);
GSI_API void GSI_GetParameterName(int index, char* name, int* err);
GSI_API void GSI_GetParameters(double* values, int* err);
GSI_API void GSI_GetPartials(double t, double* u, double* x, double* matrix, char which, int recompute,
                             int* err);
GSI_API void GSI_GetSampleTimeOffsetsPtr(void* ignored, int* err);
GSI_API void GSI_GetSampleTimePeriodsPtr(void* ignored, int* err);
GSI_API void GSI_GetSensorAction(int* is_restart, const char* action, void* ignored, int* err);
GSI_API void GSI_GetSensorTrigger(void* ignored, double* value, int* err);
GSI_API void GSI_GetSourceCreator(char* text, int* err);
GSI_API void GSI_GetUserAction(void* ignored, int* action, int* err);
GSI_API void GSI_GetVersionNumber(char* text, int* err);
GSI_API void GSI_GetX(double* x, int* err);
GSI_API void GSI_GetY(double t, const double* u, const double* x, double* y, int* err);
/* Unpacks, loads and instantiates the configured FMU, and releases everything on any failure. */
GSI_API void GSI_Initialize(int* err);
/* Loads the FMU first when none is loaded, then sets start values and the inputs from u and enters
   initialization mode. */
GSI_API void GSI_InitializeFMU_PART1(void* ignored, const double* u, int* err);
/* Leaves initialization mode; a Model Exchange FMU then iterates its discrete states and is set to
   time t. */
GSI_API void GSI_InitializeFMU_PART2(double t, int* err);
GSI_API void GSI_PutXdot(void* ignored, int* err);
GSI_API void GSI_SetParameters(int n, const double* values, int* err);
/* Unloads the FMU and clears the error text. */
GSI_API void GSI_Terminate(int* err);

#ifdef __cplusplus
}
#endif

#endif
