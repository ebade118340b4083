// last_error_message holds the whole text of the last failure, appends
// included; GSI_GetException hands the solver as much of it as its 256
// bytes hold (solver_text_length).
#pragma once

#include <cstddef>
#include <string>

// Formats checked as the C library in use formats them (MinGW's own printf).
#if defined(__MINGW32__)
#define OLVANE_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define OLVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace olvane {

// The room of the solver's text buffer, its NUL included.
inline constexpr std::size_t kSolverTextBytes = 256;

void set_error(const char* text);
void set_error_with_hint(const char* text);  // text + the log hint
void set_error_with_lower_hint(const char* text);  // text + the lower-case hint
void append_error(const char* text);
void set_error_format(const char* format, ...) OLVANE_PRINTF(1, 2);
void clear_error();

// The length of the longest start of text that fits in `bytes` bytes with
// its NUL and ends on a character boundary of UTF-8 (where the text is not
// UTF-8, on a byte).
std::size_t solver_text_length(const std::string& text, std::size_t bytes = kSolverTextBytes);

}  // namespace olvane
