// The pure rules of library loading: name completion, the path test, list
// joining, the search order, the "could not be located" text, registry keys
// and hook stems, and the Windows loader error text.
// Nothing here depends on the platform it runs on: a Rules table picks the
// Linux or the Windows behaviour, and the file system and the environment
// come in through Host, so both builds' rules are tested natively.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ozrsearch {

using Text = std::optional<std::string>;

// The differences between the two builds.
struct Rules {
    const char* extension;       // ".so" | ".dll"
    const char* list_separator;  // ":" | ";"
    const char* lib_path_var;    // "LD_LIBRARY_PATH" | "PATH"
    const char* topdir_var;      // "topdir" | "short_topdir"
    char dir_separator;          // '/' | '\\'
    bool windows;
};
extern const Rules kLinuxRules;
extern const Rules kWindowsRules;

// Search state of a handle: what the last resolution read and tried, each
// absent or a text. All are owned copies (the environment is copied at the
// resolution), kept so that the error text names what was searched.
struct State {
    Text plugin_dirs;   // OZR_USER_PLUGIN_DIR at the last resolution
    Text platform_dir;  // topdir + OZR_CPU (Windows: short_topdir \ OZR_CPU)
    Text current_dir;   // "./" (".\\") once a search reached the current directory
    Text lib_path;      // LD_LIBRARY_PATH (PATH) at the last resolution
    Text user_path;     // the user search path at the last resolution
    Text prefix;        // "lib" when the name gets a prefix
    Text extension;     // ".so" (".dll") when the name lacks it
    void reset() { *this = State(); }
};

// What a path names, symlinks followed.
enum class FileKind {
    Missing,    // no such path, or its status cannot be read
    Regular,    // a regular file
    Directory,
    Other,      // a FIFO, a device, a socket: never a library
};

// What the search needs from the machine.
class Host {
public:
    virtual ~Host() = default;
    virtual const char* env(const char* name) const = 0;  // absent: nullptr
    virtual FileKind file_kind(const std::string& path) const = 0;
};

// Whether a candidate path is a hit: only a regular file is. Opening anything
// else could block (a FIFO without a writer) or read a device.
bool is_candidate(FileKind kind);

// Name completion and the path test.
bool has_extension(const std::string& name, const Rules& rules);
bool gets_prefix(const std::string& name, const Rules& rules);
bool is_path(const std::string& name, const Rules& rules);

// `text` with every occurrence of `from` replaced by `to` (an empty `from`
// leaves the text unchanged).
std::string ReplacePath(std::string text, const std::string& from, const std::string& to);

// constructFullPathList: joins `list` with the library path list, moving
// OZR_OLD_PATH (`old_path`) to the end.
std::string join_lists(const Text& list, const Text& lib_path, const Text& old_path,
                       const Rules& rules);

// The non-empty items of a list, in order.
std::vector<std::string> split_list(const std::string& list, const Rules& rules);

// The resolution of one name: name completion, then the name itself when it
// is a path, else the plug-in directories, the user search path and the
// library path list, the platform directory and the current directory, in
// that order. The state's fields are replaced as the search computes them.
// An empty name gives absent and touches nothing.
Text resolve(const std::string& name, State& state, const Text& user_search_path,
             const Rules& rules, const Host& host);

// The pieces of the resolution, for the tests.
Text file_test(const std::string& path, const State& state, const Host& host);
Text directory_search(const std::string& dir, const std::string& name, const State& state,
                      const Rules& rules, const Host& host);
Text list_search(const std::string& list, const std::string& name, const State& state,
                 const Rules& rules, const Host& host);

// BuildErrMessage: the "could not be located" text of a failed search.
std::string error_message(const std::string& name, const State& state, const Rules& rules);

// Registry key: the text after the last '/' or '\\'.
std::string key_of(const std::string& name);
// Hook stem (the base name).
std::string hook_stem(const std::string& path);

// The Windows loader error text: `path` as the record holds it,
// the system error code, and the system's message text (nullptr when the
// system has none). The system text is inserted as text, never used as a
// format. The result has at most `limit` characters.
std::string windows_display_path(const std::string& path);
std::string windows_error_text(const std::string& path, unsigned long code,
                               const char* system_text, std::size_t limit = 1024);

}  // namespace ozrsearch
