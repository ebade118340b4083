// Windows: the slave names files with the narrow functions (the ANSI code
// page); a wide path the system gives is turned into such a name here.
#pragma once

#include <windows.h>

#include <string>

#include "win_text.h"

namespace widetext {

// A narrow name of a wide path: its ANSI form when every character fits,
// else its short name when the file has one that fits. A path that does not
// exist keeps the ANSI form with '?' for what does not fit, which names
// nothing, so the existence tests refuse it. False when the file exists and
// has no such name.
bool Narrow(const std::wstring& path, std::string& narrow);

}  // namespace widetext
