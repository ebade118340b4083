#include "archive.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include <minizip/unzip.h>
#include <zlib.h>

#include "folder_tree.h"
#include "native_path.h"
#include "platform.h"
#include "test_pause.h"

namespace fs = std::filesystem;

namespace fmuimport {

namespace {

// Room kept free beyond the declared sizes: the file system's own blocks
// (one per file or folder at least) and a little for everything else.
constexpr uint64_t kMarginBytes = 1u << 20;
constexpr uint64_t kBytesPerEntry = 4096;

// What a 32-bit size or offset holds when the real value stands in a zip64
// extra field.
constexpr uint64_t kZip64Marker = 0xffffffffu;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint64_t kLocalHeaderBytes = 30;

struct Entry {
    std::string name;
    std::vector<std::string> components;
    bool folder = false;
    uint64_t size = 0;    // the declared uncompressed size
    uint32_t crc = 0;     // the CRC-32 of its bytes, as the central directory has it
    uint64_t first = 0;   // where its local header starts in the archive
    uint64_t end = 0;     // just past its packed data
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

uint64_t add_capped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What a minizip or zlib code says of the archive.
std::string zip_cause(int code) {
    switch (code) {
        case UNZ_ERRNO: return std::strerror(errno);
        case UNZ_EOF: return "the archive ends inside it";
        case UNZ_BADZIPFILE: return "its zip headers are damaged";
        case UNZ_CRCERROR: return "its data fail their CRC-32 check";
        case Z_DATA_ERROR: return "its packed data are damaged";
        case Z_MEM_ERROR: return "out of memory";
        default: return "unzip error " + std::to_string(code);
    }
}

uint64_t little_endian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The first value of the entry's zip64 extra field, if it has one.
bool zip64_first_value(const std::string& extra, uint64_t& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const uint64_t id = little_endian(p + at, 2), size = little_endian(p + at + 2, 2);
        if (at + 4 + size > extra.size()) return false;
        if (id == kZip64ExtraId) {
            if (size < 8) return false;
            value = little_endian(p + at + 4, 8);
            return true;
        }
        at += 4 + std::size_t(size);
    }
    return false;
}

// An unzip library that reads zip64 extra fields reports the sizes they
// hold; one that does not leaves the 32-bit marker in their place.
bool zip64_sizes_read(const unz_file_info64& info, const std::string& extra) {
    if (info.uncompressed_size != kZip64Marker && info.compressed_size != kZip64Marker) return true;
    uint64_t first = 0;
    return !zip64_first_value(extra, first) || first == kZip64Marker;
}

// Where the entry lies in the archive: its local header and its packed data.
bool place_in_archive(unzFile zip, const unz_file_info64& info, Entry& e, std::string& reason) {
    int method = 0, level = 0;
    const int opened = unzOpenCurrentFile2(zip, &method, &level, 1);
    if (opened != UNZ_OK) return reason = "cannot open entry \"" + e.name + "\": " + zip_cause(opened), false;
    const uint64_t data = uint64_t(unzGetCurrentFileZStreamPos64(zip));
    const int local_extra = unzGetLocalExtrafield(zip, nullptr, 0);
    unzCloseCurrentFile(zip);
    const uint64_t header = kLocalHeaderBytes + info.size_filename + uint64_t(local_extra < 0 ? 0 : local_extra);
    if (local_extra < 0 || data < header)
        return reason = "corrupt archive: the local header of entry \"" + e.name + "\" is damaged", false;
    e.first = data - header;
    e.end = add_capped(data, info.compressed_size);
    return true;
}

bool read_entries(unzFile zip, std::vector<Entry>& entries, std::string& reason) {
    int rc = unzGoToFirstFile(zip);
    while (rc == UNZ_OK) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return reason = "cannot read an entry of the archive", false;
        std::string name(info.size_filename, '\0'), extra(info.size_file_extra, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.empty() ? nullptr : &name[0], uLong(name.size()),
                                    extra.empty() ? nullptr : &extra[0], uLong(extra.size()), nullptr,
                                    0) != UNZ_OK)
            return reason = "cannot read an entry of the archive", false;
        if (name.find('\0') != std::string::npos)
            return reason = "entry name with a NUL byte", false;
        Entry e;
        e.name = name;
        e.size = info.uncompressed_size;
        e.crc = uint32_t(info.crc);
        if (is_symlink(info)) return reason = "entry \"" + name + "\" is a symbolic link", false;
        if (!entry_components(name, e.components, reason)) return false;
        if (!zip64_sizes_read(info, extra))
            return reason = "entry \"" + name +
                            "\" has zip64 sizes, which the installed unzip library does not read", false;
        e.folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        if (!place_in_archive(zip, info, e, reason)) return false;
        entries.push_back(std::move(e));
        rc = unzGoToNextFile(zip);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return reason = "corrupt archive: its list of entries is damaged", false;
    return true;
}

// Two entries of one name would be written one over the other, the last
// winning: a whole description could so hide a broken one. On a system
// whose names ignore case, names equal but for case are one.
bool unique_names(const std::vector<Entry>& entries, std::string& reason) {
    std::map<std::string, const Entry*> seen;
    for (const Entry& e : entries) {
        std::string key;
        for (const std::string& c : e.components) key += (key.empty() ? "" : "/") + c;
        if (platform::kNamesIgnoreCase)
            for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const auto placed = seen.emplace(key, &e);
        if (!placed.second)
            return reason = "entries \"" + placed.first->second->name + "\" and \"" + e.name +
                            "\" name one file", false;
    }
    return true;
}

// Entries whose headers or data lie over another's unpack the same bytes
// again and again: a small archive could fill any disk so.
bool apart(std::vector<Entry> entries, std::string& reason) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].first < entries[i - 1].end)
            return reason = "entries \"" + entries[i - 1].name + "\" and \"" + entries[i].name +
                            "\" share their data in the archive",
                   false;
    }
    return true;
}

