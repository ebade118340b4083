// What the KEI layer does differently on Linux and Windows
// (kei_platform_posix.cpp, kei_platform_win32.cpp).
#pragma once

#include <string>

namespace keiplat {

// Sets an environment variable, replacing its value.
void setVariable(const char* name, const char* value);
// Clears ERROR_MSG_CTRL: the empty text (Linux) or removed (Windows).
void clearErrorVariable();
long processId();
// Whether the start-up prints its banner and settings summary (Linux).
bool printsSummary();
// The text kept in ctrl_env for EXENAME's value: the value (Linux) or the
// whole assignment (Windows).
std::string exenameRecord(const std::string& value);

}  // namespace keiplat
