/*
 * Prints a build's what-string records on standard output as one line with no line break.
 */
#include "what_string.h"

#include <cstdio>
#include <cstring>

namespace whatstr {

void print(const char* const* records, std::size_t count) {
    static const char kMark[] = "\\n";  // backslash, letter n
    std::fputs(kMark, stdout);
    for (std::size_t i = 0; i < count; ++i) {
        std::fputs(kMark, stdout);
        const char* r = records ? records[i] : nullptr;
        // The first four characters, the "@(#)" marker, are skipped; a null record array prints
        // only the marks.
        if (r && std::strlen(r) >= 4) std::fputs(r + 4, stdout);
    }
    std::fputs(kMark, stdout);
    std::fflush(stdout);
}

}  // namespace whatstr
