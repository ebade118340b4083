// Unpacking of an FMU archive in place of a folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fmuimport {

// The folder components of an entry name (slash or backslash separated, "."
// and empty components dropped), or false with the reason when the name
// would leave the folder: absolute, with a drive letter or a ".." component.
bool entry_components(const std::string& name, std::vector<std::string>& components,
                      std::string& reason);

// Checks every entry first (names, links, entries sharing their data, zip64
// sizes the unzip library cannot read, room on the disk), unpacks into a
// fresh folder beside dir and, only when every entry came out whole, puts
// it in place of dir (made when missing). False with the reason on any
// failure; dir is then as it was.
bool unpack_archive(const std::string& archive, const std::string& dir, std::string& reason);

// Removes what unpacks of dir that ended with their process left beside it.
// Only while holding dir's UnpackLock (unpack_lock.h).
void remove_unpack_leftovers(const std::filesystem::path& dir);

}  // namespace fmuimport
