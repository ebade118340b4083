/*
 * Builds the text of a command script from a small printf-like format and writes the finished text
 * to a file in one piece. ScriptText::Line walks the format one character at a time and takes one
 * variadic argument per directive; numbers go through std::to_chars or FormatFixed, so the process
 * locale plays no part. WriteWholeFile then writes the whole text and deletes the file if any step
 * fails.
 */
#include "script_text.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number_text.h"

namespace {

std::string Scientific17(double v) {
    char buf[64];
    // Scientific with precision 17 gives 17 digits after the point, e.g. 1.5 becomes
    // "1.50000000000000000e+00"; a 64-byte buffer that proved too small aborts.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 17);
    if (r.ec != std::errc()) std::abort();
    return std::string(buf, r.ptr);
}

}  // namespace

std::string FormatReal25_17e(double v) {
    std::string s = Scientific17(v);
    // Pads on the left to width 25, as a printf field width does: the 23-character text for 1.5
    // gets two spaces, and a longer text is not cut.
    if (s.size() < 25) s.insert(0, 25 - s.size(), ' ');
    return s;
}

void ScriptText::Line(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            text_ += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            text_ += '%';
        } else if (*p == 's') {
            const char* s = va_arg(ap, const char*);
            text_ += s ? s : "";
        } else if (*p == 'd') {
            text_ += std::to_string(va_arg(ap, int));
        } else if (*p == 'f') {
            text_ += FormatFixed(va_arg(ap, double));
        } else if (std::strncmp(p, "25.17e", 6) == 0) {
            text_ += FormatReal25_17e(va_arg(ap, double));
            // Moves over "25.17" so that the loop's ++p steps past the 'e'.
            p += 5;
        } else {
            std::abort();  // a format of this unit's own that it does not know
        }
    }
    va_end(ap);
    text_ += '\n';
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Flush and close run even after a short write, so the file is always closed, and ok stays
    // false once any step has failed.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(path.c_str());
    return ok;
}
