/*
 * Exports the loader unit's version functions over the shared what-string records.
 */
#include "ozrloader_version.h"

#include "what_string.h"

namespace {
// The nine records of this build, with "ozrloader" as the library record's value.
const char* const kRecords[] = {KOVRA_WHAT_RECORDS("ozrloader")};
}

extern "C" const char* ozrloader_version(void) {
    whatstr::print(kRecords, sizeof kRecords / sizeof kRecords[0]);
    return KOVRA_RELEASE_VERSION;
}

extern "C" const char* ozrloader_build_version(void) { return KOVRA_RELEASE_VERSION; }

extern "C" const char* ozrloader_copyright_year(void) { return KOVRA_COPYRIGHT_YEAR; }
