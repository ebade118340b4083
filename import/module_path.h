// The plug-in's own file name, from which its configuration file is named.
#pragma once

#include <string>

namespace olvane {

// Windows: the module's path after its last backslash (none is an error).
// Linux: the path dladdr gives after its last '/', or the whole text.
bool plugin_file_name(std::string& out);

// The resource location handed to the FMU's instantiation for an unpacked
// folder. Windows: "file:///%s/resources" as formed; Linux: "file://", the
// percent-encoded absolute path and "/resources".
std::string resource_location(const std::string& unzip_dir);

}  // namespace olvane
