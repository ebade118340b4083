/*
 * Windows side of the platform layer. Libraries, free space and folder listing use the wide Win32
 * calls, and minizip uses its Win32 wide file functions. Paths go through PathFromText or wstring,
 * so names outside the ANSI code page work.
 */
#include "platform.h"

#include <windows.h>

#include <minizip/unzip.h>
// after unzip.h: it needs zlib's macros
#include <minizip/iowin32.h>

#include <cwchar>

#include "native_path.h"
#include "win_text.h"

namespace fmuimport::platform {

const char* const kBinaryFolder = "win64";
const bool kNamesIgnoreCase = true;
const char* const kBinarySuffix = ".dll";

void* load_library(const std::string& path, std::string& error) {
    // The altered search path needs an absolute path with backslashes.
    const std::filesystem::path native = PathFromText(path).make_preferred();
    // With LOAD_WITH_ALTERED_SEARCH_PATH, the library's own folder is searched for its
    // dependencies; on failure, the text comes from GetLastError.
    HMODULE h = LoadLibraryExW(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) error = wintext::SystemText(GetLastError());
    return reinterpret_cast<void*>(h);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* open_archive(const std::string& path) {
    zlib_filefunc64_def functions;
    // The wide file functions let unzOpen2_64 open the wide path below.
    fill_win32_filefunc64W(&functions);
    const std::filesystem::path native = PathFromText(path);
    return unzOpen2_64(native.c_str(), &functions);
}

bool free_space(const std::filesystem::path& folder, uint64_t& bytes, std::string& error) {
    ULARGE_INTEGER available;
    // The first output is the space available to this caller, which quotas can make smaller than
    // the total free.
    if (!GetDiskFreeSpaceExW(folder.wstring().c_str(), &available, nullptr, nullptr))
        return error = wintext::SystemText(GetLastError()), false;
    bytes = uint64_t(available.QuadPart);
    return true;
}

void folder_names(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names) {
    names.clear();
    WIN32_FIND_DATAW found;
    // The * pattern lists every entry; a failure, such as a missing folder, leaves names empty.
    HANDLE h = FindFirstFileW((folder / L"*").wstring().c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    struct Closer {
        HANDLE h;
        ~Closer() { FindClose(h); }
    } closer{h};
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        names.emplace_back(found.cFileName);
    } while (FindNextFileW(h, &found));
}

unsigned long process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

}  // namespace fmuimport::platform
