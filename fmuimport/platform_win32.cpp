#include "platform.h"

#include <windows.h>

#include <minizip/unzip.h>
// after unzip.h: it needs zlib's macros
#include <minizip/iowin32.h>

#include <cwchar>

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

bool free_space(const std::filesystem::path& folder, uint64_t& bytes, std::string& error) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(folder.wstring().c_str(), &available, nullptr, nullptr))
        return error = system_text(GetLastError()), false;
    bytes = uint64_t(available.QuadPart);
    return true;
}

void* lock_file(const std::filesystem::path& file, std::string& error) {
    HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return error = system_text(GetLastError()), nullptr;
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        error = system_text(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

void unlock_file(void* lock) {
    if (!lock) return;
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(lock), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(lock));
}

void folder_names(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names) {
    names.clear();
    WIN32_FIND_DATAW found;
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
