// What the file-fault scenarios need of the platform: a small filesystem of
// their own over a folder and another run of this test as an unprivileged
// user.
#pragma once

#include <filesystem>
#include <string>

namespace faults {

// Puts this process in a private mount namespace and mounts a tmpfs with the
// options (e.g. "size=64k,nr_inodes=16") over `at`; the host sees nothing of
// it. Call it while the process has one thread. False with the reason where
// that is refused (not root, no mount namespaces, Windows).
bool mountScratchDisk(const std::filesystem::path& at, const std::string& options, std::string& why);
void unmountScratchDisk(const std::filesystem::path& at);

// Whether mode bits bind this process (root's rights ignore them).
bool modeBitsBind();

// Runs this test binary again, only the test named by the filter, as user
// and group 65534 with no groups, with `marker`=1 in its environment, and
// waits for it. Its exit status, or -1 with the reason when it cannot run so
// (not root, no setpriv, Windows).
int runAsNobody(const std::string& filter, const char* marker, std::string& why);

}  // namespace faults
