// Parameter names as identifiers of at most 255 characters.
#pragma once

#include <cstddef>

namespace olvane {

// Turns the text in place into an identifier: "_" in front of a leading
// digit (a text of 255 characters or more loses its last one first), then
// every character other than an ASCII letter, digit or "_" becomes "_".
void make_identifier(char* text);

// Inserts prefix in front of text, moving text and its NUL to the right.
void prepend_prefix(char* text, const char* prefix);

// The candidate for parameter `index` among the full names (at most 255
// characters and a NUL into out, 256 bytes); true when the name was cut.
bool parameter_candidate(char* const* names, std::size_t index, char (&out)[256]);

}  // namespace olvane
