// Linux side of the test master's platform seam.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_master.h"

namespace testmaster {

Library::Library(const std::filesystem::path& path, Scope scope) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at first
    // call. Scope picks whether the library's symbols serve later loads.
    handle_ = dlopen(path.c_str(), RTLD_NOW | (scope == Global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
    }
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

// An unloaded library yields null for every name, and the reason stays in error_.
void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

bool libraryInProcess(const std::filesystem::path& path) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded. That handle adds a
    // reference, so it is closed again at once.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

void setEnv(const char* name, const char* value) {
    // A null value removes the variable instead of setting it.
    if (value) setenv(name, value, 1); else unsetenv(name);
}

void setEnvUtf8(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string nativePath(const std::filesystem::path& p) { return p.string(); }

// On Linux direct runs are taken to write under /etc, which enterEtcOverlay can cover.
bool directRunsWriteEtc() { return true; }

namespace {
// Signal 0 only checks the pid. EPERM means the process exists but belongs to another user.
bool pidExists(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }
}  // namespace

bool processAlive(long pid) {
    if (pid <= 0 || !pidExists(pid)) return false;
    // A zombie has ended; only its parent's wait is missing. Its parent may
    // reap it between the looks: a stat that cannot be read is only "alive"
    // while the pid still exists.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return pidExists(pid);
    char state = 0;
    // /proc/<pid>/stat begins "pid (name) state". The pattern skips the pid and the bracketed name
    // and reads the one-letter state.
    const bool read = std::fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
    std::fclose(f);
    if (!read) return pidExists(pid);
    // Z (zombie) and X (dead) have ended. Any other state counts as alive.
    return state != 'Z' && state != 'X';
}

bool processRunning(long pid, const std::string& program) {
    if (!processAlive(pid)) return false;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    // No link: a process whose memory is already gone in its exit, or one
    // reaped since the look above; only the first still runs.
    if (ec) return processAlive(pid);
    // Compares only the file name of the running executable, so the program must be given without
    // a folder.
    return exe.filename() == program;
}

void endProcess(long pid) {
    if (pid <= 0) return;
    kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL cannot be caught, and the wait reaps the process so that no zombie remains, if it is
    // this process's child.
    waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

long startSleeper(int seconds) {
    const std::string text = std::to_string(seconds);
    char program[] = "/bin/sleep";
    // posix_spawn needs writable char* arguments, so the number is copied into a buffer with its
    // own NUL.
    std::vector<char> arg(text.begin(), text.end());
    arg.push_back('\0');
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0 ? long(pid) : -1;
}

bool processHoldsFile(long pid, const std::filesystem::path& file) {
    std::error_code ec;
    // Each open descriptor is a link under /proc/<pid>/fd. A link equal to the file's canonical
    // path shows the process holds it open.
    const std::filesystem::path target = std::filesystem::canonical(file, ec);
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(e.path(), link_ec) == target && !link_ec) return true;
    }
    return false;
}

// Named pipes are looked for on Windows only. Here none is ever reported.
bool namedPipeExists(const std::string&) { return false; }

bool enterPrivateMountNamespace(std::string& why) {
    if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("no private mount namespace: ") + std::strerror(errno);
        return false;
    }
    // Without making every mount below / private, mounts made after unshare would still propagate
    // back to the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("cannot make / private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool enterEtcOverlay(const std::filesystem::path& scratch, std::string& why) {
    const std::filesystem::path upper = scratch / "etc-upper", work = scratch / "etc-work";
    std::error_code ec;
    std::filesystem::create_directories(upper, ec);
    std::filesystem::create_directories(work, ec);
    if (ec) {
        why = "cannot make the overlay folders: " + ec.message();
        return false;
    }
    // The private namespace comes first, so the overlay on /etc is seen only by this process and
    // the children it starts afterwards. Writes to /etc land in etc-upper under the scratch
    // folder.
    if (!enterPrivateMountNamespace(why)) return false;
    const std::string options = "lowerdir=/etc,upperdir=" + upper.string() + ",workdir=" + work.string();
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        why = std::string("cannot mount the overlay on /etc: ") + std::strerror(errno);
        return false;
    }
    return true;
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/kovra-capture-XXXXXX";
    int t = mkstemp(tmpl);
    if (t < 0) std::abort();
    file_ = tmpl;
    // Flushing before the redirect sends output already buffered to the old target, not into the
    // capture.
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(t, fd_);
    close(t);
}

std::string CaptureFd::finish() {
    // saved_ at -1 marks the capture as finished, so later calls and the destructor just return
    // the text already read.
    if (saved_ >= 0) {
        // Buffered stdio output is flushed into the file before the descriptor is restored, or it
        // would reach the old target instead.
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
        text_ = readFile(file_);
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    return text_;
}

// Restores the descriptor even if finish was never called.
CaptureFd::~CaptureFd() { finish(); }

long thisProcess() { return static_cast<long>(getpid()); }

int runThisProgram(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // /proc/self/exe runs this very program, whatever its name, with the same environment.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A wait interrupted by a signal is retried. An exit by signal gives -1, like a failed spawn.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testmaster
