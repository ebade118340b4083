/*
 * Wraps the two locks on the one lock file beside an unpack folder and turns their failures into
 * reasons that name the file.
 */
#include "instance_lock.h"

#include <algorithm>
#include <thread>

#include "folder_tree.h"

namespace fs = std::filesystem;

namespace fmuimport {

bool InstanceLock::open(const fs::path& dir, std::string& reason) {
    // folder_of comes first so that a dir given with a trailing separator still yields
    // "/x/.d.lock" next to d, not a file inside it.
    const fs::path file = beside(folder_of(dir), ".lock");
    file_ = file.string();
    std::string error;
    if (!folder_.open(file, error) || !turn_.open(file, error))
        return release(), reason = "cannot lock " + file_ + ": " + error, false;
    return true;
}

bool InstanceLock::take_turn(std::chrono::milliseconds wait, std::string& reason) {
    // Short beside an unpack, so a waiter goes on soon after the turn is
    // free; long beside a try, so waiting costs next to nothing.
    constexpr std::chrono::milliseconds kPoll{50};
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::string error;
        if (turn_.lock(kovra::FileLock::Mode::exclusive, false, error)) return true;
        // An empty error with a failed try means another load holds the turn, so the loop polls
        // again; a non-empty error means the lock itself failed.
        if (!error.empty()) return reason = "cannot lock " + file_ + ": " + error, false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // Each sleep is capped at the time left, so a 120 ms wait tries at 0, 50 and 100 ms, then
        // once more at 120 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, end - now));
    }
}

bool InstanceLock::try_exclusive(std::string& reason) {
    std::string error;
    if (folder_.lock(kovra::FileLock::Mode::exclusive, false, error)) return true;
    if (!error.empty()) reason = "cannot lock " + file_ + ": " + error;
    return false;
}

bool InstanceLock::share(std::string& reason) {
    std::string error;
    // Every failure here is returned as a reason, even one without an error text.
    if (folder_.lock(kovra::FileLock::Mode::shared, true, error)) return true;
    return reason = "cannot lock " + file_ + ": " + error, false;
}

}  // namespace fmuimport
