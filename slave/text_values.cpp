/*
 * Parses decimal integers by hand and reals with from_chars, so the locale never affects either,
 * and copies texts into fixed buffers, cutting them to fit.
 */
#include "text_values.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

int ReadDecimal(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Holding v at INT_MAX+1 stops long digit runs from overflowing and still lets
        // "-2147483648" become INT_MIN; a positive value that large is cut to INT_MAX below.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(v);
}

double ReadReal(const char* text) {
    if (!text) return 0.0;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // from_chars takes no leading '+'; the locale never enters it.
    if (*p == '+' && *(p + 1) != '-') ++p;
    double v = 0.0;
    const char* end = p + std::strlen(p);
    auto r = std::from_chars(p, end, v);
    // A number beyond the double range reads as 0.0, like no number.
    return r.ec == std::errc() ? v : 0.0;
}

void CopyText(char* dst, std::size_t size, const char* src) {
    if (size == 0) return;
    if (!src) src = "";
    std::size_t n = std::strlen(src);
    // Example: size 4 and src "hello" copy "hel" and the terminator.
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}
