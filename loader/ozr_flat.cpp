/*
 * Wraps ozrDynamicLibrary in C-callable functions: each create function returns a new heap handle,
 * which ozrDynamicLibraryDelete destroys. The others forward to the handle's methods, turning a
 * null handle into 0, null or no action. Search-path functions act on the static path shared by
 * all handles.
 */
#include "ozr_flat.h"

#include <cstring>

#include "ozrDynamicLibrary.h"
#include "ozrLoader.h"

extern "C" {

ozrDynamicLibrary* ozrDynamicLibraryCreate(void) { return new ozrDynamicLibrary(); }

ozrDynamicLibrary* ozrDynamicLibraryCreateLoad(const char* name) {
    return new ozrDynamicLibrary(name);
}

ozrDynamicLibrary* ozrDynamicLibraryCreateLoadErrMsg(const char* name, char* error_text) {
    char* error = nullptr;
    ozrDynamicLibrary* h = new ozrDynamicLibrary(name, error);
    // At most 1024 characters are copied plus the terminator; with no error text, error_text
    // becomes an empty string.
    if (error_text) {
        const char* text = error ? error : "";
        std::size_t n = std::strlen(text);
        if (n > ozrLoader::kErrorCapacity - 1) n = ozrLoader::kErrorCapacity - 1;
        std::memcpy(error_text, text, n);
        error_text[n] = '\0';
    }
    return h;
}

void ozrDynamicLibraryDelete(ozrDynamicLibrary* h) { delete h; }

int ozrDynamicLibraryLoad(ozrDynamicLibrary* h, const char* name) { return h ? h->Load(name) : 0; }

void ozrDynamicLibraryUnload(ozrDynamicLibrary* h) {
    if (h) h->Unload();
}

int ozrDynamicLibraryIsLoaded(ozrDynamicLibrary* h) { return h ? h->IsLoaded() : 0; }

const char* ozrDynamicLibraryGetSearchPath(void) { return ozrDynamicLibrary::getSearchPath(); }

void ozrDynamicLibrarySetSearchPath(const char* path, int append) {
    ozrDynamicLibrary::setSearchPath(path, append != 0);
}

ozrFlatProcAddr ozrDynamicLibraryGetProcAddr(ozrDynamicLibrary* h, const char* symbol) {
    return h ? reinterpret_cast<ozrFlatProcAddr>(h->GetProcAddr(symbol)) : nullptr;
}

char* ozrDynamicLibraryGetFullLibraryName(ozrDynamicLibrary* h, const char* name) {
    return h ? h->getFullLibraryName(name) : nullptr;
}

void ozrDynamicLibraryFreeFullLibraryName(char* full_name) { delete[] full_name; }

void ozrDynamicLibraryprintError(ozrDynamicLibrary* h) {
    if (h) h->printError();
}

}
