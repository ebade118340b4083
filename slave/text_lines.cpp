/*
 * Reads text-file lines of any length by joining fixed-size fgets pieces, and trims or upper-cases
 * them without regard to the locale.
 */
#include "text_lines.h"

#include <cstring>

bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    char piece[1024];
    while (std::fgets(piece, sizeof piece, file)) {
        const std::size_t n = std::strlen(piece);
        line.append(piece, n);
        // A piece without a newline means the line ran past 1023 bytes or the file ended, so the
        // loop keeps appending.
        if (n > 0 && piece[n - 1] == '\n') return true;
    }
    return !line.empty();
}

std::string WithoutNewline(const std::string& line) {
    std::size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n') --n;
    if (n > 0 && line[n - 1] == '\r') --n;
    return line.substr(0, n);
}

std::string UpperAscii(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}
