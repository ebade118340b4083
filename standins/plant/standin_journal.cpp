#include "standin_journal.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "standin_wire.h"

namespace standin {

Journal::Journal(std::string prefix) : prefix_(std::move(prefix)) {
    const char* name = std::getenv("KOVRA_STANDIN_JOURNAL");
    if (name && std::strcmp(name, "off") == 0) return;
    if (!name || !*name) name = "kovra_standin_journal.txt";
    // One write per line with O_APPEND: lines of several writers never mix.
    fd_ = ::open(name, O_WRONLY | O_CREAT | O_APPEND, 0644);
}

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Journal::prefixFor(const std::string& text) const {
    std::string s = std::to_string(getpid()) + " ";
    if (!prefix_.empty()) s += prefix_ + " ";
    return s + text + "\n";
}

void Journal::line(const std::string& text) {
    if (fd_ < 0) return;
    std::string s = prefixFor(text);
    writeAll(fd_, s.data(), s.size());
}

void Journal::linef(const char* format, ...) {
    if (fd_ < 0) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&s[0], s.size() + 1, format, args);
    va_end(args);
    line(s);
}

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

std::string list(const double* v, int n) {
    if (!v) return "-";
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += num(v[i]);
    }
    return s + "]";
}

}  // namespace standin
