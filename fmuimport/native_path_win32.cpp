/*
 * Converts layer text to wide paths and back through UTF-8, opens files with _wfopen, and asks the
 * reserved-name rules whether a component can be a file.
 */
#include "native_path.h"

#include <windows.h>

#include <cwchar>

#include "reserved_names.h"
#include "win_text.h"

namespace fmuimport {

std::filesystem::path PathFromText(const std::string& text) {
    std::wstring wide;
    // Strict UTF-8 is tried first; text with invalid sequences is read in the ANSI code page
    // instead.
    if (!wintext::Widen(CP_UTF8, MB_ERR_INVALID_CHARS, text, wide)) wintext::Widen(CP_ACP, 0, text, wide);
    return std::filesystem::path(wide);
}

std::string TextFromPath(const std::filesystem::path& path) { return wintext::Utf8(path.native()); }

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wideMode;
    // Mode characters are ASCII, so each widens by plain conversion.
    for (const char* m = mode; *m; ++m) wideMode += wchar_t(*m);
    return _wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace fmuimport

namespace fmuimport {

bool NameAllowedHere(const std::string& component, std::string* why) {
    const std::string reason = WhyReservedOnWindows(component);
    if (why) *why = reason;
    return reason.empty();
}

}  // namespace fmuimport
