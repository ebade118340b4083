#include "instance_lock.h"

#include "folder_tree.h"

namespace fs = std::filesystem;

namespace fmuimport {

bool InstanceLock::open(const fs::path& dir, std::string& reason) {
    const fs::path file = beside(folder_of(dir), ".lock");
    file_ = file.string();
    std::string error;
    if (!folder_.open(file, error) || !turn_.open(file, error))
        return release(), reason = "cannot lock " + file_ + ": " + error, false;
    return true;
}

bool InstanceLock::take_turn(bool wait, std::string& reason) {
    std::string error;
    if (turn_.lock(kovra::FileLock::Mode::exclusive, wait, error)) return true;
    if (!error.empty() || wait) reason = "cannot lock " + file_ + ": " + error;
    return false;
}

bool InstanceLock::try_exclusive(std::string& reason) {
    std::string error;
    if (folder_.lock(kovra::FileLock::Mode::exclusive, false, error)) return true;
    if (!error.empty()) reason = "cannot lock " + file_ + ": " + error;
    return false;
}

bool InstanceLock::share(std::string& reason) {
    std::string error;
    if (folder_.lock(kovra::FileLock::Mode::shared, true, error)) return true;
    return reason = "cannot lock " + file_ + ": " + error, false;
}

}  // namespace fmuimport
