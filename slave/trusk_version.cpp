// What-strings of this build of trusk.
#include "slave_export.h"
#include "what_string.h"

namespace {
const char* const kRecords[] = {KOVRA_WHAT_RECORDS("trusk")};
}

extern "C" {

// Passes every what-string record of this build to whatstr::print before returning the release
// version; the other two exports return their strings without printing anything.
KOVRA_SLAVE_API_LINUX const char* trusk_version(void) {
    whatstr::print(kRecords, sizeof kRecords / sizeof kRecords[0]);
    return KOVRA_RELEASE_VERSION;
}

KOVRA_SLAVE_API_LINUX const char* trusk_build_version(void) { return KOVRA_RELEASE_VERSION; }

KOVRA_SLAVE_API_LINUX const char* trusk_copyright_year(void) { return KOVRA_COPYRIGHT_YEAR; }

}  // extern "C"