// Room for the entries marked to be written (all when none is marked).
bool room_for(const std::vector<Entry>& entries, const std::vector<bool>& written, const fs::path& folder,
              std::string& reason) {
    uint64_t declared = 0, needed = kMarginBytes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!written.empty() && !written[i]) continue;
        const Entry& e = entries[i];
        declared = add_capped(declared, e.size);
        needed = add_capped(needed, add_capped(e.size, kBytesPerEntry));
    }
    uint64_t free = 0;
    std::string error;
    if (!platform::free_space(folder, free, error))
        return reason = "cannot tell the free space in " + folder.string() + ": " + error, false;
    if (needed > free)
        return reason = "the archive unpacks to " + std::to_string(declared) + " bytes (" +
                        std::to_string(needed) + " with the file system's share), but only " +
                        std::to_string(free) + " bytes are free in " + folder.string(),
               false;
    return true;
}

bool write_current(unzFile zip, const Entry& e, const fs::path& target, std::string& reason) {
    const std::string quoted = "entry \"" + e.name + "\"";
    const std::string cannot_write = "cannot write " + e.name + ": ";
    const int opened = unzOpenCurrentFile(zip);
    if (opened != UNZ_OK) return reason = "cannot open " + quoted + ": " + zip_cause(opened), false;
    std::FILE* out = OpenFile(target, "wb");
    if (!out) {
        reason = cannot_write + std::strerror(errno);
        unzCloseCurrentFile(zip);
        return false;
    }
    char buf[65536];
    bool ok = true;
    uint64_t total = 0;
    for (;;) {
        int n = unzReadCurrentFile(zip, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            reason = "corrupt " + quoted + ": " + zip_cause(n);
            break;
        }
        if (n == 0) break;
        total += uint64_t(n);
        if (std::fwrite(buf, 1, std::size_t(n), out) != std::size_t(n)) {
            ok = false;
            reason = cannot_write + std::strerror(errno);
            break;
        }
        if (total == uint64_t(n) && std::fflush(out) == 0) pause_for_tests("writing");
    }
    // A damaged stream may end early: minizip then checks no CRC and reports
    // no error, so the entry must have come out at its declared size.
    if (ok && total != e.size)
        ok = false, reason = "corrupt " + quoted + ": it unpacks to " + std::to_string(total) + " bytes, not the " +
                             std::to_string(e.size) + " its header declares";
    // Data the file system takes only at the close (a full disk) fail here.
    if (std::fclose(out) != 0 && ok) ok = false, reason = cannot_write + std::strerror(errno);
    // Closing checks the CRC of a fully read entry.
    const int closed = unzCloseCurrentFile(zip);
    if (closed != UNZ_OK && ok) ok = false, reason = "corrupt " + quoted + ": " + zip_cause(closed);
    return ok;
}

