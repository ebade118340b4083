/*
 * Implements the platform seam over LoadLibraryA, GetProcAddress, FreeLibrary, FormatMessageA and
 * GetFileAttributesA, with the Windows search rules; the `global` flag has no effect here.
 */
#include "ozr_platform.h"

#include <windows.h>

#include <cstring>

namespace ozrplat {

const ozrsearch::Rules& rules() { return ozrsearch::kWindowsRules; }

void* open(const char* path, bool) {
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

void* symbol(void* lib, const char* name) {
    if (!lib || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void close(void* lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

const char* loader_error(const std::string& path, char* buffer, std::size_t cap) {
    // The code is read first, before FormatMessageA or any later call can replace the thread's
    // last error.
    const DWORD code = GetLastError();
    LPSTR system_text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPSTR>(&system_text), 0, nullptr);
    // The text is capped at cap - 1 characters, so the copy below plus its terminator fits in
    // `buffer`; a zero cap gives a zero limit.
    const std::string text = ozrsearch::windows_error_text(
        path, code, (n != 0 && system_text) ? system_text : nullptr, cap ? cap - 1 : 0);
    // FormatMessageA allocated the system text; it is released once it has been copied into
    // `text`.
    if (system_text) LocalFree(system_text);
    if (!buffer || cap == 0) return buffer;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

ozrsearch::FileKind file_kind(const char* path) {
    using ozrsearch::FileKind;
    if (!path) return FileKind::Missing;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
    // Anything that is neither a directory nor a device is reported as Regular.
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
    return FileKind::Regular;
}

}  // namespace ozrplat
