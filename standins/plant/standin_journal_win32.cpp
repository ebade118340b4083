#include <windows.h>

#include <cstdlib>

#include "standin_journal.h"

namespace standin {

std::string absoluteName(const std::string& name) {
    char full[MAX_PATH * 4];
    return _fullpath(full, name.c_str(), sizeof full) ? std::string(full) : name;
}

void appendToFile(const std::string& file, const std::string& bytes) {
    // A text file as the C runtime writes one here: lines end in CR LF.
    std::string text;
    for (char c : bytes) {
        if (c == '\n') text += '\r';
        text += c;
    }
    // Append-only access writes each line at the end in one piece; the file
    // is shared for everything, deletion included, while it is open.
    HANDLE h = CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(h);
}

int processId() { return int(GetCurrentProcessId()); }

}  // namespace standin
