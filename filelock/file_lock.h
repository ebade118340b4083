// An advisory lock on one byte of a lock file, shared or exclusive, between
// processes and between users of one folder (open file description locks
// on POSIX, LockFileEx on Windows). Each FileLock is an open of its own: two
// in one process exclude each other as two processes do, and locks on other
// bytes of the file are other locks.
// The file is made so that every user may open it for writing (an exclusive
// lock needs that), is never reached through a symbolic link and is
// not inherited by child processes: a solver or product started while the
// lock is held must not keep it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kovra {

class FileLock {
public:
    enum class Mode { none, shared, exclusive };

    // The byte of the lock file this lock covers.
    explicit FileLock(unsigned byte = 0) : byte_(byte) {}
    ~FileLock() { close(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the lock file for writing, making it when missing. False with
    // the system's reason when it can be neither made nor opened so.
    bool open(const std::filesystem::path& file, std::string& error);

    // Takes the lock in this mode, in place of the one held. With wait the
    // call waits while another holder's mode conflicts; without it, it
    // returns false at once with an empty error, and no lock is held then.
    // Going from exclusive to shared never lets another writer in between.
    bool lock(Mode mode, bool wait, std::string& error);
    void unlock();
    Mode mode() const { return mode_; }

    // Ends the lock and closes the file.
    void close();
    bool is_open() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
    Mode mode_ = Mode::none;
    unsigned byte_ = 0;
};

}  // namespace kovra
