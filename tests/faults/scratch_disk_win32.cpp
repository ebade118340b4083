/*
 * Windows versions of the scratch-disk helpers: each one reports the feature as unavailable, with
 * a reason where the signature takes one, and changes nothing.
 */
#include "scratch_disk.h"

namespace faults {

bool mountScratchDisk(const std::filesystem::path&, const std::string&, std::string& why) {
    why = "no tmpfs on Windows";
    return false;
}

void unmountScratchDisk(const std::filesystem::path&) {}

// False, so callers do not rely on mode bits on Windows.
bool modeBitsBind() { return false; }

int runAsNobody(const std::function<bool()>&, std::string& why) {
    why = "no other user to change to on Windows";
    return -1;
}

bool enterableByOthers(const std::filesystem::path&, std::string& why) {
    why = "no mode bits on Windows";
    return false;
}

bool giveToNobody(const std::filesystem::path&, std::string& why) {
    why = "no other user on Windows";
    return false;
}

}  // namespace faults
