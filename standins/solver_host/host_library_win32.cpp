/*
 * Maps the host's plug-in calls onto LoadLibraryA and GetProcAddress, turning forward slashes into
 * backslashes first; an unhandled fault prints its code and ends the process without a debugger.
 */
#include <windows.h>

#include <cstdio>

#include "host_library.h"

namespace solverhost {

namespace {
std::string native(std::string p) {
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}
}  // namespace

void* load_plugin(const std::string& path, std::string& error) {
    HMODULE h = LoadLibraryA(native(path).c_str());
    if (!h) error = "LoadLibrary error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(h);
}

void* find_export(void* plugin, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(plugin), name));
}

bool library_mapped(const std::string& path) {
    // GetModuleHandleA matches a full path only as the module was loaded.
    char full[4096];
    DWORD n = GetFullPathNameA(native(path).c_str(), sizeof full, full, nullptr);
    // A zero result is a failure, and one at or above the buffer size means the full path did not
    // fit, so either counts as not mapped.
    if (n == 0 || n >= sizeof full) return false;
    return GetModuleHandleA(full) != nullptr;
}

void die_quietly_on_faults() {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* e) -> LONG {
        std::fprintf(stderr, "fault 0x%08lx\n", static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode));
        std::fflush(stderr);
        return EXCEPTION_EXECUTE_HANDLER;
    });
}

}  // namespace solverhost
