// The cipher of the stand-in decryption library: every plain line becomes one
// line of hexadecimal pairs.
#pragma once

#include <string>

inline std::string Encrypted(const std::string& plain) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (char ch : plain) {
        if (ch == '\n') {
            out += '\n';
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(ch);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
