#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "launcher_process.h"
#include "process_job.h"
#include "process_runner.h"

namespace {

// One argument as the C runtime's command-line parser gives it back.
void AppendQuoted(std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char ch : arg) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        line.append(ch == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += ch;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
}

bool Plain(const std::string& arg) {
    if (arg.empty()) return false;
    for (char ch : arg)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
    return true;
}

// The arguments of a batch file after its path (see launcher_process.h):
// inside quotes only '"', '%' and '!' keep a
// meaning; a batch file also expands its arguments unquoted, so those may not
// hold any character the interpreter reads.
bool BatchParameters(const std::vector<std::string>& argv, std::string* line) {
    line->clear();
    std::string refusal;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (!launcherprocess::LauncherWordAccepted(argv[i], refusal)) return false;
        if (i > 1) *line += ' ';
        *line += Plain(argv[i]) ? argv[i] : "\"" + argv[i] + "\"";
    }
    return true;
}

HANDLE Inheritable(HANDLE h) {
    HANDLE dup = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return dup;
}

}  // namespace

int RunProcess(const std::vector<std::string>& argv, const std::string& cwd, bool* abnormal) {
    if (abnormal) *abnormal = false;
    if (argv.empty() || argv[0].empty()) return -1;
    const std::wstring program = launcherprocess::WideFromAnsi(argv[0]);
    std::string line;
    if (launcherprocess::IsBatchFile(program)) {
        std::string refusal;
        if (!launcherprocess::LauncherPathAccepted(argv[0], refusal) || !BatchParameters(argv, &line)) return -1;
    } else {
        for (std::size_t i = 1; i < argv.size(); ++i) {
            if (i > 1) line += ' ';
            AppendQuoted(line, argv[i]);
        }
    }

    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return -1;
    HANDLE in = Inheritable(GetStdHandle(STD_INPUT_HANDLE));
    HANDLE err = Inheritable(GetStdHandle(STD_ERROR_HANDLE));

    STARTUPINFOW si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = nul;
    si.hStdError = err;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    const std::wstring wideCwd = launcherprocess::WideFromAnsi(cwd);
    // The run and all it starts: ended with this process should it end
    // first, and what the run leaves running is ended with it.
    HANDLE job = processjob::Create();
    BOOL started = job && processjob::Start(job, program, launcherprocess::WideFromAnsi(line), TRUE, 0,
                                            cwd.empty() ? nullptr : wideCwd.c_str(), &si, &pi);
    CloseHandle(nul);
    if (in) CloseHandle(in);
    if (err) CloseHandle(err);
    if (!started) {
        if (job) CloseHandle(job);
        return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    BOOL got = GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    if (!got) return -1;
    // Error-severity status codes are exceptions (0xC0000005 and so on).
    if (abnormal) *abnormal = code >= 0xC0000000u;
    // Exit codes above the int range (exceptions, 0xC0000005 and so on) stay positive.
    return code > 0x7fffffffu ? 0x7fffffff : static_cast<int>(code);
}
