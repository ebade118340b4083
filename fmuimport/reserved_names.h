// File names that Windows does not keep as files.
#pragma once

#include <string>

namespace fmuimport {

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with a superscript digit ¹ ² ³
// in UTF-8), in any case and with any extension: Windows opens the device.
bool IsWindowsDeviceName(const std::string& component);
// A device name, a name with ':' (an alternate data stream on NTFS), with
// one of " * ? < > | or a control character, or one that ends in a blank or
// a dot (Windows drops them). "", "." and ".." are left to the callers.
bool IsReservedOnWindows(const std::string& component);
// Why Windows does not keep that name ("is the name of a device on Windows",
// "holds \":\"", ...); empty when it does.
std::string WhyReservedOnWindows(const std::string& component);

}  // namespace fmuimport
