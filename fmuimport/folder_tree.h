// Helpers for the folder trees of unpacks: paths beside a folder and the
// removal of a whole tree. None uses std::filesystem's directory
// iterators or operator/, which end the process when an allocation fails
// inside them; these throw std::bad_alloc instead.
#pragma once

#include <filesystem>
#include <string>

namespace fmuimport {

// The folder as an absolute path without a trailing separator, so that it
// has a parent to unpack beside.
std::filesystem::path folder_of(const std::filesystem::path& dir);

// A path of a folder and a name below it, made from their texts.
std::filesystem::path join(const std::filesystem::path& folder,
                           const std::filesystem::path::string_type& name);

// Names beside an unpack folder "d": ".d.lock", ".d.entries" (the record of
// the unpack), ".d.unpacking-<pid>-<n>" (a fresh unpack, or the files a
// reload rewrites) and ".d.earlier-<pid>-<n>" (the folder it replaces).
std::filesystem::path beside(const std::filesystem::path& dir, const std::string& what);

// fs::remove_all, but one that throws std::bad_alloc where the library's
// own ends the process; what cannot be removed stays.
void remove_tree(const std::filesystem::path& path);

}  // namespace fmuimport
