// The advisory lock of an unpack folder, held from the unpack until its
// binary is loaded, so that loads of one folder wait for each other. It is
// a lock file beside the folder, since the folder itself gets replaced.
#pragma once

#include <filesystem>
#include <string>

namespace fmuimport {

class UnpackLock {
public:
    UnpackLock() = default;
    ~UnpackLock() { release(); }
    UnpackLock(const UnpackLock&) = delete;
    UnpackLock& operator=(const UnpackLock&) = delete;

    // Waits for the lock of dir; false with the reason when it cannot be had.
    bool acquire(const std::filesystem::path& dir, std::string& reason);
    void release();

private:
    void* lock_ = nullptr;
};

}  // namespace fmuimport