bool write_entries(unzFile zip, const std::vector<Entry>& entries, const fs::path& into, std::string& reason) {
    std::error_code ec;
    int rc = unzGoToFirstFile(zip);
    for (const Entry& e : entries) {
        if (rc != UNZ_OK) return reason = "corrupt archive", false;
        fs::path target = into;
        for (const std::string& c : e.components) target /= PathFromText(c);
        if (e.folder || e.components.empty()) {
            fs::create_directories(target, ec);
            if (ec) return reason = "cannot create the folder " + e.name + ": " + ec.message(), false;
        } else {
            fs::create_directories(target.parent_path(), ec);
            if (ec) return reason = "cannot create the folder of " + e.name + ": " + ec.message(), false;
            if (!write_current(zip, e, target, reason)) return false;
        }
        rc = unzGoToNextFile(zip);
    }
    return true;
}

fs::path fresh_folder(const fs::path& dir, const char* what, std::string& reason) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = std::string(what) + "-" + std::to_string(platform::process_id()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = beside(dir, stem + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(p, ec)) return p;
        if (ec) return reason = "cannot create a folder in " + dir.parent_path().string() + ": " + ec.message(), fs::path();
    }
    return reason = "no fresh folder beside " + dir.string(), fs::path();
}

// The record of the entries an unpack put in a folder "d", beside it as
// ".d.entries": one record per entry (its CRC-32, size and name, NUL-ended), in
// name order. A later load of the same archive finds the same record.
std::string record_of(const std::vector<Entry>& entries) {
    std::vector<std::string> lines;
    for (const Entry& e : entries) {
        static const char kHex[] = "0123456789abcdef";
        std::string crc(8, '0');
        for (int i = 0; i < 8; ++i) crc[std::size_t(i)] = kHex[(e.crc >> (28 - 4 * i)) & 0xfu];
        // Names hold no NUL; they may hold line ends.
        lines.push_back(crc + " " + std::to_string(e.size) + " " + e.name + '\0');
    }
    std::sort(lines.begin(), lines.end());
    std::string text = "kovra unpack 1\n";
    for (const std::string& l : lines) text += l;
    return text;
}

fs::path record_file(const fs::path& dir) { return beside(dir, ".entries"); }

std::string read_text(const fs::path& file) {
    std::FILE* f = OpenFile(file, "rb");
    if (!f) return std::string();
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Writes the record through a file of its own beside it and a rename, so
// that no load reads half a record. Without one the next load unpacks anew.
void write_record(const fs::path& dir, const std::string& text) {
    const fs::path file = record_file(dir);
    const fs::path temporary = beside(dir, ".entries-" + std::to_string(platform::process_id()));
    std::error_code ec;
    std::FILE* f = OpenFile(temporary, "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (ok) fs::rename(temporary, file, ec);
    if (!ok || ec) {
        fs::remove(temporary, ec);
        fs::remove(file, ec);
    }
}

bool is_nonempty_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) return false;
    std::vector<fs::path> names;
    platform::folder_names(dir, names);
    return !names.empty();
}

// Whether dir holds what its record says an unpack of these entries put
// there (the FMU may have written files into it since).
bool holds(const fs::path& dir, const std::vector<Entry>& entries) {
    return is_nonempty_folder(dir) && read_text(record_file(dir)) == record_of(entries);
}

// Folders beside dir whose names start with ".<dir name><what>".
std::vector<fs::path> beside_with_prefix(const fs::path& dir, const std::string& what) {
    const fs::path::string_type prefix = beside(dir, what).filename().native();
    std::vector<fs::path> names, out;
    platform::folder_names(dir.parent_path(), names);
    for (const fs::path& name : names)
        if (name.native().rfind(prefix, 0) == 0) out.push_back(join(dir.parent_path(), name.native()));
    return out;
}

enum class InPlace { done, failed, not_here };

