// Helpers of the import tests: archives written entry by entry, the packed
// test FMUs, whether a library is still mapped, and child processes.
#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace importtest {

// Writer of the FMI master config file: every fixed field an 8-byte
// little-endian slot (value in the low half, `high` in the high half).
struct MasterConfigFile {
    int32_t version = 202;
    int32_t kind = 0;
    double step = 0.01;
    std::string name = "inst";  // raw bytes, NUL allowed
    std::string path = "model.fmu";
    int32_t visibility = 0;
    int32_t order = 0;
    uint32_t high = 0;              // the ignored high halves
    std::optional<uint32_t> n, p;   // lengths that lie
    bool order_for_201 = false;     // an order slot after a version 201 file
    std::optional<std::size_t> truncate;  // keep only that many bytes

    std::string bytes() const;
    void write(const std::filesystem::path& file) const;
};

// The configuration file name of a plug-in file name.
std::string config_file_name(const std::string& plugin_file);

struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;  // marked as a Unix symbolic link
    // A size the entry claims instead of its own (its data still deflated whole).
    std::optional<uint64_t> declared_size = std::nullopt;
    // A CRC-32 the entry claims instead of its own.
    std::optional<uint32_t> declared_crc = std::nullopt;
};
// Writes the entries as given, names unchecked (hostile archives too).
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// Adds to an archive's central directory one entry per alias, each a copy
// of the named entry's record (so pointing at its data) under the alias.
void add_aliases(const std::filesystem::path& file, const std::string& entry,
                 const std::vector<std::string>& aliases);

// An archive of one deflated entry whose sizes stand, as zip tools write
// them for 4 GiB and more, in zip64 extra fields of both its headers.
void write_zip64_entry(const std::filesystem::path& file, const std::string& name, const std::string& content);

// A packed test FMU by its name ("cs_echo" gives .../cs_echo.fmu).
std::filesystem::path test_fmu(const std::string& name);
// A built sample FMU by its model identifier.
std::filesystem::path sample_fmu(const std::string& id);

// Whether a library of that file name is mapped into this process
// (dlopen RTLD_NOLOAD / GetModuleHandleA).
bool library_mapped(const std::string& path);

// Files below a folder, relative and sorted, for "nothing written" checks.
std::vector<std::string> tree(const std::filesystem::path& dir);

struct ProcessResult {
    int exit_code = -1;
    std::string out, err;
};
// Runs program with args in cwd, with env added to this process's
// environment; waits for its end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::map<std::string, std::string>& env = {});

// Ends a child that run_process waits for, at once and without its
// clean-up (the waiting call reaps it).
void kill_process(long pid);

// A UTF-8 text as the solver writes it into the configuration file: in the
// ANSI code page on Windows, unchanged on Linux.
std::string config_text(const std::string& utf8);

// A test name under ctest: the letters and digits of a text, and the row.
std::string readable(const std::string& text, std::size_t index);

// Reads the two capture files of a child into r and removes them.
void take_output(ProcessResult& r, const std::filesystem::path& out, const std::filesystem::path& err);

}  // namespace importtest
