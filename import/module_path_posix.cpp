#include <dlfcn.h>

#include <cctype>
#include <cstdio>

#include "module_path.h"

namespace olvane {

bool plugin_file_name(std::string& out) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&plugin_file_name), &info) || !info.dli_fname) return false;
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    out = slash == std::string::npos ? path : path.substr(slash + 1);
    return !out.empty();
}

std::string resource_location(const std::string& unzip_dir) {
    std::string uri = "file://";
    for (unsigned char c : unzip_dir) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += char(c);
        } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            uri += esc;
        }
    }
    return uri + "/resources";
}

}  // namespace olvane
