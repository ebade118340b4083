// Windows side of the test master's platform seam.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "test_master.h"
#include "win_text.h"

namespace testmaster {

// Scope has no effect on Windows, and the library is loaded by its native path.
Library::Library(const std::filesystem::path& path, Scope) {
    handle_ = reinterpret_cast<void*>(LoadLibraryA(nativePath(path).c_str()));
    if (!handle_) error_ = "LoadLibraryA failed with error " + std::to_string(GetLastError());
}

Library::~Library() {
    if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* Library::symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(
                         GetProcAddress(reinterpret_cast<HMODULE>(handle_), name))
                   : nullptr;
}

bool libraryInProcess(const std::filesystem::path& path) {
    // Only looks up a module already loaded and takes no reference, so nothing needs freeing.
    return GetModuleHandleA(nativePath(path).c_str()) != nullptr;
}

void setEnv(const char* name, const char* value) {
    // The C runtime's copy is what getenv reads.
    _putenv_s(name, value ? value : "");
}

void setEnvUtf8(const char* name, const std::string& value) {
    // The value is converted from UTF-8 to wide text, so it may hold characters that the ANSI code
    // page cannot spell.
    _wputenv_s(wintext::Wide(CP_ACP, name).c_str(), wintext::Wide(CP_UTF8, value).c_str());
}

bool enterPrivateMountNamespace(std::string& why) {
    why = "no mount namespaces on Windows";
    return false;
}

bool enterEtcOverlay(const std::filesystem::path&, std::string& why) {
    why = "no /etc to cover on Windows";
    return false;
}

bool directRunsWriteEtc() { return false; }

bool processRunning(long pid, const std::string& program) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    // A zero wait times out only while the process still runs.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    char image[MAX_PATH];
    DWORD size = sizeof image;
    // Windows gives ids out again soon: the id must still name the program.
    if (running && QueryFullProcessImageNameA(h, 0, image, &size))
        running = std::filesystem::path(image).stem() == program;
    CloseHandle(h);
    return running;
}

bool processAlive(long pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

void endProcess(long pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return;
    // Waits up to five seconds for the process to end, but returns either way.
    if (TerminateProcess(h, 1)) WaitForSingleObject(h, 5000);
    CloseHandle(h);
}

// No sleeper is started on Windows, and -1 is the same result as a failed start.
long startSleeper(int) { return -1; }

bool processHoldsFile(long, const std::filesystem::path&) { return false; }

bool namedPipeExists(const std::string& name) {
    // Waiting, unlike opening, connects to no listening server; a pipe with
    // no free instance times out, only a missing name is gone.
    if (WaitNamedPipeA(("\\\\.\\pipe\\" + name).c_str(), 1)) return true;
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

std::string nativePath(const std::filesystem::path& p) {
    std::string s = p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    // Unix paths reach Windows programs under Wine as drive Z:.
    if (!s.empty() && s[0] == '\\' && (s.size() < 2 || s[1] != '\\')) s = "Z:" + s;
    return s;
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    char dir[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // With 0 as the unique number, GetTempFileNameA creates the file itself, so the _open below
    // only opens it.
    GetTempFileNameA(dir, "kvc", 0, name);
    file_ = name;
    std::fflush(nullptr);
    // _O_BINARY keeps newlines as written, so the captured text matches byte for byte.
    int t = _open(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (t < 0) std::abort();
    saved_ = _dup(fd_);
    _dup2(t, fd_);
    _close(t);
}

std::string CaptureFd::finish() {
    if (saved_ >= 0) {
        std::fflush(nullptr);
        _dup2(saved_, fd_);
        _close(saved_);
        saved_ = -1;
        text_ = readFile(file_);
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    return text_;
}

CaptureFd::~CaptureFd() { finish(); }

long thisProcess() { return static_cast<long>(GetCurrentProcessId()); }

int runThisProgram(const std::vector<std::string>& args) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result equal to the buffer size means the path was cut short.
    if (n == 0 || n >= sizeof path) return -1;
    // Each argument quoted whole; the arguments given hold no quote.
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        // The first argument is replaced by the module's full path, so the child is this same
        // program.
        line += '"' + (i == 0 ? std::string(path) : args[i]) + '"';
    }
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // Handles are inherited, so the child writes to this process's standard handles.
    if (!CreateProcessA(path, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    const bool got = GetExitCodeProcess(pi.hProcess, &code) != 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Exit codes of 256 and above, such as exception codes, are reported as -1.
    return got && code < 256 ? static_cast<int>(code) : -1;
}

}  // namespace testmaster
