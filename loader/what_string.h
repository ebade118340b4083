// What-string records and the version printing, shared by the
// libraries of the system (the loader unit, trusk).
//
// A record is "@(#)" "QEL" " " <13-character label> " " <value>. The nine
// records of a build, in their fixed order, come from KOVRA_WHAT_RECORDS,
// whose values are the compile definitions of kovra_build_info()
// (cmake/BuildInfo.cmake): a unit that expands it must be built with them.
#pragma once

#include <cstddef>

#define WHATSTR_RECORD(label, value) "@(#)QEL " label " " value

// Release version text (year.release.patch-change) and the notice's year text.
#define KOVRA_RELEASE_BASE "2022.4.0"
#define KOVRA_RELEASE_VERSION KOVRA_RELEASE_BASE "-" KOVRA_BUILD_CHANGE
#define KOVRA_COPYRIGHT_YEAR "2022 "

// The nine records of this build; LIBNAME is the library record's value.
#define KOVRA_WHAT_RECORDS(LIBNAME)                                       \
    WHATSTR_RECORD("cc      opts:", "(" KOVRA_BUILD_CC_OPTS ")"),         \
    WHATSTR_RECORD("c++     opts:", "(" KOVRA_BUILD_CXX_OPTS ")"),        \
    WHATSTR_RECORD("ld      opts:", "(" KOVRA_BUILD_LD_OPTS ")"),         \
    WHATSTR_RECORD("Utility  lib:", LIBNAME),                             \
    WHATSTR_RECORD("Compile   os:", KOVRA_BUILD_OS),                      \
    WHATSTR_RECORD("Compile date:", KOVRA_BUILD_DATE),                    \
    WHATSTR_RECORD("Compile  ver:", KOVRA_BUILD_STAMP),                   \
    WHATSTR_RECORD("Release  ver:", KOVRA_RELEASE_VERSION),               \
    WHATSTR_RECORD("   Copyright:", KOVRA_COPYRIGHT_YEAR)

namespace whatstr {

// Prints to standard output a backslash and the letter n (two characters, not
// a line break), then for each record the same two characters and the record
// from its fifth character on, then the two characters once more. No line
// break is printed. Records shorter than four characters print as empty.
void print(const char* const* records, std::size_t count);

}  // namespace whatstr
