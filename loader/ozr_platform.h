// The platform seam of library loading: dlopen/dlsym/dlclose/dlerror/stat on
// POSIX, LoadLibraryA/GetProcAddress/FreeLibrary/FormatMessageA on Win32.
// One source file per platform, chosen by CMake.
#pragma once

#include <cstddef>
#include <string>

#include "search_rules.h"

namespace ozrplat {

// The search rules of this build.
const ozrsearch::Rules& rules();

// Opens a library: lazy binding, plus global visibility when `global`
// (POSIX only; Windows ignores it). Absent when the platform refuses it.
void* open(const char* path, bool global);
// Looks a symbol up; absent when not found or `lib` is absent.
void* symbol(void* lib, const char* name);
void close(void* lib);

// The record's error text: POSIX: the pending dlerror
// message, consumed, copied into a buffer of the seam that stays valid memory
// for the process; absent when none. Win32: the text for GetLastError()
// formatted into `buffer` (capacity `cap`, terminator included) with the
// record's `path`; returns `buffer`.
const char* loader_error(const std::string& path, char* buffer, std::size_t cap);

// What `path` names, symlinks followed; Missing when its status cannot be read.
ozrsearch::FileKind file_kind(const char* path);

}  // namespace ozrplat
