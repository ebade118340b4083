// The viewer's interface of the sample units: the parameter block after
// initialization starts, the variable block after each step and the
// termination text, each delivered once.
#pragma once

#include "fmi2Functions.h"

#ifdef __cplusplus
extern "C" {
#endif

FMI2_Export fmi2Status getOrvixVideoDataLength(fmi2Component c, int* length);
FMI2_Export fmi2Status getOrvixVideoData(fmi2Component c, double* data);

#ifdef __cplusplus
}
#endif
