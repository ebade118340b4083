#include <windows.h>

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
    return "file:///" + unzip_dir + "/resources";
}

}  // namespace olvane
