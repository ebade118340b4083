#include "olvane_version.h"

#include "what_string.h"

namespace olvane {

namespace {
const char* const kRecords[] = {KOVRA_WHAT_RECORDS("olvane")};
}

const char* get_release_version() { return KOVRA_RELEASE_VERSION; }
const char* get_copyright_year() { return KOVRA_COPYRIGHT_YEAR; }

const char* print_what_strings() {
    whatstr::print(kRecords, sizeof kRecords / sizeof kRecords[0]);
    return KOVRA_RELEASE_VERSION;
}

}  // namespace olvane
