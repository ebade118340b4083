/*
 * Checks texts before they reach the Windows command interpreter and starts programs through
 * CreateProcessW. LauncherPathAccepted refuses a batch path holding '%'. LauncherWordAccepted and
 * LauncherParametersAccepted refuse any character listed in kMisread, and each refusal comes back
 * as a formatted text. Create does not run these checks itself: it builds the quoted command line,
 * sends a batch file through the interpreter found by Interpreter, and gives the CreateProcessW
 * call to StartWithRetries, which repeats it after growing pauses while the error looks transient.
 */
#include "launcher_process.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

namespace launcherprocess {

namespace {

// "%%" prints as a single '%' and "%s" takes the folder.
constexpr char kRefused[] =
    "Cannot run the Kovra launcher in the folder \"%s\": the command interpreter that runs it reads \"%%\" "
    "as the start of an environment variable. Install Kovra in a folder whose path holds no \"%%\".";

constexpr char kWordRefused[] =
    "Cannot run the Kovra launcher with \"%s\": the command interpreter that runs it reads %s.";

// What the interpreter makes of each character it reads outside quotes, and
// of '"' itself; a batch file reads its arguments unquoted again when it
// passes them on.
struct Misread {
    char ch;
    const char* as;
};
// The word is scanned character by character against this table, so a refusal names the first
// listed character in the word, not the first row of the table.
constexpr Misread kMisread[] = {
    {'%', "\"%\" as the start of an environment variable"},
    {'!', "\"!\" as the start of an environment variable when delayed expansion is on"},
    {'^', "\"^\" as its escape character"},
    {'&', "\"&\" as the end of one command and the start of the next"},
    {'|', "\"|\" as a pipe into another command"},
    {'<', "\"<\" as a redirection of the input"},
    {'>', "\">\" as a redirection of the output"},
    {'"', "\"\"\" as the start or end of a quoted text"},
    {'\r', "a line end as the end of the command"},
    {'\n', "a line end as the end of the command"},
};

// Only the characters of `s` are lowered, so `tail` must be given in lower case; a text shorter
// than the tail never matches.
bool EndsWithNoCase(const std::wstring& s, const wchar_t* tail) {
    const std::size_t n = std::wcslen(tail);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::towlower(s[s.size() - n + i]) != tail[i]) return false;
    return true;
}

// A ComSpec that does not fit MAX_PATH gives a result of MAX_PATH or more and is passed over;
// after that comes the system folder's cmd.exe, and last a bare "cmd.exe".
std::wstring Interpreter() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
    n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n) + L"\\cmd.exe";
    return L"cmd.exe";
}

// A folder of the narrow functions as the user named it, in UTF-8: the slave
// names a folder the ANSI code page cannot spell by its short name.
std::string AsSet(const std::string& folder) {
    const std::wstring wide = WideFromAnsi(folder);
    // The buffer has MAX_PATH characters to spare. A larger size reported by GetLongPathNameW gets
    // one retry at that size. A failure (0), or a result that still does not fit, keeps the folder
    // as it was given.
    std::vector<wchar_t> full(wide.size() + MAX_PATH);
    DWORD n = GetLongPathNameW(wide.c_str(), full.data(), DWORD(full.size()));
    if (n >= full.size()) {
        full.resize(std::size_t(n) + 1);
        n = GetLongPathNameW(wide.c_str(), full.data(), DWORD(full.size()));
    }
    return wintext::Utf8(n == 0 || n >= full.size() ? wide : std::wstring(full.data(), n));
}

}  // namespace

