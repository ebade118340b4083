// What differs between the Linux and Windows builds of the layer: the
// dynamic library calls, the binary folder and the archive file access.
#pragma once

#include <string>

namespace fmuimport::platform {

extern const char* const kBinaryFolder;  // "linux64" / "win64"
extern const char* const kBinarySuffix;  // ".so" / ".dll"

// Loads a library by its full path (dlopen RTLD_NOW|RTLD_LOCAL; Windows
// LoadLibraryExA with the altered search path, so its own folder serves its
// dependencies). NULL with the system's reason on failure.
void* load_library(const std::string& path, std::string& error);
void* find_symbol(void* library, const char* name);
void unload_library(void* library);

// minizip handle of an archive (unzFile), NULL when it cannot be opened.
void* open_archive(const std::string& path);

}  // namespace fmuimport::platform
