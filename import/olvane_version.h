// The plug-in's what-string block and its version texts (not exported).
#pragma once

namespace olvane {

const char* get_release_version();
const char* get_copyright_year();
// Prints the block to standard output and returns the release version.
const char* print_what_strings();

}  // namespace olvane
