// Version functions of the loader unit. Nothing in the system calls them;
// the Linux build exports them.
#pragma once

#include "loader_export.h"

extern "C" {
// Prints the unit's nine records as whatstr::print does; returns the release
// version text.
KOVRA_LOADER_API_LINUX const char* ozrloader_version(void);
// The release version text ("2022.4.0-<change>").
KOVRA_LOADER_API_LINUX const char* ozrloader_build_version(void);
// The year text "2022 ".
KOVRA_LOADER_API_LINUX const char* ozrloader_copyright_year(void);
}
