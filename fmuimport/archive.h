// Unpacking of an FMU archive below a folder.
#pragma once

#include <string>
#include <vector>

namespace fmuimport {

// The folder components of an entry name (slash or backslash separated, "."
// and empty components dropped), or false with the reason when the name
// would leave the folder: absolute, with a drive letter or a ".." component.
bool entry_components(const std::string& name, std::vector<std::string>& components,
                      std::string& reason);

// Checks every entry first, then writes each file below dir through a
// temporary name and a rename. False with the reason on any failure; a
// refused archive writes nothing.
bool unpack_archive(const std::string& archive, const std::string& dir, std::string& reason);

}  // namespace fmuimport
