// The model files of a resource folder are shared by every process that
// runs the unpacked FMU (a parameter sweep runs many masters on one
// folder). Their backup, the product's regeneration, their restore and the
// solver's reading of them at its start happen under an exclusive advisory
// lock on a lock file in the folder (filelock/file_lock.h), so a second
// process waits instead of racing.
#pragma once

#include "file_lock.h"

// The lock file's name in the resource folder. It stays there: removing it
// would let two processes hold locks on two files of one name.
extern const char kModelFilesLockName[];

class ModelFilesLock {
public:
    // Takes the lock on the lock file in the working directory, making the
    // file when needed, and waits as long as another process holds it. A
    // folder where the file can be neither made nor opened for writing gets
    // no lock, and standard error says so.
    ModelFilesLock();
    ModelFilesLock(const ModelFilesLock&) = delete;
    ModelFilesLock& operator=(const ModelFilesLock&) = delete;

    bool held() const { return lock_.mode() == kovra::FileLock::Mode::exclusive; }

private:
    kovra::FileLock lock_;
};
