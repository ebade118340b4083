// The host's view of a plug-in library: load it, find an export, tell
// whether a library is mapped.
#pragma once

#include <string>

namespace solverhost {

void* load_plugin(const std::string& path, std::string& error);
void* find_export(void* plugin, const char* name);
bool library_mapped(const std::string& path);

}  // namespace solverhost
