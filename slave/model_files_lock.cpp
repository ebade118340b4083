/*
 * Takes an exclusive lock on the lock file in the working directory, waiting as long as another
 * process holds it. When it cannot be opened or locked, the lock is closed so held() reports
 * false, and standard error gives the reason.
 */
#include "model_files_lock.h"

#include <cstdio>
#include <string>

const char kModelFilesLockName[] = "kovra_model_files.lock";

ModelFilesLock::ModelFilesLock() {
    std::string error;
    if (lock_.open(kModelFilesLockName, error) && lock_.lock(kovra::FileLock::Mode::exclusive, true, error))
        return;
    lock_.close();
    std::fprintf(stderr, "WARNING: cannot lock %s for writing (%s); the model files are not guarded against "
                 "other processes.\n", kModelFilesLockName, error.c_str());
}
