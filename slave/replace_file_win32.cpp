/*
 * Windows form: the temporary name is built from the process id and a counter, and MoveFileEx puts
 * the file in place of the target.
 */
#include "replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

std::FILE* OpenTempBeside(const std::string& target, std::string& path) {
    const std::string stem = target + "." + std::to_string(_getpid()) + ".";
    // Tries target.<pid>.0.tmp through target.<pid>.999.tmp; _O_EXCL fails on a name that already
    // exists, which moves on to the next number, while any other error ends the search with NULL.
    for (int k = 0; k < 1000; ++k) {
        const std::string name = stem + std::to_string(k) + ".tmp";
        const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT,
                             _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, "w");
        if (!file) {
            _close(fd);
            _unlink(name.c_str());
            return nullptr;
        }
        path = name;
        return file;
    }
    return nullptr;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
