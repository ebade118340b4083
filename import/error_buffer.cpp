#include "error_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "plugin_state.h"

namespace olvane {

namespace {
void put(std::size_t at, const char* text) {
    char* buf = state().last_error_message;
    const std::size_t room = sizeof state().last_error_message - 1;
    if (at > room) at = room;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n > room - at) n = room - at;
    std::memcpy(buf + at, text ? text : "", n);
    buf[at + n] = '\0';
}
}  // namespace

void set_error(const char* text) { put(0, text); }

void set_error_with_hint(const char* text) {
    set_error(text);
    append_error(msg::kLogHint);
}

void set_error_with_lower_hint(const char* text) {
    set_error(text);
    append_error(msg::kLowerHint);
}

void append_error(const char* text) { put(std::strlen(state().last_error_message), text); }

void set_error_format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(state().last_error_message, sizeof state().last_error_message, format, ap);
    va_end(ap);
}

void clear_error() { std::memset(state().last_error_message, 0, sizeof state().last_error_message); }

}  // namespace olvane
