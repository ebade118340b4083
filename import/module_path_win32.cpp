/*
 * Finds the plug-in's own binary and its resource folder on Windows, and converts configuration
 * text to UTF-8. DllMain records the module handle at process attach. plugin_file_name uses that
 * handle, or else the module that holds the function itself, and returns the file name without its
 * directory. resource_location builds a file URL for the resources folder under an unzip
 * directory. It prefers an ASCII spelling made from short names and falls back to the path as
 * given.
 */
#include <windows.h>

#include <string>

#include "module_path.h"
#include "native_path.h"
#include "win_text.h"

namespace {
HMODULE module_handle = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) module_handle = instance;
    return TRUE;
}

namespace {

// The short name of the last component of an existing path, when the
// volume keeps one.
bool short_component(const std::string& path, std::string& name) {
    std::wstring wide = fmuimport::PathFromText(path).native();
    if (wide.empty()) return false;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // With no buffer the call returns the size needed, counting the terminator. The second call
    // returns the length without it, so any m of n or more is treated as a failure.
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0) return false;
    std::wstring shortened(n, L'\0');
    const DWORD m = GetShortPathNameW(wide.c_str(), &shortened[0], n);
    if (m == 0 || m >= n) return false;
    shortened.resize(m);
    const std::size_t separator = shortened.find_last_of(L"\\/");
    const std::wstring last = separator == std::wstring::npos ? shortened : shortened.substr(separator + 1);
    name.clear();
    for (wchar_t c : last) {
        // A short name holding a non-ASCII character cannot be narrowed one char per wchar_t.
        if (c >= 0x80) return false;
        name += char(c);
    }
    return !name.empty();
}

}  // namespace

namespace olvane {

bool plugin_file_name(std::string& out) {
    HMODULE self = module_handle;
    if (!self)  // linked into a program rather than loaded as the plug-in
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&plugin_file_name), &self);
    char path[1024];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    // A result that fills the whole buffer means the path was cut.
    if (n == 0 || n >= sizeof path) return false;
    const std::string full(path, n);
    const std::size_t backslash = full.rfind('\\');
    if (backslash == std::string::npos) return false;
    out = full.substr(backslash + 1);
    return !out.empty();
}

std::string resource_location(const std::string& unzip_dir) {
    std::string path = ascii_spelling(unzip_dir, short_component);
    if (path.empty()) path = unzip_dir;
    for (char& c : path)
        if (c == '\\') c = '/';
    return file_url(path + "/resources");
}

std::string path_text_of_config_text(const std::string& text) {
    std::wstring wide;
    // Empty text, or text that does not widen from the ANSI code page, comes back unchanged.
    if (text.empty() || !wintext::Widen(CP_ACP, 0, text, wide)) return text;
    const std::string out = wintext::Utf8(wide);
    return out.empty() ? text : out;
}

}  // namespace olvane
