// Texts as the slave's text files hold them on this platform.
#pragma once

#include <string>

namespace slavetest {

// `text` (line feeds) as written in text mode: the Windows build writes a
// carriage return before every line feed.
inline std::string Native(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
#else
    return text;
#endif
}

}  // namespace slavetest
