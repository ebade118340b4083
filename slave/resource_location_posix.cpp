// Linux: file URLs in the forms outside masters pass, and plain paths.
#include <sys/stat.h>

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

}  // namespace

bool LocationToPath(const std::string& location, std::string& path) {
    if (StartsWith(location, "file://localhost/")) {
        path = PercentDecode(location.substr(16));
    } else if (StartsWith(location, "file://")) {
        // "file:///p" gives "/p"; any other authority stays in front of the path.
        path = PercentDecode(location.substr(7));
    } else if (StartsWith(location, "file:/")) {
        path = PercentDecode(location.substr(5));
    } else {
        path = location;  // a plain path is never decoded
    }
    // A drive form: slash, drive letter, colon.
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
    return true;
}

bool ChosenToStored(const std::string& chosen, std::string& stored) {
    // "file:///..." without escapes stays as given (its users drop the scheme);
    // the other URL forms become the path they name.
    if (StartsWith(chosen, "file:") &&
        !(StartsWith(chosen, "file:///") && chosen.find('%') == std::string::npos))
        return LocationToPath(chosen, stored);
    stored = chosen;
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void ReportConversionFailure(FmuInstance*) {}