// Brings an unpack of these entries back to the archive's bytes: each file
// whose size or CRC-32 differs (or that is missing) is written anew into a
// folder beside dir and renamed into place; files the FMU wrote stay. The
// free space counts only what is rewritten. not_here when the folder's
// shape does not allow it (a link or a file where a folder belongs).
InPlace restore_in_place(unzFile zip, const std::vector<Entry>& entries, const fs::path& dir,
                         std::string& reason) {
    std::vector<bool> stale(entries.size(), false);
    std::error_code ec;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        fs::path at = dir;
        const std::size_t folders = e.folder ? e.components.size() : e.components.size() - 1;
        bool missing = false;
        for (std::size_t c = 0; c < e.components.size(); ++c) {
            at = join(at, PathFromText(e.components[c]).native());
            if (missing) continue;
            const fs::file_type type = fs::symlink_status(at, ec).type();
            if (c < folders) {
                if (type == fs::file_type::not_found) missing = true;
                else if (type != fs::file_type::directory) return InPlace::not_here;
            } else if (type == fs::file_type::regular) {
                bool read = false;
                if (fs::file_size(at, ec) != e.size || ec || crc_of_file(at, read) != e.crc || !read)
                    stale[i] = true;
            } else if (type == fs::file_type::not_found || type == fs::file_type::symlink) {
                stale[i] = true;
            } else {
                return InPlace::not_here;
            }
        }
        if (missing && !e.folder) stale[i] = true;
        if (e.folder || e.components.empty()) {
            fs::create_directories(at, ec);
            if (ec) return reason = "cannot create " + at.string() + ": " + ec.message(), InPlace::failed;
        } else if (stale[i] && fs::symlink_status(at, ec).type() == fs::file_type::not_found) {
            fs::create_directories(at.parent_path(), ec);
            if (ec)
                return reason = "cannot create " + at.parent_path().string() + ": " + ec.message(), InPlace::failed;
        }
    }
    if (std::find(stale.begin(), stale.end(), true) == stale.end()) return InPlace::done;
    if (!room_for(entries, stale, dir.parent_path(), reason)) return InPlace::failed;
    // The new files are written outside the FMU's tree, in a fresh folder
    // beside it: the FMU never sees one half written, and what a load that
    // ends here leaves is swept away with the other leftovers of unpacks.
    const fs::path staging = fresh_folder(dir, ".unpacking", reason);
    if (staging.empty()) return InPlace::failed;
    int rc = unzGoToFirstFile(zip);
    for (std::size_t i = 0; i < entries.size(); ++i, rc = unzGoToNextFile(zip)) {
        if (rc != UNZ_OK) return remove_tree(staging), reason = "corrupt archive", InPlace::failed;
        if (!stale[i]) continue;
        fs::path target = dir;
        for (const std::string& c : entries[i].components) target = join(target, PathFromText(c).native());
        const fs::path temporary = join(staging, PathFromText(std::to_string(i)).native());
        bool ok = write_current(zip, entries[i], temporary, reason);
        if (ok) {
            fs::rename(temporary, target, ec);
            if (ec) ok = false, reason = "cannot replace " + target.string() + ": " + ec.message();
        }
        if (!ok) return remove_tree(staging), InPlace::failed;
    }
    remove_tree(staging);
    return InPlace::done;
}

// Puts the fresh unpack in place of dir. The folder there is renamed away
// first, so that dir never holds a mix, and removed only once the fresh one
// is in place and recorded.
bool put_in_place(const fs::path& fresh, const fs::path& dir, const std::string& record, std::string& reason) {
    std::error_code ec;
    fs::path earlier;
    if (fs::exists(dir, ec)) {
        earlier = fresh_folder(dir, ".earlier", reason);
        if (earlier.empty()) return false;
        fs::remove(earlier, ec);
        fs::rename(dir, earlier, ec);
        if (ec) return reason = "cannot move " + dir.string() + " away: " + ec.message(), false;
    }
    // Another load makes the folder, empty, before it waits for the lock;
    // Windows renames no folder over it.
    for (int attempt = 0;; ++attempt) {
        fs::rename(fresh, dir, ec);
        if (!ec) break;
        std::error_code probe;
        if (attempt < 100 && fs::is_empty(dir, probe) && fs::remove(dir, probe)) continue;
        reason = "cannot put the unpack in place of " + dir.string() + ": " + ec.message();
        if (!earlier.empty() && !fs::exists(dir, probe)) fs::rename(earlier, dir, probe);
        return false;
    }
    write_record(dir, record);
    if (!earlier.empty()) remove_tree(earlier);
    return true;
}

