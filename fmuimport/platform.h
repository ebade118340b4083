// What differs between the Linux and Windows builds of the layer: the
// dynamic library calls, the binary folder, the archive file access, the
// free space of a file system and folder listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fmuimport::platform {

extern const char* const kBinaryFolder;  // "linux64" / "win64"
extern const char* const kBinarySuffix;  // ".so" / ".dll"
// Whether file names equal but for case name one file (Windows).
extern const bool kNamesIgnoreCase;

// Loads a library by its full path (dlopen RTLD_NOW|RTLD_LOCAL; Windows
// LoadLibraryExA with the altered search path, so its own folder serves its
// dependencies). NULL with the system's reason on failure.
void* load_library(const std::string& path, std::string& error);
void* find_symbol(void* library, const char* name);
void unload_library(void* library);

// minizip handle of an archive (unzFile), NULL when it cannot be opened.
void* open_archive(const std::string& path);

// The bytes an unprivileged writer may still use on the file system that
// holds the folder (statvfs; GetDiskFreeSpaceExW). False with the reason.
bool free_space(const std::filesystem::path& folder, uint64_t& bytes, std::string& error);

// The names in a folder (none when it cannot be read). std::filesystem's
// directory iterators end the process when an allocation fails inside them;
// this throws std::bad_alloc instead.
void folder_names(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names);

// This process's id, for names no other process uses.
unsigned long process_id();

}  // namespace fmuimport::platform
