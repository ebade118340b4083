/*
 * Windows side of the KEI platform seam: variables written as _putenv assignments, ERROR_MSG_CTRL
 * removed by an empty assignment, no start-up summary, and EXENAME kept as its whole assignment.
 */
#include <process.h>

#include <cstdlib>
#include <string>

#include "kei_platform.h"

namespace keiplat {

void setVariable(const char* name, const char* value) {
    // _putenv keeps its own copy.
    const std::string assignment = std::string(name) + "=" + value;
    _putenv(assignment.c_str());
}
void clearErrorVariable() { _putenv("ERROR_MSG_CTRL="); }
long processId() { return static_cast<long>(_getpid()); }
bool printsSummary() { return false; }
std::string exenameRecord(const std::string& value) { return "EXENAME=" + value; }

}  // namespace keiplat
