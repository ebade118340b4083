/*
 * On POSIX the plug-in finds its own file name through dladdr, gives FMUs the unpacked folder's
 * "resources" as a file URL, and keeps configuration texts byte for byte.
 */
#include <dlfcn.h>

#include "module_path.h"

namespace olvane {

bool plugin_file_name(std::string& out) {
    Dl_info info{};
    // Asking about a function inside this module makes dladdr report the shared object that holds
    // it, not the host program.
    if (!dladdr(reinterpret_cast<void*>(&plugin_file_name), &info) || !info.dli_fname) return false;
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    // A path without '/' is used whole; an empty result counts as failure.
    out = slash == std::string::npos ? path : path.substr(slash + 1);
    return !out.empty();
}

std::string resource_location(const std::string& unzip_dir) {
    return file_url(unzip_dir + "/resources");
}

std::string path_text_of_config_text(const std::string& text) { return text; }

}  // namespace olvane
