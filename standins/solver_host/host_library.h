// The host's view of a plug-in library: load it, find an export, tell
// whether a library is mapped; and how the host dies of a fault inside it.
#pragma once

#include <string>

namespace solverhost {

void* load_plugin(const std::string& path, std::string& error);
void* find_export(void* plugin, const char* name);
bool library_mapped(const std::string& path);
// A fault inside a plug-in or an FMU ends the host at once, as the system's
// own handling would (Wine would start its debugger first).
void die_quietly_on_faults();

}  // namespace solverhost
