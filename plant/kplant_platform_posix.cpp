#include "kplant_platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ozr_flat.h"

extern char** environ;

namespace kplant::platform {

namespace {
constexpr char kLinkerConfig[] = "/etc/ld.so.conf.d/kovra-x86_64.conf";
// By its full path: the run's PATH starts with installation folders.
constexpr char kLdconfig[] = "/sbin/ldconfig";
// The file a start of this process wrote and no end has removed yet. Its
// destructor runs at exit() (and when this library is unloaded).
struct WrittenConfig {
    pid_t writer = 0;  // 0: nothing pending
    std::string line;
    ~WrittenConfig() {
        // A child forked from the writer did not write it.
        if (writer == 0 || writer != getpid()) return;
        std::ifstream in(kLinkerConfig, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // Rewritten since by another start: that one is not this process's.
        if (now == line && unlink(kLinkerConfig) == 0) refreshLinkerCache();
    }
};
WrittenConfig g_written;

}  // namespace

void setErrorText(const char* text) { setenv("ERROR_MSG_CTRL", text, 1); }

void removeLinkerConfig() {
    g_written.writer = 0;
    if (unlink(kLinkerConfig) == 0) refreshLinkerCache();
}

void noteLinkerConfigWritten(const char* line) {
    g_written.writer = getpid();
    g_written.line = line;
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
