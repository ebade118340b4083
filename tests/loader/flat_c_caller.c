/* A C caller of the flat functions: it sees only ozr_flat.h, and gives the
   full name back to the library that made it. */
#include <stddef.h>
#include <string.h>

#include "ozr_flat.h"

int flat_c_full_name(const char* name, char* out, size_t cap);

int flat_c_full_name(const char* name, char* out, size_t cap) {
    ozrDynamicLibrary* h = ozrDynamicLibraryCreate();
    char* full = ozrDynamicLibraryGetFullLibraryName(h, name);
    const int found = full != NULL;
    if (cap > 0) {
        out[0] = '\0';
        if (full) {
            strncpy(out, full, cap - 1);
            out[cap - 1] = '\0';
        }
    }
    ozrDynamicLibraryFreeFullLibraryName(full);
    ozrDynamicLibraryDelete(h);
    return found;
}