bool LauncherPathAccepted(const std::string& program, std::string& refusal) {
    // A path without '%' passes, and so does any program that is not a batch file, whatever its
    // path holds.
    if (program.find('%') == std::string::npos || !IsBatchFile(WideFromAnsi(program))) return true;
    const std::size_t slash = program.find_last_of("\\/");
    // The folder is everything before the last '\' or '/'; a bare file name gives ".".
    const std::string folder = AsSet(slash == std::string::npos ? std::string(".") : program.substr(0, slash));
    // The format's own length, nul included, plus the folder is enough, since "%s" and "%%" only
    // shrink when formatted.
    std::vector<char> text(folder.size() + sizeof kRefused);
    std::snprintf(text.data(), text.size(), kRefused, folder.c_str());
    refusal = text.data();
    return false;
}

bool LauncherWordAccepted(const std::string& word, std::string& refusal) {
    for (char ch : word)
        for (const Misread& m : kMisread) {
            if (m.ch != ch) continue;
            std::vector<char> text(word.size() + std::strlen(m.as) + sizeof kWordRefused);
            std::snprintf(text.data(), text.size(), kWordRefused, word.c_str(), m.as);
            refusal = text.data();
            return false;
        }
    return true;
}

bool LauncherParametersAccepted(const std::string& parameters, std::string& refusal) {
    std::size_t begin = 0;
    while (begin < parameters.size()) {
        // Only a space separates words. Runs of spaces give empty words, which are skipped by `end
        // > begin`. A tab stays inside its word and is checked with it.
        std::size_t end = parameters.find(' ', begin);
        if (end == std::string::npos) end = parameters.size();
        if (end > begin && !LauncherWordAccepted(parameters.substr(begin, end - begin), refusal)) return false;
        begin = end + 1;
    }
    return true;
}

bool IsBatchFile(const std::wstring& program) {
    return EndsWithNoCase(program, L".bat") || EndsWithNoCase(program, L".cmd");
}

// Any error not listed here, an unknown one included, counts as transient and is tried again.
bool TransientStartRefusal(DWORD error) {
    switch (error) {
    // What is wrong with the program, its path, its command line or its
    // folder stays wrong.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_DIRECTORY:
    case 740:  // ERROR_ELEVATION_REQUIRED
    case ERROR_BAD_FORMAT:
    case ERROR_NOT_SUPPORTED: return false;
    default: return true;
    }
}

BOOL StartWithRetries(const std::function<BOOL()>& start) {
    for (int tries = 1;; ++tries) {
        if (start()) return TRUE;
        const DWORD error = GetLastError();
        if (tries >= kStartTries || !TransientStartRefusal(error)) return FALSE;
        // Pauses grow with each failure: 200 ms after the first and 400 ms after the second. The
        // third failure returns FALSE.
        Sleep(DWORD(200 * tries));
        // Restores the failed try's error so it is the last error across the pause.
        SetLastError(error);
    }
}

BOOL Create(const std::wstring& program, const std::wstring& parameters, BOOL inheritHandles, DWORD flags,
            const wchar_t* cwd, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    const bool batch = IsBatchFile(program);
    // The interpreter would start and only then miss the batch file.
    if (batch && GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::wstring interpreter = batch ? Interpreter() : std::wstring();
    std::wstring line = L"\"" + program + L"\"";
    if (!parameters.empty()) line += L" " + parameters;
    // For example, "C:\k\run.bat" x becomes "cmd.exe" /d /v:off /s /c ""C:\k\run.bat" x". /s has
    // the interpreter strip only the outer pair of quotes, so the program's path stays quoted.
    if (batch) line = L"\"" + interpreter + L"\" /d /v:off /s /c \"" + line + L"\"";
    // CreateProcessW may write into its command line, so it gets a writable, nul-terminated copy.
    // Every retry shares this buffer through the by-reference capture.
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    return StartWithRetries([&] {
        // Naming the executable explicitly, the interpreter for a batch file and the program
        // otherwise, keeps CreateProcessW from taking it from the first word of the line.
        return CreateProcessW(batch ? interpreter.c_str() : program.c_str(), mutableLine.data(), nullptr, nullptr,
                              inheritHandles, flags, nullptr, cwd, startup, process);
    });
}

}  // namespace launcherprocess
