// Linux side of the demo tests' platform seam.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "demo_platform.h"

// Linux platform hooks for the demo tests: the environment is read from environ, programs start
// through fork and execl, and a folder is held by an open descriptor. A HeldFolder must be built
// before the mount it should see beneath, because its view reads the descriptor and not the path.
extern char** environ;

namespace demo {

std::vector<std::string> environmentTexts() {
    std::vector<std::string> texts;
    for (char** e = environ; *e; ++e) texts.emplace_back(*e);
    return texts;
}

int startProgram(const std::filesystem::path& program, const std::string& argument,
                 const std::filesystem::path& folder, std::string& why) {
    pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        // Failures after the fork can only show in the child's exit status: 126 when the folder
        // cannot be entered, 127 when execl fails.
        if (chdir(folder.c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return static_cast<int>(pid);
}

bool processesVisible() { return true; }

HeldFolder::HeldFolder(const std::filesystem::path& folder)
    : folder_(folder), fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) close(fd_);
}

std::filesystem::path HeldFolder::view() const {
    // The /proc/self/fd entry reaches the directory opened at construction, so it lists what was
    // there before a later mount; if that open failed, the plain path is listed.
    return fd_ >= 0 ? std::filesystem::path("/proc/self/fd") / std::to_string(fd_) : folder_;
}

}  // namespace demo
