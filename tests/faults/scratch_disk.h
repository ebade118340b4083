// What the file-fault scenarios need of the platform: a small filesystem of
// their own over a folder and a part of a test run as an unprivileged user.
#pragma once

#include <filesystem>
#include <functional>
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

// Runs `body` in a forked child as user and group 65534 with no groups and
// waits for it. What the body reaches (programs, folders) must be open to
// that user: nothing in the build tree, which may sit in a private folder.
// 0 when the body returned true, 1 when not, or -1 with the reason when no
// such child can be had (not root, Windows).
int runAsNobody(const std::function<bool()>& body, std::string& why);

// Whether other users may enter `dir` and every folder above it; false with
// the reason.
bool enterableByOthers(const std::filesystem::path& dir, std::string& why);

// Makes user 65534 the owner of the folder and all it holds; false with
// the reason.
bool giveToNobody(const std::filesystem::path& dir, std::string& why);

}  // namespace faults
