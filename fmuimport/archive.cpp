#include "archive.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <minizip/unzip.h>

#include "native_path.h"
#include "platform.h"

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

bool room_for(const std::vector<Entry>& entries, const fs::path& folder, std::string& reason) {
    uint64_t declared = 0, needed = kMarginBytes;
    for (const Entry& e : entries) {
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

// The folder as an absolute path without a trailing separator, so that it
// has a parent to unpack beside.
fs::path folder_of(const fs::path& dir) {
    std::error_code ec;
    fs::path p = fs::absolute(dir, ec);
    if (ec) p = dir;
    if (!p.has_filename()) p = p.parent_path();
    return p;
}

// Names beside an unpack folder "d": ".d.lock", ".d.unpacking-<pid>-<n>"
// (the fresh unpack) and ".d.earlier-<pid>-<n>" (the folder it replaces).
// A path of a folder and a name below it, made from their texts: the
// library's own operator/ is not safe when an allocation fails inside it.
fs::path join(const fs::path& folder, const fs::path::string_type& name) {
    fs::path::string_type text = folder.native();
    if (!text.empty() && text.back() != fs::path::preferred_separator) text += fs::path::preferred_separator;
    return fs::path(text + name);
}

fs::path beside(const fs::path& dir, const std::string& what) {
    return join(dir.parent_path(), fs::path::string_type(1, '.') + dir.filename().native() + fs::path(what).native());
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

// fs::remove_all, but one that throws std::bad_alloc where the library's
// own ends the process; what cannot be removed stays.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
        std::vector<fs::path> names;
        platform::folder_names(path, names);
        for (const fs::path& name : names) remove_tree(join(path, name.native()));
    }
    fs::remove(path, ec);
}

using Files = std::vector<std::pair<fs::path::string_type, fs::file_type>>;
// Every file and folder below dir, by its path relative to dir.
void list_below(const fs::path& dir, const fs::path::string_type& relative, Files& out) {
    std::vector<fs::path> names;
    platform::folder_names(relative.empty() ? dir : join(dir, relative), names);
    for (const fs::path& name : names) {
        const fs::path::string_type below =
            relative.empty() ? name.native() : relative + fs::path::preferred_separator + name.native();
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(join(dir, below), ec).type();
        out.emplace_back(below, type);
        if (type == fs::file_type::directory) list_below(dir, below, out);
    }
}
Files listing(const fs::path& dir) {
    Files out;
    list_below(dir, fs::path::string_type(), out);
    std::sort(out.begin(), out.end());
    return out;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } x{OpenFile(a, "rb")}, y{OpenFile(b, "rb")};
    if (!x.f || !y.f) return false;
    std::vector<char> bx(65536), by(65536);
    for (;;) {
        const std::size_t n = std::fread(bx.data(), 1, bx.size(), x.f);
        if (std::fread(by.data(), 1, by.size(), y.f) != n || std::memcmp(bx.data(), by.data(), n) != 0)
            return false;
        if (n < bx.size()) return !std::ferror(x.f) && !std::ferror(y.f);
    }
}

// Whether two folders hold the same files with the same bytes.
bool same_tree(const fs::path& a, const fs::path& b) {
    const Files fa = listing(a);
    if (fa != listing(b)) return false;
    for (const auto& f : fa)
        if (f.second == fs::file_type::regular && !same_bytes(join(a, f.first), join(b, f.first))) return false;
    return true;
}

// Puts the fresh unpack in place of dir. A folder with the very same files
// stays (another process may run them); any other is renamed away first, so
// that dir never holds a mix, and removed afterwards.
bool put_in_place(const fs::path& fresh, const fs::path& dir, std::string& reason) {
    std::error_code ec;
    fs::path earlier;
    if (fs::exists(dir, ec)) {
        if (same_tree(fresh, dir)) {
            remove_tree(fresh);
            return true;
        }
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
    if (!earlier.empty()) remove_tree(earlier);
    return true;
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
    if (!zip.zip) {
        // minizip tells no cause: a file that opens is no whole zip archive.
        std::FILE* f = OpenFile(PathFromText(archive), "rb");
        if (!f) return reason = std::string("cannot open the archive: ") + std::strerror(errno), false;
        std::fclose(f);
        return reason = "not a zip archive, or one cut short (its central directory is missing)", false;
    }
    std::vector<Entry> entries;
    if (!read_entries(zip.zip, entries, reason) || !apart(entries, reason)) return false;

    const fs::path target = folder_of(PathFromText(dir));
    std::error_code ec;
    if (!fs::is_directory(target.parent_path(), ec))
        return reason = "no folder " + target.parent_path().string(), false;
    if (fs::exists(target, ec) && !fs::is_directory(target, ec)) return reason = dir + " is not a folder", false;
    if (!room_for(entries, target.parent_path(), reason)) return false;

    const fs::path fresh = fresh_folder(target, ".unpacking", reason);
    if (fresh.empty()) return false;
    if (!write_entries(zip.zip, entries, fresh, reason) || !put_in_place(fresh, target, reason)) {
        remove_tree(fresh);
        return false;
    }
    return true;
}

void remove_unpack_leftovers(const fs::path& unpack_dir) {
    const fs::path dir = folder_of(unpack_dir);
    const fs::path::string_type unpacking = beside(dir, ".unpacking-").filename().native();
    const fs::path::string_type earlier = beside(dir, ".earlier-").filename().native();
    std::vector<fs::path> names;
    platform::folder_names(dir.parent_path(), names);
    std::error_code ec;
    for (const fs::path& name : names)
        if (name.native().rfind(unpacking, 0) == 0 || name.native().rfind(earlier, 0) == 0)
            remove_tree(join(dir.parent_path(), name.native()));
}

bool UnpackLock::acquire(const fs::path& dir, std::string& reason) {
    release();
    const fs::path file = beside(folder_of(dir), ".lock");
    std::string error;
    lock_ = platform::lock_file(file, error);
    if (!lock_) return reason = "cannot lock " + file.string() + ": " + error, false;
    return true;
}

void UnpackLock::release() {
    platform::unlock_file(lock_);
    lock_ = nullptr;
}

}  // namespace fmuimport
