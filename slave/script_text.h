// Text of a command script, built line by line and written in one piece.
#pragma once

#include <string>

#if defined(__GNUC__)
#define KOVRA_SCRIPT_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KOVRA_SCRIPT_FORMAT(f, a)
#endif

class ScriptText {
public:
    // Appends the formatted line and a line feed. The format knows %s, %d,
    // %25.17e, %f and %%; numbers are written as in the C locale whatever the
    // process locale, and texts of any length are taken whole.
    void Line(const char* format, ...) KOVRA_SCRIPT_FORMAT(2, 3);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The number as printf's "%25.17e" writes it in the C locale.
std::string FormatReal25_17e(double v);

// Creates (or replaces) the file with exactly these bytes. false when it
// cannot be created or a write or the close fails; the partial file is then
// removed.
bool WriteWholeFile(const std::string& path, const std::string& text);
