// The checker's command line: the program and each argument quoted so that
// the C runtime's parser gives every one back unchanged.
#pragma once

#include <string>
#include <vector>

namespace olvane {

// Longest command line that is run; a longer one is never cut.
inline constexpr std::size_t kMaxCommandLine = 1023;

// One argument in double quotes: backslashes before a quote (or before the
// closing quote) doubled, each quote as \".
std::string quote_argument(const std::string& argument);

// The quoted program followed by each quoted argument, blank-separated.
std::string command_line(const std::string& program, const std::vector<std::string>& arguments);

// Whether that command line fits kMaxCommandLine; false with a text that
// says how long it is.
bool command_line_fits(const std::string& program, const std::vector<std::string>& arguments, std::string& why);

}  // namespace olvane
