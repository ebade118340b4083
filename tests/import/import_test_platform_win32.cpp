/*
 * Windows versions of the process helpers. library_mapped looks up an already loaded module by its
 * backslashed path, without loading it. run_process quotes the program and arguments into one
 * command line and gives the child inheritable handles to two per-call output files and to NUL. It
 * passes the variables as the child's own wide environment block and waits for the child's exit
 * code. kill_process terminates a process by id, and config_text re-encodes UTF-8 into the ANSI
 * code page.
 */
#include <windows.h>


#include <atomic>
#include <vector>

#include "child_environment.h"
#include "import_test_support.h"

namespace fs = std::filesystem;

namespace importtest {

bool library_mapped(const std::string& path) {
    std::string native = path;
    for (char& c : native)
        if (c == '/') c = '\\';
    return GetModuleHandleA(native.c_str()) != nullptr;
}

namespace {
std::string quote(const std::string& a) {
    std::string q = "\"";
    int slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') q.append(slashes * 2 + 1, '\\');
        else q.append(slashes, '\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, '\\');
    return q + "\"";
}
std::wstring wide(UINT code_page, const std::string& text) {
    // The first call only measures. A failure or empty input gives n <= 0 and an empty result.
    const int n = MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring w(n > 0 ? std::size_t(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), &w[0], n);
    return w;
}
HANDLE inheritable(const fs::path& p, bool write) {
    // bInheritHandle TRUE lets the child, created with inheritance on, use these handles as its
    // standard streams.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                          const std::map<std::string, std::string>& env) {
    ProcessResult r;
    // Names of their own, so that children may run side by side in one folder.
    static std::atomic<unsigned> counter{0};
    const std::string tag = "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    const fs::path out = cwd / (".child-stdout" + tag), err = cwd / (".child-stderr" + tag);
    std::string line = quote(program);
    for (auto& a : args) line += " " + quote(a);
    const std::wstring block = testmaster::environmentBlock(env);
    // The parent closes its copies after the child ends, and the child's own copies close when it
    // exits.
    HANDLE o = inheritable(out, true), e = inheritable(err, true), n = inheritable("NUL", false);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = o, si.hStdError = e, si.hStdInput = n;
    PROCESS_INFORMATION pi{};
    // The working folder may hold any character; the arguments are texts of
    // the narrow functions.
    std::wstring cmd = wide(CP_ACP, line);
    // The child's variables travel in its own block: the test process's
    // environment is shared by every thread that starts a child.
    if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       const_cast<wchar_t*>(block.c_str()), cwd.c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.exit_code = int(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(o), CloseHandle(e), CloseHandle(n);
    take_output(r, out, err);
    return r;
}

void kill_process(long pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!h) return;
    // Exit code 137 matches what the POSIX version reports for a SIGKILL.
    TerminateProcess(h, 137);
    CloseHandle(h);
}

std::string config_text(const std::string& utf8) {
    const std::wstring w = wide(CP_UTF8, utf8);
    // UTF-8 goes through UTF-16 because the ANSI code page is reachable only from wide text. Each
    // conversion sizes first, then fills.
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace importtest
