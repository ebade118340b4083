#include "platform.h"

#include <windows.h>

#include <minizip/unzip.h>
// after unzip.h: it needs zlib's macros
#include <minizip/iowin32.h>

#include "native_path.h"

namespace fmuimport::platform {

const char* const kBinaryFolder = "win64";
const char* const kBinarySuffix = ".dll";

namespace {
std::string system_text(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}
}  // namespace

void* load_library(const std::string& path, std::string& error) {
    // The altered search path needs an absolute path with backslashes.
    const std::filesystem::path native = PathFromText(path).make_preferred();
    HMODULE h = LoadLibraryExW(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) error = system_text(GetLastError());
    return reinterpret_cast<void*>(h);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* open_archive(const std::string& path) {
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    const std::filesystem::path native = PathFromText(path);
    return unzOpen2_64(native.c_str(), &functions);
}

}  // namespace fmuimport::platform
