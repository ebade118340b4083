/*
 * POSIX half: HOME and DISPLAY are undone too, and unsetenv removes each variable.
 */
#include <cstdlib>

#include "own_environment_platform.h"

const bool kRestoresHomeAndDisplay = true;

void RemoveVariable(const char* name) { unsetenv(name); }
