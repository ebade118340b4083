// An FMU archive as outside input: unpacked into a fresh folder; nothing may
// land outside it (no entry climbs out) and no temporary file may stay.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive.h"
#include "fuzz_files.h"

namespace fs = std::filesystem;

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
    // Beside the input and the folder, the scratch folder holds what it held.
    for (const fs::directory_entry& e : fs::directory_iterator(scratch)) {
        const fs::path name = e.path().filename();
        if (name != "input.fmu" && name != "unpacked") __builtin_trap();
    }
    for (const fs::directory_entry& e : fs::directory_iterator(scratch / "unpacked"))
        if (e.path().filename() != "fmu") __builtin_trap();
    // Every file is written through a temporary name: none may stay behind.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= 10 && name.compare(name.size() - 10, 10, ".unpacking") == 0) __builtin_trap();
    }
    return 0;
}
