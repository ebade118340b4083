#include "scratch_disk.h"

namespace faults {

bool mountScratchDisk(const std::filesystem::path&, const std::string&, std::string& why) {
    why = "no tmpfs on Windows";
    return false;
}

void unmountScratchDisk(const std::filesystem::path&) {}

bool modeBitsBind() { return false; }

int runAsNobody(const std::string&, const char*, std::string& why) {
    why = "no setpriv on Windows";
    return -1;
}

}  // namespace faults
