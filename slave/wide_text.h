// Windows: the slave names files with the narrow functions (the ANSI code
// page); what the system gives wide is turned into such names here.
#pragma once

#include <windows.h>

#include <string>

namespace widetext {

// A text in that code page (CP_ACP, CP_UTF8) as a wide text.
std::wstring Wide(UINT codePage, const std::string& text);
// The UTF-8 form of a wide text (for reports to the master).
std::string Utf8(const std::wstring& wide);
// The ANSI form of a wide text; false when a character does not fit.
bool Ansi(const std::wstring& wide, std::string& out);
// A narrow name of a wide path: its ANSI form when every character fits,
// else its short name when the file has one that fits. A path that does not
// exist keeps the ANSI form with '?' for what does not fit, which names
// nothing, so the existence tests refuse it. False when the file exists and
// has no such name.
bool Narrow(const std::wstring& path, std::string& narrow);

}  // namespace widetext
