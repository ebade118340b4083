/*
 * Builds paths next to an unpack folder by joining path texts, and removes trees by listing each
 * folder with platform::folder_names and recursing.
 */
#include "folder_tree.h"

#include <system_error>
#include <vector>

#include "platform.h"

namespace fs = std::filesystem;

namespace fmuimport {

fs::path folder_of(const fs::path& dir) {
    std::error_code ec;
    fs::path p = fs::absolute(dir, ec);
    if (ec) p = dir;
    // A trailing separator leaves no filename, so "/x/d/" becomes "/x/d", whose parent "/x" is
    // where the beside names go.
    if (!p.has_filename()) p = p.parent_path();
    return p;
}

fs::path join(const fs::path& folder, const fs::path::string_type& name) {
    fs::path::string_type text = folder.native();
    // The separator is added only when the text lacks one, so "/x/" and "d" give "/x/d", not
    // "/x//d".
    if (!text.empty() && text.back() != fs::path::preferred_separator) text += fs::path::preferred_separator;
    return fs::path(text + name);
}

fs::path beside(const fs::path& dir, const std::string& what) {
    // For dir "/x/d" and what ".lock" this gives "/x/.d.lock".
    return join(dir.parent_path(), fs::path::string_type(1, '.') + dir.filename().native() + fs::path(what).native());
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    // symlink_status keeps a link to a folder from being followed, so only the link goes and its
    // target stays.
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
        std::vector<fs::path> names;
        platform::folder_names(path, names);
        for (const fs::path& name : names) remove_tree(join(path, name.native()));
    }
    fs::remove(path, ec);
}

}  // namespace fmuimport
