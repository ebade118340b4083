// What-string records and the version printing, shared by the
// libraries of the system (the loader unit, trusk).
//
// A record is "@(#)" "QEL" " " <13-character label> " " <value>. The nine
// records of a build, in their fixed order, come from KOVRA_WHAT_RECORDS.
// The records of the build's facts (flags, system, date, stamp, release) live
// in the one source that kovra_build_info() generates (cmake/BuildInfo.cmake),
// so that a new configure recompiles only that source.
#pragma once

#include <cstddef>

#define WHATSTR_RECORD(label, value) "@(#)QEL " label " " value

// Release version text (year.release.patch, then "-" and the change) and the
// notice's year text.
#define KOVRA_RELEASE_BASE "2022.4.0"
#define KOVRA_RELEASE_VERSION ::whatstr::kReleaseVersion
#define KOVRA_COPYRIGHT_YEAR "2022 "

namespace whatstr {

// Defined in the generated build stamp source.
extern const char kCcOptsRecord[];
extern const char kCxxOptsRecord[];
extern const char kLdOptsRecord[];
extern const char kOsRecord[];
extern const char kDateRecord[];
extern const char kStampRecord[];
extern const char kReleaseRecord[];
extern const char kReleaseVersion[];

}  // namespace whatstr

// The nine records of this build; LIBNAME is the library record's value.
#define KOVRA_WHAT_RECORDS(LIBNAME)                                       \
    ::whatstr::kCcOptsRecord, ::whatstr::kCxxOptsRecord, ::whatstr::kLdOptsRecord, \
    WHATSTR_RECORD("Utility  lib:", LIBNAME),                             \
    ::whatstr::kOsRecord, ::whatstr::kDateRecord, ::whatstr::kStampRecord, \
    ::whatstr::kReleaseRecord,                                            \
    WHATSTR_RECORD("   Copyright:", KOVRA_COPYRIGHT_YEAR)

namespace whatstr {

// Prints to standard output a backslash and the letter n (two characters, not
// a line break), then for each record the same two characters and the record
// from its fifth character on, then the two characters once more. No line
// break is printed. Records shorter than four characters print as empty.
void print(const char* const* records, std::size_t count);

}  // namespace whatstr
