/*
 * POSIX paths are taken and given back as their bytes and opened with fopen; any component name is
 * allowed here.
 */
#include "native_path.h"

namespace fmuimport {

std::filesystem::path PathFromText(const std::string& text) { return std::filesystem::path(text); }

std::string TextFromPath(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace fmuimport

namespace fmuimport {

bool NameAllowedHere(const std::string&, std::string*) { return true; }

}  // namespace fmuimport
