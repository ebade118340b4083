// The stand-ins' journal: one line per event, appended and flushed at once,
// each line prefixed with the writer's pid, so tests can read what crossed
// the wire and end a left-over process by its own pid.
// KOVRA_STANDIN_JOURNAL names the file (default kovra_standin_journal.txt in
// the working folder); "off" writes nothing.
#pragma once

#include <string>

namespace standin {

class Journal {
public:
    // `prefix` starts every line after the pid ("" for the process, "LIB").
    explicit Journal(std::string prefix);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    bool on() const { return fd_ >= 0; }
    void line(const std::string& text);
    __attribute__((format(printf, 2, 3))) void linef(const char* format, ...);
    // The file descriptor (for a line written from a signal handler).
    int fd() const { return fd_; }
    std::string prefixFor(const std::string& text) const;

private:
    std::string prefix_;
    int fd_ = -1;
};

// %.17g of a value.
std::string num(double v);
// "[a,b,c]" of `n` values ("-" when absent).
std::string list(const double* v, int n);

}  // namespace standin
