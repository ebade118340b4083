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
    std::memcpy(&bits, &step, 8);
    for (int i = 0; i < 8; ++i) out += char((bits >> (8 * i)) & 0xff);
    put_slot(out, n ? *n : uint32_t(name.size()), high);
    out += name;
    put_slot(out, p ? *p : uint32_t(path.size()), high);
    out += path;
    put_slot(out, uint32_t(visibility), high);
    if (version == 202 || order_for_201) put_slot(out, uint32_t(order), high);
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
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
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
        if (e.symlink) info.external_fa = (0120777ul << 16);
        const bool raw = e.declared_size.has_value();
        const std::string data = raw ? deflated(e.content) : e.content;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), uInt(e.content.size()));
        // version made by: Unix (3), so the mode bits count.
        if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8 | 20, 0, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, data.data(), unsigned(data.size())) != ZIP_OK ||
            (raw ? zipCloseFileInZipRaw64(zip, *e.declared_size, crc) : zipCloseFileInZip(zip)) != ZIP_OK) {
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write " + file.string());
        }
    }
    zipClose(zip, nullptr);
}

fs::path test_fmu(const std::string& name) { return fs::path(KOVRA_TEST_FMU_DIR) / (name + ".fmu"); }
fs::path sample_fmu(const std::string& id) { return fs::path(KOVRA_SAMPLES_DIR) / (id + ".fmu"); }

std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string readable(const std::string& text, std::size_t index) {
    std::string out;
    for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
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
    fs::remove(out, ec);
    fs::remove(err, ec);
}

}  // namespace importtest
