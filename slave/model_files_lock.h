// The model files of a resource folder are shared by every process that
// runs the unpacked FMU (a parameter sweep runs many masters on one
// folder). Their backup, the product's regeneration, their restore and the
// solver's reading of them at its start happen under an advisory lock on a
// lock file in the folder, so a second process waits instead of racing:
// flock on POSIX (model_files_lock_posix.cpp), LockFileEx on Windows
// (model_files_lock_win32.cpp).
#pragma once

#include <cstdint>

// The lock file's name in the resource folder. It stays there: removing it
// would let two processes hold locks on two files of one name.
extern const char kModelFilesLockName[];

class ModelFilesLock {
public:
    // Takes the lock on the lock file in the working directory, creating
    // the file when needed, and waits as long as another process holds it.
    // A folder where the file can be neither made nor opened (read-only)
    // gets no lock: nothing can be written there to race on.
    ModelFilesLock();
    ~ModelFilesLock();
    ModelFilesLock(const ModelFilesLock&) = delete;
    ModelFilesLock& operator=(const ModelFilesLock&) = delete;

    bool held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};
