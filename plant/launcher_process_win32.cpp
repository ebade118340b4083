#include "launcher_process.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

namespace launcherprocess {

namespace {

constexpr char kRefused[] =
    "Cannot run the Kovra launcher in the folder \"%s\": the command interpreter that runs it reads \"%%\" "
    "as the start of an environment variable. Install Kovra in a folder whose path holds no \"%%\".";

constexpr char kParameterRefused[] =
    "Cannot run the Kovra launcher with \"%s\": the command interpreter that runs it reads \"%%\" as the "
    "start of an environment variable.";

bool EndsWithNoCase(const std::wstring& s, const wchar_t* tail) {
    const std::size_t n = std::wcslen(tail);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::towlower(s[s.size() - n + i]) != tail[i]) return false;
    return true;
}

std::wstring Interpreter() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
    n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n) + L"\\cmd.exe";
    return L"cmd.exe";
}

}  // namespace

bool LauncherPathAccepted(const std::string& program, std::string& refusal) {
    if (program.find('%') == std::string::npos || !IsBatchFile(WideFromAnsi(program))) return true;
    const std::size_t slash = program.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
    std::vector<char> text(folder.size() + sizeof kRefused);
    std::snprintf(text.data(), text.size(), kRefused, folder.c_str());
    refusal = text.data();
    return false;
}

bool LauncherParametersAccepted(const std::string& parameters, std::string& refusal) {
    const std::size_t percent = parameters.find('%');
    if (percent == std::string::npos) return true;
    std::size_t begin = parameters.find_last_of(' ', percent);
    begin = begin == std::string::npos ? 0 : begin + 1;
    const std::size_t end = parameters.find(' ', percent);
    const std::string word = parameters.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::vector<char> text(word.size() + sizeof kParameterRefused);
    std::snprintf(text.data(), text.size(), kParameterRefused, word.c_str());
    refusal = text.data();
    return false;
}

std::wstring WideFromAnsi(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? std::size_t(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

std::string SystemReason(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string system = n && text ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r' || system.back() == ' '))
        system.pop_back();
    std::string reason = "error " + std::to_string(code);
    if (!system.empty()) reason += ": " + system;
    return reason;
}

bool IsBatchFile(const std::wstring& program) {
    return EndsWithNoCase(program, L".bat") || EndsWithNoCase(program, L".cmd");
}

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
        Sleep(DWORD(200 * tries));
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
    if (batch) line = L"\"" + interpreter + L"\" /d /v:off /s /c \"" + line + L"\"";
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    return StartWithRetries([&] {
        return CreateProcessW(batch ? interpreter.c_str() : program.c_str(), mutableLine.data(), nullptr, nullptr,
                              inheritHandles, flags, nullptr, cwd, startup, process);
    });
}

}  // namespace launcherprocess
