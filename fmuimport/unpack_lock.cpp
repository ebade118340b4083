/*
 * Holds one platform file lock for an unpack folder. acquire first drops any lock already held,
 * then locks the file that beside and folder_of derive from dir; release unlocks and sets the
 * handle to null.
 */
#include "unpack_lock.h"

#include "folder_tree.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace fmuimport {

bool UnpackLock::acquire(const fs::path& dir, std::string& reason) {
    release();
    const fs::path file = beside(folder_of(dir), ".lock");
    std::string error;
    lock_ = platform::lock_file(file, error);
    if (!lock_) return reason = "cannot lock " + file.string() + ": " + error, false;
    return true;
}

void UnpackLock::release() {
    platform::unlock_file(lock_);
    lock_ = nullptr;
}

}  // namespace fmuimport
