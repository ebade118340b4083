/*
 * The POSIX side of the journal: it makes names absolute against the working folder, appends each
 * line with one open, write and close, and reports the pid.
 */
#include <fcntl.h>
#include <unistd.h>

#include "standin_journal.h"
#include "standin_wire.h"

namespace standin {

std::string absoluteName(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    char cwd[4096];
    // If getcwd fails, for instance on a path longer than the buffer, the name is used still
    // relative.
    if (!getcwd(cwd, sizeof cwd)) return name;
    return std::string(cwd) + "/" + name;
}

void appendToFile(const std::string& file, const std::string& bytes) {
    // One write with O_APPEND: lines of several writers never mix.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // A file that can't be opened drops the line without a report.
    if (fd < 0) return;
    writeAll(fd, bytes.data(), bytes.size());
    ::close(fd);
}

int processId() { return int(getpid()); }

}  // namespace standin
