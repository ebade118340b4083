/*
 * Maps the host's plug-in calls onto dlopen and dlsym, leaving faults to the system's default
 * handling.
 */
#include <dlfcn.h>

#include "host_library.h"

namespace solverhost {

void* load_plugin(const std::string& path, std::string& error) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) error = dlerror();
    return h;
}

void* find_export(void* plugin, const char* name) { return dlsym(plugin, name); }

bool library_mapped(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // The NOLOAD open still adds a reference, so it is dropped again.
    if (h) dlclose(h);
    return h != nullptr;
}

void die_quietly_on_faults() {}

}  // namespace solverhost
