// The plug-in's own file name, from which its configuration file is named.
#pragma once

#include <string>

namespace olvane {

// Windows: the module's path after its last backslash (none is an error).
// Linux: the path dladdr gives after its last '/', or the whole text.
bool plugin_file_name(std::string& out);

// The resource location handed to the FMU's instantiation for an unpacked
// folder. `unzip_dir` is a text of the import layer (UTF-8 on Windows).
// Windows: "file:///%s/resources" as formed, with the bytes of non-ASCII
// characters percent-encoded (as other importers write them); Linux:
// "file://", the percent-encoded absolute path and "/resources".
std::string resource_location(const std::string& unzip_dir);

// The text with every byte that `keep` refuses written as "%XX".
template <class Keep>
std::string percent_encoded(const std::string& text, Keep keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (keep(c)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A text of the configuration file as a text of the import layer. The solver
// writes the file with the narrow functions: Windows converts from the ANSI
// code page to UTF-8, Linux keeps the bytes.
std::string path_text_of_config_text(const std::string& text);

}  // namespace olvane
