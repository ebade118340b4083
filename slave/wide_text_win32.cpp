#include "wide_text.h"

#include <vector>

namespace widetext {

std::wstring Wide(UINT codePage, const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring w(n > 0 ? std::size_t(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &w[0], n);
    return w;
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
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                      "?", &lost);
    out.assign(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), &out[0], n, "?", &lost);
    return !lost;
}

bool Narrow(const std::wstring& path, std::string& narrow) {
    if (Ansi(path, narrow)) return true;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    // A short name can be longer than the long one ("ab c" is "ABC~1").
    std::vector<wchar_t> shortPath(1024 + 2 * path.size());
    DWORD n = GetShortPathNameW(path.c_str(), shortPath.data(), DWORD(shortPath.size()));
    if (n >= shortPath.size()) {
        shortPath.resize(std::size_t(n) + 1);
        n = GetShortPathNameW(path.c_str(), shortPath.data(), DWORD(shortPath.size()));
    }
    if (n == 0 || n >= shortPath.size()) return false;
    return Ansi(std::wstring(shortPath.data(), n), narrow);
}

}  // namespace widetext
