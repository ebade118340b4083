#include "archive.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include <minizip/unzip.h>

#include "native_path.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace fmuimport {

namespace {

struct Entry {
    std::string name;
    std::vector<std::string> components;
    bool folder = false;
    uint64_t size = 0;  // the declared uncompressed size
};

struct ArchiveCloser {
    unzFile zip;
    ~ArchiveCloser() {
        if (zip) unzClose(zip);
    }
};

// Unix file type bits in the upper half of the external attributes of an
// entry made on a Unix host (version made by, high byte 3).
bool is_symlink(const unz_file_info64& info) {
    const unsigned long host = info.version >> 8;
    const unsigned long mode = (info.external_fa >> 16) & 0170000u;
    return host == 3 && mode == 0120000u;
}

bool read_entries(unzFile zip, std::vector<Entry>& entries, std::string& reason) {
    int rc = unzGoToFirstFile(zip);
    while (rc == UNZ_OK) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return reason = "cannot read an entry of the archive", false;
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.empty() ? nullptr : &name[0],
                                    uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            return reason = "cannot read an entry of the archive", false;
        if (name.find('\0') != std::string::npos)
            return reason = "entry name with a NUL byte", false;
        Entry e;
        e.name = name;
        e.size = info.uncompressed_size;
        if (is_symlink(info)) return reason = "entry \"" + name + "\" is a symbolic link", false;
        if (!entry_components(name, e.components, reason)) return false;
        e.folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        entries.push_back(std::move(e));
        rc = unzGoToNextFile(zip);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return reason = "corrupt archive", false;
    return true;
}

// The place of the first `count` components of an entry below the folder,
// "a/b", in ASCII lower case (Windows folders ignore the case).
std::string place_of(const Entry& e, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) path += '/';
        for (char ch : e.components[i]) path += char(std::tolower(static_cast<unsigned char>(ch)));
    }
    return path;
}

// Every place the archive writes: its entries and their folders.
std::set<std::string> places_of(const std::vector<Entry>& entries) {
    std::set<std::string> places;
    for (const Entry& e : entries)
        for (std::size_t n = 1; n <= e.components.size(); ++n) places.insert(place_of(e, n));
    return places;
}

// The temporary name of a file: "<name>.unpacking", numbered when the
// archive writes that place itself (the entry's file would be lost).
fs::path temporary_name(const fs::path& target, const Entry& e, const std::set<std::string>& places) {
    const std::string place = place_of(e, e.components.size());
    std::string suffix = ".unpacking";
    for (int n = 1; places.count(place + suffix); ++n) suffix = ".unpacking" + std::to_string(n);
    fs::path temp = target;
    temp += suffix;
    return temp;
}

bool write_current(unzFile zip, const Entry& e, const fs::path& target, const fs::path& temp,
                   std::string& reason) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return reason = "cannot open entry " + target.string(), false;
    std::FILE* out = OpenFile(temp, "wb");
    if (!out) {
        unzCloseCurrentFile(zip);
        return reason = "cannot write " + temp.string(), false;
    }
    char buf[65536];
    bool ok = true;
    uint64_t total = 0;
    for (;;) {
        int n = unzReadCurrentFile(zip, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            reason = "corrupt entry for " + target.string();
            break;
        }
        if (n == 0) break;
        total += uint64_t(n);
        if (std::fwrite(buf, 1, std::size_t(n), out) != std::size_t(n)) {
            ok = false;
            reason = "cannot write " + temp.string();
            break;
        }
    }
    // A damaged stream may end early: minizip then checks no CRC and reports
    // no error, so the entry must have come out at its declared size.
    if (ok && total != e.size) ok = false, reason = "corrupt entry for " + target.string();
    if (std::fclose(out) != 0 && ok) ok = false, reason = "cannot write " + temp.string();
    // Closing checks the CRC of a fully read entry.
    if (unzCloseCurrentFile(zip) != UNZ_OK && ok) ok = false, reason = "corrupt entry for " + target.string();
    std::error_code ec;
    if (ok) {
        fs::rename(temp, target, ec);
        if (ec) ok = false, reason = "cannot rename " + temp.string() + ": " + ec.message();
    }
    if (!ok) fs::remove(temp, ec);
    return ok;
}

}  // namespace

bool entry_components(const std::string& name, std::vector<std::string>& components,
                      std::string& reason) {
    components.clear();
    const std::string quoted = "entry \"" + name + "\"";
    if (name.empty()) return reason = "empty entry name", false;
    if (name[0] == '/' || name[0] == '\\') return reason = quoted + " is an absolute path", false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return reason = quoted + " names a drive", false;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..") return reason = quoted + " leaves the folder", false;
            if (!NameAllowedHere(part)) return reason = quoted + " is not a file name on this system", false;
            if (!part.empty() && part != ".") components.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    return true;
}

bool unpack_archive(const std::string& archive, const std::string& dir, std::string& reason) {
    ArchiveCloser zip{platform::open_archive(archive)};
    if (!zip.zip) return reason = "cannot open the archive " + archive, false;
    std::vector<Entry> entries;
    if (!read_entries(zip.zip, entries, reason)) return false;

    const std::set<std::string> places = places_of(entries);

    std::error_code ec;
    const fs::path root = PathFromText(dir);
    if (!fs::is_directory(root, ec)) return reason = "no folder " + dir, false;
    int rc = unzGoToFirstFile(zip.zip);
    for (const Entry& e : entries) {
        if (rc != UNZ_OK) return reason = "corrupt archive", false;
        fs::path target = root;
        for (const std::string& c : e.components) target /= PathFromText(c);
        if (e.folder || e.components.empty()) {
            fs::create_directories(target, ec);
            if (ec) return reason = "cannot create " + target.string() + ": " + ec.message(), false;
        } else {
            fs::create_directories(target.parent_path(), ec);
            if (ec) return reason = "cannot create " + target.parent_path().string() + ": " + ec.message(), false;
            if (!write_current(zip.zip, e, target, temporary_name(target, e, places), reason))
                return false;
        }
        rc = unzGoToNextFile(zip.zip);
    }
    return true;
}

}  // namespace fmuimport
