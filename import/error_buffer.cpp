#include "error_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "messages.h"
#include "plugin_state.h"

namespace olvane {

void set_error(const char* text) { state().last_error_message = text ? text : ""; }

void set_error_with_hint(const char* text) {
    set_error(text);
    append_error(msg::kLogHint);
}

void set_error_with_lower_hint(const char* text) {
    set_error(text);
    append_error(msg::kLowerHint);
}

void append_error(const char* text) {
    if (text) state().last_error_message += text;
}

void set_error_format(const char* format, ...) {
    // A short text takes no allocation: the message keeps room for it, so
    // that an out-of-memory failure still gets its text.
    char small[kKeptRoom];
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
        state().last_error_message.clear();
    } else if (std::size_t(n) < sizeof small) {
        state().last_error_message.assign(small, std::size_t(n));
    } else {
        std::vector<char> text(std::size_t(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        state().last_error_message.assign(text.data(), std::size_t(n));
    }
    va_end(again);
}

void clear_error() { state().last_error_message.clear(); }

namespace {
// The length of the UTF-8 sequence that starts with this byte; 0 for a byte
// that cannot start one.
std::size_t sequence_length(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf) return 2;
    if (c >= 0xe0 && c <= 0xef) return 3;
    if (c >= 0xf0 && c <= 0xf4) return 4;
    return 0;
}
bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }
}  // namespace

std::size_t solver_text_length(const std::string& text, std::size_t bytes) {
    const std::size_t room = bytes ? bytes - 1 : 0;
    if (text.size() <= room) return text.size();
    // Walk whole characters; where the text is not UTF-8, the bytes count.
    std::size_t at = 0;
    while (at < room) {
        std::size_t n = sequence_length(static_cast<unsigned char>(text[at]));
        for (std::size_t k = 1; n > 1 && k < n; ++k)
            if (at + k >= text.size() || !continuation(static_cast<unsigned char>(text[at + k]))) n = 0;
        if (n == 0) n = 1;
        if (at + n > room) break;
        at += n;
    }
    return at;
}

}  // namespace olvane
