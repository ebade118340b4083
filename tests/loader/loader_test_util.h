// Helpers of the loader tests: the fixture libraries, a clean environment for
// the search, the trace file of the hooks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_master.h"

namespace loadertest {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr bool kWindows = true;
constexpr const char* kLibPathVar = "PATH";
constexpr const char* kTopdirVar = "short_topdir";
constexpr const char* kCpu = "win64";
constexpr const char* kSep = ";";
constexpr const char* kExt = ".dll";
#else
constexpr bool kWindows = false;
constexpr const char* kLibPathVar = "LD_LIBRARY_PATH";
constexpr const char* kTopdirVar = "topdir";
constexpr const char* kCpu = "linux64";
constexpr const char* kSep = ":";
constexpr const char* kExt = ".so";
#endif

inline fs::path fixtureStem() { return KFIX_STEM_PATH; }
inline fs::path fixtureUnder() { return KFIX_UNDER_PATH; }
inline fs::path fixturePlain() { return KFIX_PLAIN_PATH; }
inline fs::path fixtureThrow() { return KFIX_THROW_PATH; }

// The file a short name "kfix" finds in a folder: libkfix.so on Linux (by the
// prefix rule), kfix.dll on Windows (which never prepends the prefix).
inline std::string shortFile(const std::string& base) {
    return kWindows ? base + kExt : "lib" + base + kExt;
}

inline std::string native(const fs::path& p) { return testmaster::nativePath(p); }

// Copies a fixture into `dir` (created) as `file`; returns the native path.
inline std::string place(const fs::path& fixture, const fs::path& dir, const std::string& file) {
    fs::create_directories(dir);
    fs::copy_file(fixture, dir / file, fs::copy_options::overwrite_existing);
    return native(dir / file);
}

// A scenario's own folder: the search variables cleared (the library path
// list set to a folder that holds nothing), the working directory moved into
// an empty folder, and the hooks' trace file.
class Scene {
public:
    Scene() : old_cwd_(fs::current_path()) {
        for (const char* v : {"OZR_USER_PLUGIN_DIR", "OZR_OLD_PATH", "OZR_CPU", "topdir",
                              "short_topdir", "LD_LIBRARY_PATH", "KOVRA_LOADER_TRACE"})
            testmaster::setEnv(v, nullptr);
        fs::create_directories(root() / "empty");
        fs::create_directories(root() / "cwd");
        if (kWindows) testmaster::setEnv(kLibPathVar, native(root() / "empty").c_str());
        fs::current_path(root() / "cwd");
        testmaster::setEnv("KOVRA_LOADER_TRACE", native(trace_file()).c_str());
    }
    ~Scene() {
        std::error_code ec;
        fs::current_path(old_cwd_, ec);
    }
    const fs::path& root() const { return dir_.path(); }
    fs::path trace_file() const { return root() / "trace.txt"; }
    std::string trace() const {
        std::error_code ec;
        if (!fs::exists(trace_file(), ec)) return "";
        return testmaster::readFile(trace_file());
    }

private:
    testmaster::TempDir dir_;
    fs::path old_cwd_;
};

}  // namespace loadertest
