#include "kplant_platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ozr_flat.h"

extern char** environ;

namespace kplant::platform {

namespace {
constexpr char kLinkerConfig[] = "/etc/ld.so.conf.d/kovra-x86_64.conf";
// By its full path: the run's PATH starts with installation folders.
constexpr char kLdconfig[] = "/sbin/ldconfig";
}  // namespace

void setErrorText(const char* text) { setenv("ERROR_MSG_CTRL", text, 1); }

void removeLinkerConfig() {
    if (unlink(kLinkerConfig) == 0) refreshLinkerCache();
}

void refreshLinkerCache() {
    char* argv[] = {const_cast<char*>(kLdconfig), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, kLdconfig, nullptr, nullptr, argv, environ) != 0) return;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void releasePlantLibrary(ozrDynamicLibrary*& lib) {
    if (!lib) return;
    ozrDynamicLibraryDelete(lib);
    lib = nullptr;
}

}  // namespace kplant::platform
