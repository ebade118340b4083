/*
 * Linux side of the platform layer: dlopen and dlsym for libraries, minizip for archives, statvfs
 * for free space and readdir for listing. Before dlopen, load_library walks the ELF program
 * headers, so a truncated library is refused with a message instead of being mapped.
 */
#include "platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <minizip/unzip.h>

namespace fmuimport::platform {

namespace {

// dlopen maps the loadable segments of a library without holding them
// against the file's size: a binary cut short kills the process with SIGBUS
// when the loader touches the missing part. Such a file is refused first.
// Files that are not 64-bit little-endian ELF are left to dlopen's own checks.
bool segments_within_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // A file that cannot be opened, or is shorter than an ELF header, passes here; dlopen then
    // gives its own reason.
    if (!in) return true;
    const std::streamoff end = in.tellg();
    if (end < std::streamoff(sizeof(Elf64_Ehdr))) return true;
    const uint64_t size = uint64_t(end);
    Elf64_Ehdr header;
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return true;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr))
        return true;
    // Compared against size minus offset so that a huge offset or count cannot overflow; e_phnum 3
    // needs 3 × 56 bytes after e_phoff.
    if (header.e_phoff > size ||
        uint64_t(header.e_phnum) * sizeof(Elf64_Phdr) > size - header.e_phoff)
        return error = "the file is shorter than its program headers", false;
    in.seekg(std::streamoff(header.e_phoff));
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment))
            return error = "the file is shorter than its program headers", false;
        // Only PT_LOAD segments are mapped from the file, each needing p_filesz bytes from
        // p_offset; in a 4096-byte file, offset 4000 with 200 bytes fails.
        if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return error = "the file is shorter than its loadable segments", false;
    }
    return true;
}

}  // namespace

const char* const kBinaryFolder = "linux64";
const bool kNamesIgnoreCase = false;
const char* const kBinarySuffix = ".so";

void* load_library(const std::string& path, std::string& error) {
    if (!segments_within_file(path, error)) return nullptr;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        // dlerror may return null, and a fixed text is used then.
        error = why ? why : "dlopen failed";
    }
    return h;
}

void* find_symbol(void* library, const char* name) { return dlsym(library, name); }

void unload_library(void* library) { dlclose(library); }

void* open_archive(const std::string& path) { return unzOpen64(path.c_str()); }

bool free_space(const std::filesystem::path& folder, uint64_t& bytes, std::string& error) {
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0) return error = std::strerror(errno), false;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
    bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    return true;
}

void folder_names(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names) {
    names.clear();
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    // closedir runs on every exit, including when emplace_back throws std::bad_alloc.
    struct Closer {
        DIR* d;
        ~Closer() { closedir(d); }
    } closer{d};
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

}  // namespace fmuimport::platform
