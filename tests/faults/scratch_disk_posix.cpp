/*
 * Implements the scratch-disk helpers for POSIX systems. Mounting, user changes and handing files
 * over are refused unless the effective user is root. Each failure writes a reason into `why` and
 * returns false, or -1 where the result is an int. runAsNobody forks a child that drops to user
 * and group 65534 before running the body.
 */
#include <signal.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "scratch_disk.h"
#include "test_master.h"

namespace faults {

namespace {
// Used as both the user id and the group id.
constexpr unsigned kNobody = 65534;
// The child's exit status when it could not become that user.
constexpr int kNoUserChange = 86;
}

bool mountScratchDisk(const std::filesystem::path& at, const std::string& options, std::string& why) {
    if (geteuid() != 0) {
        why = "mounting a small tmpfs needs root";
        return false;
    }
    if (!testmaster::enterPrivateMountNamespace(why)) return false;
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs on ") + at.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void unmountScratchDisk(const std::filesystem::path& at) { umount2(at.c_str(), MNT_DETACH); }

bool modeBitsBind() { return geteuid() != 0; }

int runAsNobody(const std::function<bool()>& body, std::string& why) {
    if (geteuid() != 0) {
        why = "changing to another user needs root";
        return -1;
    }
    // Flushes stdio buffers first so that text still buffered is not written twice, once by the
    // parent and once by the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("cannot fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // The groups and gid must be dropped while still root; once setresuid gives up root they
        // can no longer be changed.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(kNoUserChange);
        const bool ok = body();
        std::fflush(nullptr);
        // _exit skips the forked copy's atexit handlers and static destructors, which is why
        // output is flushed explicitly just before.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Retries when a signal interrupts the wait; any other wait error returns -1 without setting
    // `why`.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoUserChange) {
        why = "the child could not change to user 65534";
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal gives 128 plus its number, e.g. SIGKILL (9) gives 137, which is
    // neither 0 nor 1.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool enterableByOthers(const std::filesystem::path& dir, std::string& why) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(dir, ec);
    // Checks the folder itself and then each parent up to the root, e.g. /a/b, then /a, then /.
    for (std::filesystem::path p = full;; p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
            why = p.string() + " cannot be entered by other users";
            return false;
        }
        if (p == p.root_path() || p.parent_path() == p) return true;
    }
}

bool giveToNobody(const std::filesystem::path& dir, std::string& why) {
    std::error_code ec;
    // Starts with the folder itself; if iteration fails, only the entries gathered so far are
    // changed. lchown changes symlinks themselves, not their targets.
    std::vector<std::filesystem::path> all{dir};
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) all.push_back(e.path());
    for (const std::filesystem::path& p : all) {
        if (lchown(p.c_str(), kNobody, kNobody) != 0) {
            why = "cannot hand " + p.string() + " to user 65534: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace faults
