#include "display_variable.h"

// The Windows build has no display variable to set.
void SetDisplayVariable(const FmuInstance*, const char*) {}
