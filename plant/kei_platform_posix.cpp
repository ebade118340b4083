/*
 * Linux side of the KEI platform seam: setenv with overwrite, the error variable emptied rather
 * than removed, and the start-up summary printed.
 */
#include <unistd.h>

#include <cstdlib>

#include "kei_platform.h"

namespace keiplat {

void setVariable(const char* name, const char* value) { setenv(name, value, 1); }
void clearErrorVariable() { setenv("ERROR_MSG_CTRL", "", 1); }
long processId() { return static_cast<long>(getpid()); }
bool printsSummary() { return true; }
std::string exenameRecord(const std::string& value) { return value; }

}  // namespace keiplat
