// Unpacking of an FMU archive in place of a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fmuimport {

// The folder components of an entry name (slash or backslash separated, "."
// and empty components dropped), or false with the reason when the name
// would leave the folder: absolute, with a drive letter or a ".." component.
bool entry_components(const std::string& name, std::vector<std::string>& components,
                      std::string& reason);

// A check of a fresh unpack before it goes in place (the layer's: the
// description reads, the binary is there); false with the reason.
using FolderCheck = std::function<bool(const std::filesystem::path& folder, std::string& reason)>;

// Checks every entry first (names, no two naming one file, links, entries
// sharing their data, zip64 sizes the unzip library cannot read, room on
// the disk). When dir holds this archive's unpack (as recorded beside it),
// only its files that differ from the archive are written anew, each into
// a folder beside dir and then renamed into place, and files the FMU wrote
// stay. Else it unpacks into a fresh folder beside dir and, only when every
// entry came out whole, puts it in place of dir (made when missing); one
// that fails the check does not replace a folder that passes it. False with the reason on any failure; dir then
// holds the last good unpack still.
// Only while holding dir's InstanceLock exclusive.
bool unpack_archive(const std::string& archive, const std::string& dir, std::string& reason,
                    const FolderCheck& check = {});

// Whether dir holds the archive's unpack as recorded beside it: the same
// entries by name, size and CRC-32. The files themselves are not read.
bool folder_holds_archive(const std::string& archive, const std::string& dir);

// The CRC-32 of a file's bytes; ok false when it cannot be read whole.
uint32_t crc_of_file(const std::filesystem::path& file, bool& ok);

// Puts back the folder that a load ending in the middle of a replacement
// moved away, and removes what unpacks of dir that ended with their
// process left beside it. Only while holding dir's InstanceLock exclusive.
void remove_unpack_leftovers(const std::filesystem::path& dir);

}  // namespace fmuimport
