#include "folder_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "native_path.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace fmuimport {

namespace {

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

}  // namespace

fs::path folder_of(const fs::path& dir) {
    std::error_code ec;
    fs::path p = fs::absolute(dir, ec);
    if (ec) p = dir;
    if (!p.has_filename()) p = p.parent_path();
    return p;
}

fs::path join(const fs::path& folder, const fs::path::string_type& name) {
    fs::path::string_type text = folder.native();
    if (!text.empty() && text.back() != fs::path::preferred_separator) text += fs::path::preferred_separator;
    return fs::path(text + name);
}

fs::path beside(const fs::path& dir, const std::string& what) {
    return join(dir.parent_path(), fs::path::string_type(1, '.') + dir.filename().native() + fs::path(what).native());
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
        std::vector<fs::path> names;
        platform::folder_names(path, names);
        for (const fs::path& name : names) remove_tree(join(path, name.native()));
    }
    fs::remove(path, ec);
}

bool same_tree(const fs::path& a, const fs::path& b) {
    const Files fa = listing(a);
    if (fa != listing(b)) return false;
    for (const auto& f : fa)
        if (f.second == fs::file_type::regular && !same_bytes(join(a, f.first), join(b, f.first))) return false;
    return true;
}

}  // namespace fmuimport
