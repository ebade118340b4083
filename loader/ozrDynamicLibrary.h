// The handle on one shared library, and its search.
// Exported by trusk in both builds, with the flat functions of ozr_flat.h.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "loader_export.h"
#include "search_rules.h"

class ozrLoader;

// The result of GetProcAddr: a function without parameters that returns a pointer.
typedef void* (*ozrProcAddr)();

// `text` with every occurrence of `from` replaced by `to`.
KOVRA_LOADER_API_LINUX std::string ReplacePath(std::string text, std::string from, std::string to);

class KOVRA_LOADER_API ozrDynamicLibrary {
public:
    ozrDynamicLibrary();
    explicit ozrDynamicLibrary(const char* name);
    ozrDynamicLibrary(const char* name, char*& error);
    ozrDynamicLibrary(const char* name, char*& error, bool global);
    ozrDynamicLibrary(const ozrDynamicLibrary& other);
    virtual ~ozrDynamicLibrary();
    ozrDynamicLibrary& operator=(const ozrDynamicLibrary& other);

    // Finds and loads the library: 1 loaded, 0 not. A library that the handle
    // held before is released after the new one is held, so loading the same
    // name again keeps the library open.
    int Load(const char* name);
    // As Load(name); then `error` is the registry's error text (borrowed).
    int Load(const char* name, char*& error);
    // With the registry's one-shot global-visibility flag set for this load.
    int Load(const char* name, char*& error, bool global);

    void Unload();
    // Releases one reference of the library that `name` resolves to.
    void Unload(const char* name);

    int IsLoaded() const;
    // The registry's reference count of the library that `name` resolves to.
    int IsLoaded(const char* name);

    ozrProcAddr GetProcAddr(const char* symbol) const;
    // The latest error text; absent when there is none.
    const char* getError() const;
    void printError() const;

    // Resolves `name` (stored as the handle's own copy; absent: the stored
    // name) and returns the full path found as a new text (delete[]), or absent.
    char* getFullLibraryName(const char* name);
    static const char* getSearchPath();
    static void setSearchPath(const char* path, bool append);

private:
    const char* GetLibName() const;
    void InitDynamicLibrary();
    void ReInitDynamicLibrary();
    char* BuildErrMessage() const;
    ozrsearch::Text resolve();
    // Gives up one reference of `held`, logging it.
    void release(ozrLoader* held);
    static void log(const std::string& line);

    // The name is an owned copy.
    ozrsearch::Text name;
    ozrLoader* library;
    ozrsearch::State search;

    static std::int32_t object_counter;
    static char* UserSearchPath;
    static const char* list_separator;
    static std::ofstream* oLogFile;
};
