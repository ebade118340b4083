#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "model_files_lock.h"

const char kModelFilesLockName[] = "kovra_model_files.lock";

ModelFilesLock::ModelFilesLock() {
    // Close-on-exec: a solver or product started under the lock must not
    // keep it once this process lets it go.
    int fd = open(kModelFilesLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) fd = open(kModelFilesLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        close(fd);
        return;
    }
    handle_ = fd;
}

ModelFilesLock::~ModelFilesLock() {
    if (handle_ == -1) return;
    const int fd = static_cast<int>(handle_);
    flock(fd, LOCK_UN);
    close(fd);
}
