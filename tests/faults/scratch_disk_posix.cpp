#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "scratch_disk.h"
#include "test_master.h"

extern char** environ;

namespace faults {

namespace {
const char kSetpriv[] = "/usr/bin/setpriv";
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

int runAsNobody(const std::string& filter, const char* marker, std::string& why) {
    if (geteuid() != 0) {
        why = "changing to another user needs root";
        return -1;
    }
    if (access(kSetpriv, X_OK) != 0) {
        why = std::string("no ") + kSetpriv;
        return -1;
    }
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::vector<std::string> argv = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                     self, "--gtest_filter=" + filter};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    setenv(marker, "1", 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kSetpriv, nullptr, nullptr, args.data(), environ);
    unsetenv(marker);
    if (rc != 0) {
        why = std::string("cannot start setpriv: ") + std::strerror(rc);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace faults
