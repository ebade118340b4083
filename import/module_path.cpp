/*
 * Builds a file URL from a path: bytes outside letters, digits and "-._~/:" become %XX, and a path
 * without a leading '/' gets one.
 */
#include "module_path.h"

namespace olvane {

std::string file_url(const std::string& path) {
    const std::string encoded = percent_encoded(path, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    });
    return "file://" + (path.empty() || path[0] != '/' ? "/" + encoded : encoded);
}

}  // namespace olvane
