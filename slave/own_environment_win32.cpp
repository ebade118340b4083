/*
 * Windows half: HOME and DISPLAY are left alone, and a variable is removed by assigning it an
 * empty value through _putenv.
 */
#include <cstdio>
#include <cstdlib>

#include "own_environment_platform.h"

const bool kRestoresHomeAndDisplay = false;

void RemoveVariable(const char* name) {
    char assignment[64];
    std::snprintf(assignment, sizeof assignment, "%s=", name);
    _putenv(assignment);
}
