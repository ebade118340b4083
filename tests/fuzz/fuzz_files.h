// Scratch files of a fuzz target: the readers take file names, so each input
// is written to a file in a folder of this process's own (parallel jobs do
// not share one), removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzfiles {

// The process's folder, made on first use below $TMPDIR (or /tmp).
const std::string& scratch_dir();

// Writes the bytes to <scratch>/<name> (replacing it) and returns its path.
std::string write_input(const char* name, const uint8_t* data, std::size_t size);

// Removes <scratch>/<name> and everything below it.
void remove_below(const char* name);

}  // namespace fuzzfiles
