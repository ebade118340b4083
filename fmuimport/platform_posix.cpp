#include "platform.h"

#include <dlfcn.h>

#include <minizip/unzip.h>

namespace fmuimport::platform {

const char* const kBinaryFolder = "linux64";
const char* const kBinarySuffix = ".so";

void* load_library(const std::string& path, std::string& error) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
    }
    return h;
}

void* find_symbol(void* library, const char* name) { return dlsym(library, name); }

void unload_library(void* library) { dlclose(library); }

void* open_archive(const std::string& path) { return unzOpen64(path.c_str()); }

}  // namespace fmuimport::platform
