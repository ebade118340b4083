// Windows: the forms of a text (wide, UTF-8, the ANSI code page) and the
// system's text of an error code. The Windows build only.
#pragma once

#include <windows.h>

#include <string>

namespace wintext {

// A text of that code page (CP_ACP, CP_UTF8) as a wide text, with the flags
// of MultiByteToWideChar; false when it does not convert (with
// MB_ERR_INVALID_CHARS: bytes that are no text of that code page).
bool Widen(UINT codePage, DWORD flags, const std::string& text, std::wstring& out);
// The same without flags; empty when it does not convert.
std::wstring Wide(UINT codePage, const std::string& text);
// The UTF-8 form of a wide text.
std::string Utf8(const std::wstring& wide);
// The ANSI form of a wide text, '?' for what does not fit; false then.
bool Ansi(const std::wstring& wide, std::string& out);

// The system's text of an error code in UTF-8, without its full stop and
// line end, so that a caller may go on after it; "error N" when the system
// has none.
std::string SystemText(DWORD code);
// "error N: <system text>", or "error N" when the system has no text.
std::string SystemReason(DWORD code);

}  // namespace wintext
