// The plug-in's own file name, from which its configuration file is named.
#pragma once

#include <string>

namespace olvane {

// Windows: the module's path after its last backslash (none is an error).
// Linux: the path dladdr gives after its last '/', or the whole text.
bool plugin_file_name(std::string& out);

// The resource location handed to the FMU's instantiation for an unpacked
// folder: the file URL of the folder's "resources". `unzip_dir` is a text of
// the import layer (UTF-8 on Windows). Windows: the folder with '/' for its
// separators and, where a component outside ASCII has a short name, that
// name, since FMUs open their files with the narrow functions; otherwise its
// UTF-8 form. Linux: the absolute path.
std::string resource_location(const std::string& unzip_dir);

// "file://" and the path with every byte outside RFC 3986's unreserved
// characters, '/' and ':' percent-encoded ("%", "#", "?" and blanks too);
// a path that does not begin with '/' (a drive letter) gets one before it.
std::string file_url(const std::string& path);

// The path with each component that holds a byte outside ASCII replaced by
// the name `short_name` gives for the path up to and including it (true and
// the name), or "" when one of them has none in ASCII. Components are
// separated by '/' or '\', which stay as they are.
template <class ShortName>
std::string ascii_spelling(const std::string& path, ShortName short_name) {
    std::string out;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find_first_of("/\\", begin);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(begin, end - begin);
        bool ascii = true;
        for (unsigned char c : component) ascii = ascii && c < 0x80;
        if (!ascii) {
            if (!short_name(path.substr(0, end), component)) return std::string();
            for (unsigned char c : component)
                if (c >= 0x80 || c == '/' || c == '\\') return std::string();
            if (component.empty()) return std::string();
        }
        out += component;
        if (end == path.size()) break;
        out += path[end];
        begin = end + 1;
    }
    return out;
}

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
