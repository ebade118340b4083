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
// The file a start of this process wrote and no end has removed yet.
struct WrittenConfig {
    pid_t writer = 0;  // 0: nothing pending
    std::string line;
    // Runs at exit() (and when this library is unloaded): a master that
    // ends without the run's end still has the file removed.
    ~WrittenConfig();
};
WrittenConfig g_written;

// The one rule for both ends of a run, its own and the process's: the file
// goes only when this process wrote it and it still holds what was written.
// A child forked from the writer did not write it; a file rewritten since
// is another start's.
void removeOwnConfig() {
    if (g_written.writer == 0) return;
    const bool ours = g_written.writer == getpid();
    g_written.writer = 0;
    if (!ours) return;
    std::ifstream in(kLinkerConfig, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (now == g_written.line && unlink(kLinkerConfig) == 0) refreshLinkerCache();
}

WrittenConfig::~WrittenConfig() { removeOwnConfig(); }

}  // namespace

void setErrorText(const char* text) { setenv("ERROR_MSG_CTRL", text, 1); }

void removeLinkerConfig() { removeOwnConfig(); }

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
