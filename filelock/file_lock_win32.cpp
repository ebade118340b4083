#include <windows.h>

#include "file_lock.h"
#include "win_text.h"

namespace kovra {

namespace {
HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

OVERLAPPED at_byte(unsigned byte) {
    OVERLAPPED at{};
    at.Offset = DWORD(byte);
    return at;
}

bool unlock_once(HANDLE h, unsigned byte) {
    OVERLAPPED at = at_byte(byte);
    return UnlockFileEx(h, 0, 1, 0, &at) != 0;
}
}  // namespace

bool FileLock::open(const std::filesystem::path& file, std::string& error) {
    close();
    // Not inheritable (no SECURITY_ATTRIBUTES): a child keeps no handle. The
    // file inherits the folder's access list, as every file made there.
    HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return error = wintext::SystemText(GetLastError()), false;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool FileLock::lock(Mode mode, bool wait, std::string& error) {
    if (mode == Mode::none) return unlock(), true;
    if (handle_ == -1) return error = wintext::SystemText(ERROR_INVALID_HANDLE), false;
    HANDLE h = handle_of(handle_);
    if (mode == mode_) return true;
    // A region locked exclusive and then shared by one handle needs two
    // unlocks, the exclusive lock going first: so the change to shared lets
    // no writer in. Any other change drops the held lock first.
    const bool downgrade = mode_ == Mode::exclusive && mode == Mode::shared;
    if (!downgrade) unlock();
    DWORD flags = (mode == Mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    OVERLAPPED at = at_byte(byte_);
    if (!LockFileEx(h, flags, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        if (!downgrade) mode_ = Mode::none;
        if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) return error.clear(), false;
        return error = wintext::SystemText(why), false;
    }
    if (downgrade) unlock_once(h, byte_);
    mode_ = mode;
    return true;
}

void FileLock::unlock() {
    if (handle_ != -1 && mode_ != Mode::none) unlock_once(handle_of(handle_), byte_);
    mode_ = Mode::none;
}

void FileLock::close() {
    if (handle_ == -1) return;
    unlock();
    CloseHandle(handle_of(handle_));
    handle_ = -1;
}

}  // namespace kovra