// A fresh unpack that fails the check replaces no folder that passes it:
// the last good unpack stays. In place of nothing good it goes in all the
// same, and the load's later steps tell what it lacks.
bool better_or_as_good(const fs::path& fresh, const fs::path& dir, const FolderCheck& check, std::string& reason) {
    if (!check || check(fresh, reason)) return true;
    std::string ignored;
    return !is_nonempty_folder(dir) || !check(dir, ignored);
}

bool open_entries(const std::string& archive, ArchiveCloser& zip, std::vector<Entry>& entries,
                  std::string& reason) {
    zip.zip = platform::open_archive(archive);
    if (!zip.zip) {
        // minizip tells no cause: a file that opens is no whole zip archive.
        std::FILE* f = OpenFile(PathFromText(archive), "rb");
        if (!f) return reason = std::string("cannot open the archive: ") + std::strerror(errno), false;
        std::fclose(f);
        return reason = "not a zip archive, or one cut short (its central directory is missing)", false;
    }
    return read_entries(zip.zip, entries, reason) && unique_names(entries, reason) && apart(entries, reason);
}

}  // namespace

uint32_t crc_of_file(const fs::path& file, bool& ok) {
    ok = false;
    std::FILE* f = OpenFile(file, "rb");
    if (!f) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> buf(65536);
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) crc = crc32(crc, buf.data(), uInt(n));
    ok = !std::ferror(f);
    std::fclose(f);
    return uint32_t(crc);
}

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

bool unpack_archive(const std::string& archive, const std::string& dir, std::string& reason,
                    const FolderCheck& check) {
    ArchiveCloser zip{nullptr};
    std::vector<Entry> entries;
    if (!open_entries(archive, zip, entries, reason)) return false;

    const fs::path target = folder_of(PathFromText(dir));
    std::error_code ec;
    if (!fs::is_directory(target.parent_path(), ec))
        return reason = "no folder " + target.parent_path().string(), false;
    if (fs::exists(target, ec) && !fs::is_directory(target, ec)) return reason = dir + " is not a folder", false;
    // The FMU the folder holds needs no second copy, only its changed files.
    if (holds(target, entries)) {
        const InPlace done = restore_in_place(zip.zip, entries, target, reason);
        if (done != InPlace::not_here) return done == InPlace::done;
    }
    if (!room_for(entries, {}, target.parent_path(), reason)) return false;

    const fs::path fresh = fresh_folder(target, ".unpacking", reason);
    if (fresh.empty()) return false;
    if (!write_entries(zip.zip, entries, fresh, reason) || !better_or_as_good(fresh, target, check, reason) ||
        !put_in_place(fresh, target, record_of(entries), reason)) {
        remove_tree(fresh);
        return false;
    }
    return true;
}

bool folder_holds_archive(const std::string& archive, const std::string& dir) {
    ArchiveCloser zip{nullptr};
    std::vector<Entry> entries;
    std::string reason;
    const fs::path target = folder_of(PathFromText(dir));
    return open_entries(archive, zip, entries, reason) && beside_with_prefix(target, ".earlier-").empty() &&
           holds(target, entries);
}

void remove_unpack_leftovers(const fs::path& unpack_dir) {
    const fs::path dir = folder_of(unpack_dir);
    std::error_code ec;
    // A load that ended between moving the folder away and the fresh one in
    // left the earlier folder only: it goes back first. One that ended after
    // left both, and the record may be the earlier folder's.
    std::vector<fs::path> earlier = beside_with_prefix(dir, ".earlier-");
    if (!earlier.empty()) {
        if (!is_nonempty_folder(dir)) {
            fs::remove(dir, ec);
            fs::rename(earlier.front(), dir, ec);
        } else {
            fs::remove(record_file(dir), ec);
        }
    }
    for (const char* what : {".unpacking-", ".earlier-", ".entries-"})
        for (const fs::path& p : beside_with_prefix(dir, what)) remove_tree(p);
}

}  // namespace fmuimport
