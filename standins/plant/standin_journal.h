// The stand-ins' journal: one line per event, appended and flushed at once,
// each line prefixed with the writer's pid, so tests can read what crossed
// the wire and end a left-over process by its own pid.
// KOVRA_STANDIN_JOURNAL names the file (default kovra_standin_journal.txt in
// the working folder when the journal is made); "off" writes nothing. The
// file is opened for each line and closed again, so it is never held open:
// a master may remove the folder of an FMU whose plant library is still
// loaded, and a line of several writers never mixes with another.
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

    bool on() const { return !file_.empty(); }
    void line(const std::string& text);
    __attribute__((format(printf, 2, 3))) void linef(const char* format, ...);
    std::string prefixFor(const std::string& text) const;

private:
    std::string prefix_;
    std::string file_;  // absolute; empty: off
};

// Platform part (standin_journal_posix.cpp, standin_journal_win32.cpp).
// The name made absolute against the working folder.
std::string absoluteName(const std::string& name);
// Appends the bytes in one write to the end of the file, made when missing;
// the file is closed again.
void appendToFile(const std::string& file, const std::string& bytes);
int processId();

// %.17g of a value.
std::string num(double v);
// "[a,b,c]" of `n` values ("-" when absent).
std::string list(const double* v, int n);

}  // namespace standin
