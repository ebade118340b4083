// Linux side of the test master's platform seam.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_master.h"

namespace testmaster {

Library::Library(const std::filesystem::path& path, Scope scope) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | (scope == Global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
    }
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

bool libraryInProcess(const std::filesystem::path& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

void setEnv(const char* name, const char* value) {
    if (value) setenv(name, value, 1); else unsetenv(name);
}

std::string nativePath(const std::filesystem::path& p) { return p.string(); }

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/kovra-capture-XXXXXX";
    int t = mkstemp(tmpl);
    if (t < 0) std::abort();
    file_ = tmpl;
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(t, fd_);
    close(t);
}

std::string CaptureFd::finish() {
    if (saved_ >= 0) {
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

CaptureFd::~CaptureFd() { finish(); }

}  // namespace testmaster
