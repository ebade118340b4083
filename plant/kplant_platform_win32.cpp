#include "kplant_platform.h"

#include <cstdlib>
#include <string>

namespace kplant::platform {

void setErrorText(const char* text) {
    // _putenv keeps its own copy of the assignment.
    static std::string assignment;
    assignment = std::string("ERROR_MSG_CTRL=") + text;
    _putenv(assignment.c_str());
}

// Windows runs keep no linker configuration.
void removeLinkerConfig() {}
void noteLinkerConfigWritten(const char*) {}
void refreshLinkerCache() {}
void releasePlantLibrary(ozrDynamicLibrary*&) {}

}  // namespace kplant::platform
