#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_lock.h"

namespace kovra {

bool FileLock::open(const std::filesystem::path& file, std::string& error) {
    close();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return error = std::strerror(errno), false;
    // The umask narrows the mode of a file made here; another user who may
    // write the folder must still be able to open it for writing.
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0666) != 0666) fchmod(fd, 0666);
    handle_ = fd;
    return true;
}

bool FileLock::lock(Mode mode, bool wait, std::string& error) {
    if (mode == Mode::none) return unlock(), true;
    if (handle_ == -1) return error = std::strerror(EBADF), false;
    const int fd = static_cast<int>(handle_);
    // flock changes a held lock by dropping it first unless it goes from
    // exclusive to shared; a refused try then leaves none. Said so here for
    // every change, alike on both systems.
    if (mode_ == Mode::shared && mode == Mode::exclusive) unlock();
    const int op = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int r;
    while ((r = flock(fd, op)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        const int why = errno;
        if (mode_ != Mode::exclusive) mode_ = Mode::none;
        if (why == EWOULDBLOCK) return error.clear(), false;
        return error = std::strerror(why), false;
    }
    mode_ = mode;
    return true;
}

void FileLock::unlock() {
    if (handle_ != -1 && mode_ != Mode::none) flock(static_cast<int>(handle_), LOCK_UN);
    mode_ = Mode::none;
}

void FileLock::close() {
    if (handle_ == -1) return;
    unlock();
    // Closing the only descriptor of the open file would end its lock too.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace kovra
