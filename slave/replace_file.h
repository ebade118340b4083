// Files replaced whole: the new text goes to a file of its own beside the
// target and is renamed over it, so a reader sees the old file or the new one.
#pragma once

#include <cstdio>
#include <string>

// A new file beside `target` (same folder), made for this process alone and
// open for writing as text; `path` receives its name. NULL when it cannot be
// made. On POSIX it takes the access mode of `target`.
std::FILE* OpenTempBeside(const std::string& target, std::string& path);

// Renames `from` over `to` in one step; false when that fails (`to` is then
// unchanged).
bool RenameOver(const std::string& from, const std::string& to);
