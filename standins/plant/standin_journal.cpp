/*
 * Builds journal lines and hands them to the platform append routine, and formats numbers for
 * them. The constructor fixes the absolute file name once; an empty name means off, and line and
 * linef then return at once.
 */
#include "standin_journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

Journal::Journal(std::string prefix) : prefix_(std::move(prefix)) {
    const char* name = std::getenv("KOVRA_STANDIN_JOURNAL");
    if (name && std::strcmp(name, "off") == 0) return;
    // An unset or empty variable falls back to the default name; only the exact value "off" turns
    // the journal off.
    if (!name || !*name) name = "kovra_standin_journal.txt";
    file_ = absoluteName(name);
}

Journal::~Journal() = default;

std::string Journal::prefixFor(const std::string& text) const {
    std::string s = std::to_string(processId()) + " ";
    if (!prefix_.empty()) s += prefix_ + " ";
    return s + text + "\n";
}

void Journal::line(const std::string& text) {
    if (file_.empty()) return;
    appendToFile(file_, prefixFor(text));
}

void Journal::linef(const char* format, ...) {
    if (file_.empty()) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first pass on a copy of the arguments measures the text. The second pass writes into the
    // string with size+1, which leaves room for the terminator. A negative length gives an empty
    // line.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&s[0], s.size() + 1, format, args);
    va_end(args);
    line(s);
}

std::string num(double v) {
    char b[40];
    // Seventeen significant digits are enough to read back the same double.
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
