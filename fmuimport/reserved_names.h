// File names that Windows does not keep as files.
#pragma once

#include <string>

namespace fmuimport {

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with a superscript digit ¹ ² ³
// in UTF-8), in any case and with any extension: Windows opens the device.
bool IsWindowsDeviceName(const std::string& component);
// A device name, or a name with ':' (an alternate data stream on NTFS).
bool IsReservedOnWindows(const std::string& component);

}  // namespace fmuimport
