/*
 * Converts text between Windows code pages and UTF-16 with the usual two-call Win32 pattern: one
 * call asks for the size, and a second fills a buffer of that size. It also turns system error
 * codes into UTF-8 messages through TextOf, which SystemText and SystemReason share.
 */
#include "win_text.h"

namespace wintext {

bool Widen(UINT codePage, DWORD flags, const std::string& text, std::wstring& out) {
    out.clear();
    // A zero length would make MultiByteToWideChar fail, so empty text converts to empty text with
    // success.
    if (text.empty()) return true;
    const int n = MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out.resize(std::size_t(n));
    return MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), &out[0], n) == n;
}

std::wstring Wide(UINT codePage, const std::string& text) {
    std::wstring out;
    if (!Widen(codePage, 0, text, out)) out.clear();
    return out;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

bool Ansi(const std::wstring& wide, std::string& out) {
    BOOL lost = FALSE;
    // WC_NO_BEST_FIT_CHARS makes a character without an exact ANSI form become "?" and set lost,
    // rather than turn into a look-alike.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                      "?", &lost);
    out.assign(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), &out[0], n, "?", &lost);
    return !lost;
}

namespace {
std::string TextOf(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its pointer through the cast
    // argument; LocalFree releases it below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    // System texts end with ".\r\n".
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' ')) s.pop_back();
    // Only one full stop is removed, after the line end and trailing spaces are gone.
    if (!s.empty() && s.back() == L'.') s.pop_back();
    return Utf8(s);
}
}  // namespace

std::string SystemText(DWORD code) {
    const std::string text = TextOf(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::string SystemReason(DWORD code) {
    const std::string text = TextOf(code);
    return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

}  // namespace wintext
