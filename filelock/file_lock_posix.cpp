#include <fcntl.h>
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

namespace {
// Open file description locks: owned by this open of the file, not by the
// process, so two opens in one process exclude each other as two processes
// do; and a change of a held lock's mode is one step, with no moment
// unlocked (flock drops the lock first).
int set_lock(int fd, short type, unsigned byte, bool wait) {
    struct flock at {};
    at.l_type = type;
    at.l_whence = SEEK_SET;
    at.l_start = off_t(byte);
    at.l_len = 1;
    int r;
    while ((r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &at)) != 0 && errno == EINTR) {
    }
    return r == 0 ? 0 : errno;
}
}  // namespace

bool FileLock::lock(Mode mode, bool wait, std::string& error) {
    if (mode == Mode::none) return unlock(), true;
    if (handle_ == -1) return error = std::strerror(EBADF), false;
    if (mode == mode_) return true;
    const int fd = static_cast<int>(handle_);
    // From shared to exclusive the held lock goes first, alike on both
    // systems: two holders waiting so for each other would wait for good.
    // A refused try then leaves none.
    if (mode_ == Mode::shared) unlock();
    const int why = set_lock(fd, mode == Mode::shared ? F_RDLCK : F_WRLCK, byte_, wait);
    if (why != 0) {
        if (why == EAGAIN || why == EACCES) return error.clear(), false;
        return error = std::strerror(why), false;
    }
    mode_ = mode;
    return true;
}

void FileLock::unlock() {
    if (handle_ != -1 && mode_ != Mode::none) set_lock(static_cast<int>(handle_), F_UNLCK, byte_, false);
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
