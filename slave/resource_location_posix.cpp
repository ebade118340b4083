// Linux: file URLs in the forms outside masters pass, and plain paths.
#include <sys/stat.h>

#include <cctype>

#include "resource_location.h"

namespace {

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// %XX escapes of a URL; a malformed escape or one giving a zero byte stays as written.
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = HexValue(s[i + 1]);
            int lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool StartsWith(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

// The host of a file URL names this machine when it is empty or localhost
// (hosts compare without case).
bool IsLocalHost(const std::string& host) {
    if (host.empty()) return true;
    if (host.size() != 9) return false;
    for (std::size_t i = 0; i < host.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(host[i])) != "localhost"[i]) return false;
    return true;
}

}  // namespace

bool LocationToPath(const std::string& location, std::string& path, std::string&) {
    if (StartsWith(location, "file://")) {
        // "file://host/p": only this machine's files can be read, and a path
        // must follow the host.
        std::size_t slash = location.find('/', 7);
        if (slash == std::string::npos || !IsLocalHost(location.substr(7, slash - 7))) return false;
        path = PercentDecode(location.substr(slash));
    } else if (StartsWith(location, "file:/")) {
        path = PercentDecode(location.substr(5));
    } else {
        path = location;  // a plain path is never decoded
    }
    // A drive form: slash, drive letter, colon.
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
    return true;
}

bool ChosenToStored(const std::string& chosen, std::string& stored, std::string& why) {
    // "file:///..." without escapes stays as given (its users drop the scheme);
    // the other URL forms become the path they name.
    if (StartsWith(chosen, "file:") &&
        !(StartsWith(chosen, "file:///") && chosen.find('%') == std::string::npos))
        return LocationToPath(chosen, stored, why);
    stored = chosen;
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool FolderFitsThisSystem(const std::string&, std::string&) { return true; }

bool RunFitsThisSystem(const std::string&, const std::string&, int, std::string&) { return true; }

void ReportConversionFailure(FmuInstance* c, const std::string&) { ReportInvalidLocation(c); }
