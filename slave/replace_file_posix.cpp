/*
 * POSIX form of whole-file replacement: mkstemp makes a unique file beside the target, and rename
 * swaps it in over the target in one step.
 */
#include "replace_file.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::FILE* OpenTempBeside(const std::string& target, std::string& path) {
    std::string pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    path = name.data();
    struct stat st;
    // The temporary file takes the target's permission bits; with no target yet, it keeps the mode
    // mkstemp gave it.
    if (stat(target.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
