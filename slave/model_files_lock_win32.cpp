#include <windows.h>

#include "model_files_lock.h"

const char kModelFilesLockName[] = "kovra_model_files.lock";

ModelFilesLock::ModelFilesLock() {
    // Not inherited: a solver or product started under the lock must not
    // keep the file open once this process lets it go.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileA(kModelFilesLockName, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileA(kModelFilesLockName, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = {};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

ModelFilesLock::~ModelFilesLock() {
    if (handle_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at = {};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}
