#include <windows.h>

#include <string>

#include "module_path.h"

namespace {
HMODULE module_handle = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) module_handle = instance;
    return TRUE;
}

namespace olvane {

bool plugin_file_name(std::string& out) {
    HMODULE self = module_handle;
    if (!self)  // linked into a program rather than loaded as the plug-in
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&plugin_file_name), &self);
    char path[1024];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    if (n == 0 || n >= sizeof path) return false;
    const std::string full(path, n);
    const std::size_t backslash = full.rfind('\\');
    if (backslash == std::string::npos) return false;
    out = full.substr(backslash + 1);
    return !out.empty();
}

std::string resource_location(const std::string& unzip_dir) {
    return "file:///" + percent_encoded(unzip_dir, [](unsigned char c) { return c < 0x80; }) + "/resources";
}

std::string path_text_of_config_text(const std::string& text) {
    if (text.empty()) return text;
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return text;
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &wide[0], n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return text;
    std::string out(std::size_t(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}

}  // namespace olvane
