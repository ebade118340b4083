/*
 * Tells which name components Windows will not keep as given. WhyReservedOnWindows checks a
 * trailing blank or dot, then control and forbidden characters, then device names through
 * IsWindowsDeviceName. IsReservedOnWindows is whether that reason is non-empty.
 */
#include "reserved_names.h"

#include <cctype>
#include <cstring>

namespace fmuimport {

namespace {

std::string Upper(const std::string& s) {
    std::string u;
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char c : s) u += char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

}  // namespace

bool IsWindowsDeviceName(const std::string& component) {
    // The device is named by what stands before the first dot, trailing
    // blanks dropped.
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = Upper(base);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    const std::string digit = base.substr(3);
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    // U+00B9, U+00B2, U+00B3
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool IsReservedOnWindows(const std::string& component) { return !WhyReservedOnWindows(component).empty(); }

std::string WhyReservedOnWindows(const std::string& component) {
    // Empty, "." and ".." get no reason here.
    if (component.empty() || component == "." || component == "..") return std::string();
    // Windows drops a trailing blank or dot, so "inst." would be "inst".
    if (component.back() == ' ' || component.back() == '.')
        return "ends in a blank or a dot, which Windows drops";
    for (unsigned char c : component) {
        if (c < 0x20) return "holds a control character";
        // strchr would also match the terminating zero, but c is at least 0x20 by this point.
        if (std::strchr("\"*?<>|:", c))
            return std::string("holds \"") + char(c) + "\", which Windows does not keep in a name";
    }
    return IsWindowsDeviceName(component) ? "is the name of a device on Windows" : std::string();
}

}  // namespace fmuimport
