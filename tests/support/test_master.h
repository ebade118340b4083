// A small FMI 2.0 master for the tests: captures logger calls, counts the
// memory handed out through the callbacks, captures standard streams and
// loads FMU binaries.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fmi2FunctionTypes.h"

namespace testmaster {

struct LogRecord {
    fmi2ComponentEnvironment env;
    std::string instance;
    fmi2Status status;
    std::string category;
    std::string text;  // the message after printf formatting
};

// Process-wide counting allocator behind allocateMemory/freeMemory: calloc
// semantics, a registry of live blocks, and counts of frees of blocks it never
// handed out (foreign or double frees).
struct Allocations {
    static std::size_t live();
    static std::size_t allocated();  // total blocks handed out
    static std::size_t badFrees();
    static std::size_t liveBytes();
    static void reset();
    // Makes the n-th allocation from now on (1 = the next one) return NULL.
    static void failAt(std::size_t n);
};
void* countingAllocate(std::size_t nobj, std::size_t size);
void countingFree(void* obj);

class Master {
public:
    Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    // Callbacks with the capturing logger and the counting allocator; the
    // component environment is this master.
    const fmi2CallbackFunctions* callbacks() const { return &callbacks_; }
    fmi2CallbackFunctions& editCallbacks() { return callbacks_; }

    const std::vector<LogRecord>& logs() const { return logs_; }
    void clearLogs() { logs_.clear(); }
    // Every captured text joined by newlines (for failure messages).
    std::string allLogs() const;

private:
    static void logger(fmi2ComponentEnvironment env, fmi2String instanceName, fmi2Status status,
                       fmi2String category, fmi2String message, ...);
    fmi2CallbackFunctions callbacks_;
    std::vector<LogRecord> logs_;
};

// Redirects a file descriptor (1 or 2) to a temporary file until finish().
class CaptureFd {
public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;
    std::string finish();

private:
    int fd_;
    int saved_ = -1;
    std::filesystem::path file_;
    std::string text_;
};

// A loaded shared library (dlopen / LoadLibrary). Global scope (RTLD_GLOBAL)
// lends its symbols to every library loaded later, as some masters do; on
// Windows there is one kind.
class Library {
public:
    enum Scope { Local, Global };
    explicit Library(const std::filesystem::path& path, Scope scope = Local);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* symbol(const char* name) const;
    template <class F> F* function(const char* name) const {
        return reinterpret_cast<F*>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Whether the library file is mapped into this process (loaded and not yet
// unloaded); loads nothing.
bool libraryInProcess(const std::filesystem::path& path);

// A fresh directory under the system temp folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The path as the platform's own API expects it (Windows: drive Z: mapping
// under Wine, backslashes); unchanged on Linux.
std::string nativePath(const std::filesystem::path& p);

// "file:///..." URI of a directory, the form FMI masters pass.
std::string fileUri(const std::filesystem::path& p);

// Sets (or, with NULL, removes) an environment variable of this process.
void setEnv(const char* name, const char* value);
// Sets one to a UTF-8 value (Windows: wide, so that a value the ANSI code
// page cannot spell is kept).
void setEnvUtf8(const char* name, const std::string& value);

// Puts this process in a mount namespace of its own whose mounts the host
// never sees. Call it while the process has one thread. False with the reason
// where that is refused (not root, no mount namespaces, Windows).
bool enterPrivateMountNamespace(std::string& why);

// Puts this process in a private mount namespace with an overlay on /etc
// whose writes land under scratch (a folder on a plain filesystem): the
// process may then write /etc, the host's stays as it was. Call it while the
// process has one thread. False with the reason where that is refused (not
// root, no mount namespaces, Windows).
bool enterEtcOverlay(const std::filesystem::path& scratch, std::string& why);

// Whether a direct run of the solver link writes under /etc on this platform
// (Linux: the linker file); Windows has none.
bool directRunsWriteEtc();

// Looks at `done` until it holds, at most about 5 s; its last answer. For
// what another thread or process ends by itself, without a signal to wait on.
bool waitFor(const std::function<bool()>& done);

// Whether the process of this id still runs the program of this file name
// without its suffix (a zombie counts as ended; an id the system gave to
// another program since does not count).
bool processRunning(long pid, const std::string& program);
// Whether the process runs, whatever its program (a zombie counts as ended).
bool processAlive(long pid);
// Ends the process by its id, and reaps it when it is a child of this one.
void endProcess(long pid);
// This process's id.
long thisProcess();
// Ends every process that wrote a START line into the stand-ins' journal
// (the solvers, the daemon) and is still running, and waits a little for
// each to be gone: no stand-in outlives the scenario that started it, nor
// writes into its folder once the folder is being removed.
void endJournalledProcesses(const std::filesystem::path& journal);
// Starts a child of this process that sleeps for the seconds; its id, or
// -1 (and on Windows always).
long startSleeper(int seconds);
// Whether the process holds a descriptor of the file open (Linux: its
// /proc/<pid>/fd); false where that cannot be told (Windows).
bool processHoldsFile(long pid, const std::filesystem::path& file);

// Runs this test program again as a child with these arguments (argv[0]
// is this program's path) and waits for it; its exit code, or -1 when it
// could not be run or did not end by itself.
int runThisProgram(const std::vector<std::string>& args);

// Whether a machine-wide named pipe of this name exists (Windows:
// \\.\pipe\<name>). Always false on POSIX, whose FIFOs are files in a folder.
bool namedPipeExists(const std::string& name);

void writeFile(const std::filesystem::path& p, const std::string& content);
std::string readFile(const std::filesystem::path& p);

}  // namespace testmaster
