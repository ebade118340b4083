/*
 * Implements the platform seam over dlopen, dlsym, dlclose, dlerror and stat, with the Linux
 * search rules.
 */
#include "ozr_platform.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

namespace ozrplat {

const ozrsearch::Rules& rules() { return ozrsearch::kLinuxRules; }

void* open(const char* path, bool global) {
    return dlopen(path, RTLD_LAZY | (global ? RTLD_GLOBAL : 0));
}

void* symbol(void* lib, const char* name) {
    if (!lib || !name) return nullptr;
    return dlsym(lib, name);
}

void close(void* lib) {
    if (lib) dlclose(lib);
}

const char* loader_error(const std::string&, char*, std::size_t) {
    // There is one buffer for the whole process, so each call overwrites the previous text; up to
    // 1024 characters plus the terminator fit.
    static char message[1025];
    const char* e = dlerror();
    if (!e) return nullptr;
    std::strncpy(message, e, sizeof message - 1);
    message[sizeof message - 1] = '\0';
    return message;
}

ozrsearch::FileKind file_kind(const char* path) {
    using ozrsearch::FileKind;
    struct stat st;
    // stat follows symlinks, so a link to a regular file counts as Regular and a dangling link as
    // Missing.
    if (!path || stat(path, &st) != 0) return FileKind::Missing;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Directory;
    return FileKind::Other;
}

}  // namespace ozrplat
