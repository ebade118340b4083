// Windows: starting a Kovra launcher, which is a batch file, through the
// command interpreter without it reading the launcher's path as its own
// syntax. Inside the quotes of its command line only '%' and, with delayed
// expansion, '!' keep a meaning: delayed expansion is switched off (/v:off),
// AutoRun commands are skipped (/d), and a path holding '%' is refused, since
// the interpreter reads it as the start of a variable ("C:\a%PATH%b" would
// name another file), and some interpreters (Wine's cmd) also read the '%' of
// the path that a batch file's own "%~dp0" gives it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "win_text.h"

namespace launcherprocess {

// Whether a launcher of that path can be run: false for a batch file whose
// path holds '%', with a text that names its folder (by its long name, as
// the user set it, where the path gives its short one) and the character.
bool LauncherPathAccepted(const std::string& program, std::string& refusal);

// Whether a word that reaches the interpreter outside quotes can be passed
// (an argument of a batch launcher, which the batch file reads unquoted
// again: the user executable, names taken from modelInfo.xml): false when it
// holds one of " % ! ^ & | < > or a line end, which the interpreter would
// read as its own syntax, with a text that names the word and the
// character. The one check of the solver start and the product runs.
bool LauncherWordAccepted(const std::string& word, std::string& refusal);
// The same for each blank-separated word of a batch launcher's parameters.
bool LauncherParametersAccepted(const std::string& parameters, std::string& refusal);

// A text of the narrow functions (the ANSI code page) as a wide text.
inline std::wstring WideFromAnsi(const std::string& text) { return wintext::Wide(CP_ACP, text); }

// Whether the program is a batch file (.bat or .cmd, in any case).
bool IsBatchFile(const std::wstring& program);

// Runs `start` (a CreateProcessW call) up to kStartTries times while it
// fails with an error that says nothing about the program or its command
// line: under load Wine now and then refuses to start a process at all (and
// Windows may refuse one for want of resources). The last error stays.
constexpr int kStartTries = 3;
bool TransientStartRefusal(DWORD error);
BOOL StartWithRetries(const std::function<BOOL()>& start);

// CreateProcessW of `program` with `parameters` after it on the command line
// (the parameters reach the program as written). A batch file runs through
// the command interpreter as described above; any other program is started
// directly, with no interpreter between. The other arguments are those of
// CreateProcessW. A batch file that does not exist fails with
// ERROR_FILE_NOT_FOUND. A transient refusal is tried again as above.
BOOL Create(const std::wstring& program, const std::wstring& parameters, BOOL inheritHandles, DWORD flags,
            const wchar_t* cwd, STARTUPINFOW* startup, PROCESS_INFORMATION* process);

}  // namespace launcherprocess
