// The lock of an instance's unpack folder fmu/<inst>: the lock file
// fmu/.<inst>.lock beside it, since the folder itself gets replaced. The file
// carries two locks.
//
// The folder lock. Its life is the instance's: a load holds it shared from
// the moment it has the folder holding its FMU (unpacked by itself, or found
// so) until the import context ends: the plug-in frees that context at
// GSI_Terminate (or when the load fails), after the binary is unloaded. It
// is taken exclusive only to unpack or to replace the folder, and only when
// no one holds it: a load never waits for a run to end. So no folder is
// replaced while a solver runs it.
//
// The turn. One load at a time decides what becomes of the folder and
// unpacks it; runs hold no turn, so a load waits only for other loads'
// unpacks. Within its turn a load finds the folder lock either free (it
// unpacks) or held shared by runs alone, each on the unpack recorded beside
// the folder: then its FMU is that one, or another FMU runs there. A holder
// that dies lets its turn go; one that lives and is stuck (stopped, on a
// network disk that hangs) would keep every other load waiting, so a load
// waits for its turn no longer than kTurnWait.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "file_lock.h"

namespace fmuimport {

// Long enough for an unpack of a 100 MB FMU on a slow network disk to end
// a few times over; a load that waits longer than this waits for one that
// does not end.
constexpr std::chrono::seconds kTurnWait{300};

class InstanceLock {
public:
    // Opens the lock file of the folder dir; false with the reason.
    bool open(const std::filesystem::path& dir, std::string& reason);
    // This load's turn, tried again while another load has it until the wait
    // has passed (a zero wait: one try); then false, with the reason left as
    // it was unless the lock itself failed. A try that never blocks serves
    // alike for both systems' locks and keeps the wait bounded.
    bool take_turn(std::chrono::milliseconds wait, std::string& reason);
    void end_turn() { turn_.unlock(); }
    // The folder exclusive when no other process holds it; else false at
    // once, with the reason left as it was unless the lock itself failed.
    bool try_exclusive(std::string& reason);
    // The folder shared; from exclusive with no other load in between.
    bool share(std::string& reason);
    // The folder lock let go, the turn kept.
    void let_folder_go() { folder_.unlock(); }
    void release() {
        folder_.close();
        turn_.close();
    }

private:
    kovra::FileLock folder_{0}, turn_{1};
    std::string file_;  // for the reasons
};

}  // namespace fmuimport
