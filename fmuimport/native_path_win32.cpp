#include "native_path.h"

#include <windows.h>

#include <cwchar>

#include "reserved_names.h"

namespace fmuimport {

namespace {

bool Widen(UINT codePage, DWORD flags, const std::string& text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int n = MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out.resize(std::size_t(n));
    return MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), &out[0], n) == n;
}

}  // namespace

std::filesystem::path PathFromText(const std::string& text) {
    std::wstring wide;
    if (!Widen(CP_UTF8, MB_ERR_INVALID_CHARS, text, wide)) Widen(CP_ACP, 0, text, wide);
    return std::filesystem::path(wide);
}

std::string TextFromPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wideMode;
    for (const char* m = mode; *m; ++m) wideMode += wchar_t(*m);
    return _wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace fmuimport

namespace fmuimport {

bool NameAllowedHere(const std::string& component) { return !IsReservedOnWindows(component); }

}  // namespace fmuimport
