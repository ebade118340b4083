// Paths in the layer's C interface are texts: UTF-8 on Windows (read as the
// ANSI code page when they are not valid UTF-8), bytes as given on POSIX.
// Inside the layer they are std::filesystem paths opened with the wide
// functions on Windows, so any folder name the system allows works.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace fmuimport {

std::filesystem::path PathFromText(const std::string& text);
std::string TextFromPath(const std::filesystem::path& path);
// fopen of a path (_wfopen on Windows).
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace fmuimport

namespace fmuimport {

// Whether this system can hold a file or folder of that name (Windows: not
// IsReservedOnWindows; POSIX: any); when not, why in `why` (when given).
bool NameAllowedHere(const std::string& component, std::string* why = nullptr);

}  // namespace fmuimport
