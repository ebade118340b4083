// An FMU archive as outside input, unpacked into a fresh folder. Afterwards
// the folder holds files of the archive's entries only (nothing lands beside
// it but the record of its entries, no temporary file stays), and an archive
// accepted whole has a file for every file entry.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <minizip/unzip.h>

#include "archive.h"
#include "fuzz_files.h"

namespace fs = std::filesystem;

namespace {

// Paths ("a/b") of the entries that name files, as the unpacker places them.
std::set<std::string> file_entries(const std::string& archive) {
    std::set<std::string> out;
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip) return out;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[70000];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string text(name, info.size_filename < sizeof name ? info.size_filename : 0);
        std::vector<std::string> parts;
        std::string reason;
        if (text.empty() || text.back() == '/' || text.back() == '\\') continue;
        if (!fmuimport::entry_components(text, parts, reason) || parts.empty()) continue;
        std::string path;
        for (const std::string& p : parts) path += (path.empty() ? "" : "/") + p;
        out.insert(path);
    }
    unzClose(zip);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string archive = fuzzfiles::write_input("input.fmu", data, size);
    const fs::path scratch = fuzzfiles::scratch_dir();
    const fs::path out = scratch / "unpacked" / "fmu";
    fuzzfiles::remove_below("unpacked");
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) __builtin_trap();
    std::string reason;
    const bool ok = fmuimport::unpack_archive(archive, out.string(), reason);
    if (!ok && reason.empty()) __builtin_trap();
    // Nothing beside the input and the folder.
    for (const fs::directory_entry& e : fs::directory_iterator(scratch)) {
        const fs::path name = e.path().filename();
        if (name != "input.fmu" && name != "unpacked") __builtin_trap();
    }
    // Beside the folder only the record of what it holds.
    for (const fs::directory_entry& e : fs::directory_iterator(scratch / "unpacked"))
        if (e.path().filename() != "fmu" && e.path().filename() != ".fmu.entries") __builtin_trap();
    const std::set<std::string> entries = file_entries(archive);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
        if (e.is_directory()) continue;
        if (!entries.count(e.path().lexically_relative(out).generic_string())) __builtin_trap();
    }
    if (ok) {
        for (const std::string& name : entries)
            if (!fs::is_regular_file(out / name, ec)) __builtin_trap();
    }
    return 0;
}
