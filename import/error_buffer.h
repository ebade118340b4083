// last_error_message: 255 characters and a NUL at most; longer texts and
// appends are cut to fit.
#pragma once

// Formats checked as the C library in use formats them (MinGW's own printf).
#if defined(__MINGW32__)
#define OLVANE_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define OLVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace olvane {

void set_error(const char* text);
void set_error_with_hint(const char* text);  // text + the log hint
void set_error_with_lower_hint(const char* text);  // text + the lower-case hint
void append_error(const char* text);
void set_error_format(const char* format, ...) OLVANE_PRINTF(1, 2);
void clear_error();

}  // namespace olvane
