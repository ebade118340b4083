// The lock of an instance's unpack folder fmu/<inst>: the lock file
// fmu/.<inst>.lock beside it, since the folder itself gets replaced.
//
// Its life is the instance's. A load takes it exclusive only to unpack or to
// replace the folder, and only when no one holds it (it never waits for a
// run to end); it then holds it shared, as does a load that finds the folder
// holding its FMU already, until the import context ends: the plug-in frees
// that context at GSI_Terminate (or when the load fails), after the binary
// is unloaded. So no folder is replaced while a solver runs it.
#pragma once

#include <filesystem>
#include <string>

#include "file_lock.h"

namespace fmuimport {

class InstanceLock {
public:
    // Opens the lock file of the folder dir; false with the reason.
    bool open(const std::filesystem::path& dir, std::string& reason);
    // Exclusive when no other process holds the lock; else false at once,
    // with the reason left as it was unless the lock itself failed.
    bool try_exclusive(std::string& reason);
    // Shared, waiting while another load unpacks (never for a run); from
    // exclusive, with no other load in between.
    bool wait_shared(std::string& reason);
    void release() { lock_.close(); }

private:
    kovra::FileLock lock_;
    std::string file_;  // for the reasons
};

}  // namespace fmuimport
