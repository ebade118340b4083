/*
 * Sets DISPLAY to ":0" only where it is unset, for a mode-3 SimWB run with animation on, and
 * records in g_setLocally that it did.
 */
#include "display_variable.h"

#include <cstdlib>

#include "rt_animation_merge.h"
#include "slave_state.h"

void SetDisplayVariable(const FmuInstance* c, const char* simwbPath) {
    if (std::getenv("DISPLAY")) return;
    if (g_settings.communication_mode != 3 || !simwbPath || !*simwbPath) return;
    if (!AnimationParameterOn(c)) return;
    if (setenv("DISPLAY", ":0", 1) == 0) g_setLocally.env_display_set_locally = 1;
}
