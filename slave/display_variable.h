// The display-variable step after the animation merge: a direct-mode model
// under SimWB with animation on needs a display for the solver's animation.
#pragma once

#include "fmu2_model.h"

// Linux: sets DISPLAY to ":0" (and env_display_set_locally) when DISPLAY is
// absent, the communication mode is 3, `simwbPath` is not empty and the
// `animation` parameter is on. Windows: nothing.
void SetDisplayVariable(const FmuInstance* c, const char* simwbPath);
