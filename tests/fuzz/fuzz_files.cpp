/*
 * Gives each process one scratch folder, made on first use by a function-local static and removed
 * with all its contents when that static is destroyed at exit. Inputs and subfolders are named
 * relative to it.
 */
#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzzfiles {

namespace {

struct Scratch {
    std::string dir;
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X's inside the buffer itself, so the string is passed as
        // writable storage. An unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kovra-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

const std::string& scratch_dir() {
    static Scratch scratch;
    return scratch.dir;
}

std::string write_input(const char* name, const uint8_t* data, std::size_t size) {
    std::string path = scratch_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

void remove_below(const char* name) {
    std::error_code ec;
    fs::remove_all(scratch_dir() + "/" + name, ec);
}

}  // namespace fuzzfiles
