#include "wide_text.h"

#include <vector>

namespace widetext {

bool Narrow(const std::wstring& path, std::string& narrow) {
    if (wintext::Ansi(path, narrow)) return true;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    // A short name can be longer than the long one ("ab c" is "ABC~1").
    std::vector<wchar_t> shortPath(1024 + 2 * path.size());
    DWORD n = GetShortPathNameW(path.c_str(), shortPath.data(), DWORD(shortPath.size()));
    if (n >= shortPath.size()) {
        shortPath.resize(std::size_t(n) + 1);
        n = GetShortPathNameW(path.c_str(), shortPath.data(), DWORD(shortPath.size()));
    }
    if (n == 0 || n >= shortPath.size()) return false;
    return wintext::Ansi(std::wstring(shortPath.data(), n), narrow);
}

}  // namespace widetext
