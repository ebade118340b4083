/*
 * Builds the byte-level fixtures the import tests feed to the plug-in, and collects what child
 * processes leave behind. MasterConfigFile::bytes lays out the configuration file as 8-byte
 * little-endian slots and raw strings, with settings that let lengths lie or the file end early.
 * write_zip writes through minizip, switching to raw writes whenever an entry declares its own
 * size or CRC. add_aliases and write_zip64_entry instead edit or build the archive bytes directly
 * from the zip record layout. The remaining helpers find test FMUs, list folders, build ctest-safe
 * names and read back capture files.
 */
#include "import_test_support.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <minizip/zip.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace importtest {

namespace {
// Writes the low four bytes first, then the four bytes of high, each least significant byte first;
// a value of 5 with high 0 gives 05 00 00 00 00 00 00 00.
void put_slot(std::string& out, uint32_t low, uint32_t high) {
    for (int i = 0; i < 4; ++i) out += char((low >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) out += char((high >> (8 * i)) & 0xff);
}
}  // namespace

std::string MasterConfigFile::bytes() const {
    std::string out;
    put_slot(out, uint32_t(version), high);
    put_slot(out, uint32_t(kind), high);
    uint64_t bits;
    // Copies the double's bit pattern so its eight bytes can be emitted least significant first,
    // like the other slots.
    std::memcpy(&bits, &step, 8);
    for (int i = 0; i < 8; ++i) out += char((bits >> (8 * i)) & 0xff);
    // A set n or p replaces only the declared length; the real string bytes follow anyway, so a
    // lying length shifts where a reader looks for every later field.
    put_slot(out, n ? *n : uint32_t(name.size()), high);
    out += name;
    put_slot(out, p ? *p : uint32_t(path.size()), high);
    out += path;
    put_slot(out, uint32_t(visibility), high);
    // Only a version 202 file gets the order slot, unless order_for_201 adds one to a file of
    // another version.
    if (version == 202 || order_for_201) put_slot(out, uint32_t(order), high);
    // The cut happens after the full layout is built, so truncate counts bytes of the finished
    // file, and a value at or past its size changes nothing.
    if (truncate && *truncate < out.size()) out.resize(*truncate);
    return out;
}

void MasterConfigFile::write(const fs::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string b = bytes();
    out.write(b.data(), std::streamsize(b.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string config_file_name(const std::string& plugin_file) {
    return plugin_file + "_kovra_master_fmi_plant_info";
}

namespace {
// The content as a raw deflate stream, the form an archive stores.
std::string deflated(const std::string& content) {
    z_stream z{};
    // A negative window size asks zlib for a raw deflate stream with no zlib header or trailer,
    // the form zip entries store.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the whole output, so one deflate call with Z_FINISH has to reach
    // the stream end.
    std::string out(deflateBound(&z, uLong(content.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}
}  // namespace

void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(file.string().c_str(), APPEND_STATUS_CREATE);
    if (!zip) throw std::runtime_error("cannot create " + file.string());
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        // Unix mode bits sit in the upper 16 bits of the external attributes; 0120777 is a
        // symbolic link with all permission bits set.
        if (e.symlink) info.external_fa = (0120777ul << 16);
        // With a declared size or CRC the entry is written raw: the data is deflated here, and
        // minizip is handed the size and CRC to record instead of computing them, so the headers
        // can claim values that do not match the data.
        const bool raw = e.declared_size.has_value() || e.declared_crc.has_value();
        const std::string data = raw ? deflated(e.content) : e.content;
        // Only the raw close takes this CRC; in the other mode minizip works out its own.
        const uLong crc = e.declared_crc ? uLong(*e.declared_crc)
                                         : crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
                                                 uInt(e.content.size()));
        // version made by: Unix (3), so the mode bits count.
        if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8 | 20, 0, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, data.data(), unsigned(data.size())) != ZIP_OK ||
            (raw ? zipCloseFileInZipRaw64(zip, e.declared_size.value_or(e.content.size()), crc)
                 : zipCloseFileInZip(zip)) != ZIP_OK) {
            // The archive is closed before the throw so the handle is not left open.
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write " + file.string());
        }
    }
    zipClose(zip, nullptr);
}

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
uint32_t get32(const std::string& b, std::size_t at) {
    uint32_t v = 0;
    // Reads four bytes little-endian; at() throws std::out_of_range if a field runs past the end
    // of the file.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b.at(at + std::size_t(i)));
    return v;
}
uint16_t get16(const std::string& b, std::size_t at) { return uint16_t(uint8_t(b.at(at)) | uint8_t(b.at(at + 1)) << 8); }
void put(std::string& b, std::size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.at(at + std::size_t(i)) = char((v >> (8 * i)) & 0xff);
}
std::string le(uint64_t v, int bytes) {
    std::string b(std::size_t(bytes), '\0');
    put(b, 0, v, bytes);
    return b;
}
}  // namespace

void add_aliases(const fs::path& file, const std::string& entry, const std::vector<std::string>& aliases) {
    std::string b = slurp(file);
    // The end of central directory record is searched for from the back; its bytes 12 and 16 hold
    // the directory's size and offset.
    const std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("no end record in " + file.string());
    const std::size_t cd = get32(b, end + 16), cd_size = get32(b, end + 12);
    std::string record;
    for (std::size_t at = cd; at < cd + cd_size;) {
        // A central header is 46 fixed bytes followed by the name, the extra field and the
        // comment, whose lengths sit at offsets 28, 30 and 32.
        const std::size_t n = get16(b, at + 28), m = get16(b, at + 30), k = get16(b, at + 32);
        // When several records carry the name, the last one is copied.
        if (b.substr(at + 46, n) == entry) record = b.substr(at, 46 + n + m + k);
        at += 46 + n + m + k;
    }
    if (record.empty()) throw std::runtime_error("no entry " + entry + " in " + file.string());
    std::string added;
    for (const std::string& alias : aliases) {
        // The alias keeps every fixed field, including the local header offset, so it points at
        // the same data; only the name and its length change.
        std::string r = record.substr(0, 46) + alias + record.substr(46 + entry.size());
        put(r, 28, alias.size(), 2);
        added += r;
    }
    std::string tail = b.substr(end);
    // Bytes 8 and 10 of the end record count the entries on this disk and in total, and both grow
    // by the number of aliases.
    put(tail, 8, get16(tail, 8) + aliases.size(), 2);
    put(tail, 10, get16(tail, 10) + aliases.size(), 2);
    put(tail, 12, cd_size + added.size(), 4);
    // The new records go right after the old directory, so the directory's offset stays valid and
    // only its size changes.
    b = b.substr(0, cd + cd_size) + added + tail;
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(b.data(), std::streamsize(b.size()));
}

void write_zip64_entry(const fs::path& file, const std::string& name, const std::string& content) {
    const std::string data = deflated(content);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size()));
    // Zip64 extra field: header id 1 and 16 data bytes, holding the uncompressed and then the
    // compressed size as 8-byte values.
    const std::string extra = le(1, 2) + le(16, 2) + le(content.size(), 8) + le(data.size(), 8);
    // 0xffffffff in a 4-byte size field tells a reader to take that size from the zip64 extra
    // field.
    const uint64_t marker = 0xffffffffu;
    // Local header: signature, version needed 45, no flags, deflate, zero time and date, the CRC,
    // both sizes as markers, then the name and extra lengths.
    const std::string local = le(0x04034b50, 4) + le(45, 2) + le(0, 2) + le(Z_DEFLATED, 2) + le(0, 4) +
                              le(crc, 4) + le(marker, 4) + le(marker, 4) + le(name.size(), 2) +
                              le(extra.size(), 2) + name + extra;
    // Central header made by Unix with version 45; it has the local header's fields plus a zero
    // comment length, disk, attributes and local header offset 0, because the entry starts the
    // file.
    const std::string central = le(0x02014b50, 4) + le(3 << 8 | 45, 2) + le(45, 2) + le(0, 2) +
                                le(Z_DEFLATED, 2) + le(0, 4) + le(crc, 4) + le(marker, 4) + le(marker, 4) +
                                le(name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) +
                                le(0, 4) + le(0, 4) + name + extra;
    const std::string body = local + data;
    // End record for one entry on disk 0; the directory starts right after the local header and
    // data, at body.size().
    const std::string end = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) +
                            le(central.size(), 4) + le(body.size(), 4) + le(0, 2);
    const std::string all = body + central + end;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(all.data(), std::streamsize(all.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

fs::path test_fmu(const std::string& name) { return fs::path(KOVRA_TEST_FMU_DIR) / (name + ".fmu"); }
fs::path sample_fmu(const std::string& id) { return fs::path(KOVRA_SAMPLES_DIR) / (id + ".fmu"); }

std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    // The error_code overloads make a missing or unreadable folder end the listing instead of
    // throwing.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), dir).generic_string());
    // Sorting makes the result independent of the order in which the file system returns entries.
    std::sort(out.begin(), out.end());
    return out;
}

std::string readable(const std::string& text, std::size_t index) {
    std::string out;
    for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // Every byte that is not a letter or digit becomes an underscore and the row is appended, so
    // a.b in row 3 gives a_b_3 and an empty text in row 0 gives empty_0.
    return (out.empty() ? "empty" : out) + "_" + std::to_string(index);
}

void take_output(ProcessResult& r, const fs::path& out, const fs::path& err) {
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    r.out = slurp(out);
    r.err = slurp(err);
    std::error_code ec;
    // Errors while removing the files are ignored through the error_code overload.
    fs::remove(out, ec);
    fs::remove(err, ec);
}

}  // namespace importtest
