// Platform half of own_environment.cpp.
#pragma once

// Whether this build undoes HOME and DISPLAY (only Linux ever sets them).
extern const bool kRestoresHomeAndDisplay;
void RemoveVariable(const char* name);
