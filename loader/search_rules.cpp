/*
 * Implements the platform-free library search. Name completion decides whether "lib" and the
 * extension are added, then resolve walks the directory lists in order through directory_search
 * and file_test, asking the Host for each candidate's kind. The State given to resolve records
 * what was read and tried, and error_message builds the failure text from it.
 */
#include "search_rules.h"

#include <cctype>
#include <cstdio>

namespace ozrsearch {

const Rules kLinuxRules{".so", ":", "LD_LIBRARY_PATH", "topdir", '/', false};
const Rules kWindowsRules{".dll", ";", "PATH", "short_topdir", '\\', true};

namespace {

bool begins_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

Text env_text(const Host& host, const char* name) {
    const char* v = host.env(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::size_t length_of(const Text& t) { return t ? t->size() : 0; }

}  // namespace

bool has_extension(const std::string& name, const Rules& rules) {
    const std::size_t dot = name.rfind('.');
    // No dot, or only a leading one, means no extension; ".so" alone counts as lacking it.
    if (dot == std::string::npos || dot == 0) return false;
    // A doubled dot, as in "foo..so", is not taken as an extension either; "libfoo.so" has one.
    if (name[dot - 1] == '.') return false;
    return name.compare(dot, std::string::npos, rules.extension) == 0;
}

bool gets_prefix(const std::string& name, const Rules& rules) {
    // A name with a folder part is never prefixed, nor one already starting with "lib"; "foo"
    // becomes "libfoo".
    if (name.find('/') != std::string::npos) return false;
    if (rules.windows && name.find('\\') != std::string::npos) return false;
    return !begins_with(name, "lib");
}

bool is_path(const std::string& name, const Rules& rules) {
    if (name.empty()) return false;
    const unsigned char c = static_cast<unsigned char>(name[0]);
    // Any other first character, such as '/' or '~', makes the name a path; "foo.so" and "_x" are
    // names.
    if (!std::isalpha(c) && !std::isdigit(c) && c != '.' && c != '_') return true;
    if (name.size() >= 2 && begins_with(name, "./")) return true;
    if (name.size() >= 3 && begins_with(name, "../")) return true;
    if (rules.windows) {
        // On Windows a drive form such as "C:/" or "C:\" anywhere in the name also makes it a
        // path.
        if (name.find(":/") != std::string::npos || name.find(":\\") != std::string::npos)
            return true;
        if (begins_with(name, ".\\")) return true;
        if (name.size() >= 3 && begins_with(name, "..\\")) return true;
    }
    return false;
}

std::string ReplacePath(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::size_t p = text.find(from, 0);
    while (p != std::string::npos) {
        text.replace(p, from.size(), to);
        p = text.find(from, p + to.size());
    }
    return text;
}

std::string join_lists(const Text& list, const Text& lib_path, const Text& old_path,
                       const Rules& rules) {
    const std::string given = list.value_or("");
    const std::string libs = lib_path.value_or("");
    const std::string old = old_path.value_or("");
    const std::string sep = rules.list_separator;
    // When the library path or the old path is shorter than two characters, nothing is moved: the
    // result is `list`, the separator, then the library path.
    if (libs.size() < 2 || old.size() < 2) return given + sep + libs;
    // E.g. list "/p", library path "/a:/o" and old path "/o" give "/a:" + ":/p:/o", i.e.
    // "/a::/p:/o"; split_list drops the empty item.
    return ReplacePath(libs, old, "") + sep + given + sep + old;
}

std::vector<std::string> split_list(const std::string& list, const Rules& rules) {
    std::vector<std::string> items;
    const std::string sep = rules.list_separator;
    std::size_t start = 0;
    // `<=` lets a last item end exactly at the list's end; e.g. "a::b" gives "a" and "b", and ""
    // gives nothing.
    while (start <= list.size()) {
        std::size_t end = list.find(sep, start);
        if (end == std::string::npos) end = list.size();
        if (end > start) items.push_back(list.substr(start, end - start));
        start = end + sep.size();
    }
    return items;
}

bool is_candidate(FileKind kind) { return kind == FileKind::Regular; }

Text file_test(const std::string& path, const State& state, const Host& host) {
    // The completed name is tried before the name as given: "d/foo.so" before "d/foo".
    if (state.extension) {
        std::string with = path + *state.extension;
        if (is_candidate(host.file_kind(with))) return with;
    }
    if (is_candidate(host.file_kind(path))) return path;
    return std::nullopt;
}

Text directory_search(const std::string& dir, const std::string& name, const State& state,
                      const Rules& rules, const Host& host) {
    const std::string base = dir + rules.dir_separator;
    if (Text hit = file_test(base + name, state, host)) return hit;
    // POSIX: the prefixed name is tried second, "d/libfoo" after "d/foo", each with and without
    // the extension.
    if (!rules.windows) {
        if (state.prefix) return file_test(base + *state.prefix + name, state, host);
    } else if (!state.prefix && name.size() > 3) {
        return file_test(base + name.substr(3), state, host);
    }
    return std::nullopt;
}

Text list_search(const std::string& list, const std::string& name, const State& state,
                 const Rules& rules, const Host& host) {
    for (const std::string& dir : split_list(list, rules))
        if (Text hit = directory_search(dir, name, state, rules, host)) return hit;
    return std::nullopt;
}

Text resolve(const std::string& name, State& state, const Text& user_search_path,
             const Rules& rules, const Host& host) {
    if (name.empty()) return std::nullopt;

    // Name completion.
    state.extension = has_extension(name, rules) ? Text() : Text(rules.extension);
    state.prefix = gets_prefix(name, rules) ? Text("lib") : Text();

    // A path is tested by itself, with completion; no list is searched.
    if (is_path(name, rules)) return file_test(name, state, host);

    // The plug-in directory list, joined with the library path list when both are set.
    state.plugin_dirs = env_text(host, "OZR_USER_PLUGIN_DIR");
    state.lib_path = env_text(host, rules.lib_path_var);
    const Text old_path = env_text(host, "OZR_OLD_PATH");
    // Set when the library path list was already searched together with the plug-in directories,
    // so it is not searched a second time below.
    bool lib_path_used = false;
    Text found;
    if (state.plugin_dirs) {
        std::string list = *state.plugin_dirs;
        if (state.lib_path) {
            list = join_lists(state.plugin_dirs, state.lib_path, old_path, rules);
            lib_path_used = true;
        }
        found = list_search(list, name, state, rules, host);
    }

    // The user search path, or the library path list not searched yet.
    state.user_path = user_search_path;
    Text list;
    // Without a user path, the library path list is searched alone unless it was already used;
    // with one, the two are joined the same way as the plug-in list.
    if (!state.user_path) {
        if (state.lib_path && !lib_path_used) list = state.lib_path;
    } else if (state.lib_path && !lib_path_used) {
        list = join_lists(state.user_path, state.lib_path, old_path, rules);
    } else {
        list = state.user_path;
    }
    if (!found && list) found = list_search(*list, name, state, rules, host);

    // The platform directory of the installation.
    if (!found) {
        const char* cpu = host.env("OZR_CPU");
        const char* top = host.env(rules.topdir_var);
        // Windows puts a backslash between the two values, POSIX joins them directly; e.g. topdir
        // "/k/" and OZR_CPU "lx" give "/k/lx".
        if (cpu && top) {
            std::string dir = top;
            if (rules.windows) dir += '\\';
            state.platform_dir = dir + cpu;
        }
        if (state.platform_dir)
            found = directory_search(*state.platform_dir, name, state, rules, host);
    }

    // The current directory.
    if (!found) {
        // Recorded only when the search reaches this step, so only then does the error text name
        // the current directory.
        state.current_dir = std::string(".") + rules.dir_separator;
        found = directory_search(*state.current_dir, name, state, rules, host);
    }
    return found;
}

std::string error_message(const std::string& name, const State& state, const Rules& rules) {
    const Text* dirs[] = {&state.plugin_dirs, &state.user_path, &state.lib_path,
                          &state.platform_dir, &state.current_dir};
    // The sum starts at 5, so `sum >= 6` holds exactly when some recorded directory text is
    // non-empty.
    std::size_t sum = 5;
    for (const Text* d : dirs) sum += length_of(*d);
    std::string dir_part;
    if (sum >= 6) {
        dir_part = " They were not located in the path list";
        for (const Text* d : dirs)
            if (*d) dir_part += rules.list_separator + **d;
    }
    std::string names = name;
    // E.g. "foo" with both completions lists "foo, libfoo, foo.so, libfoo.so".
    if (state.prefix) names += ", " + *state.prefix + name;
    if (state.extension) names += ", " + name + *state.extension;
    if (state.prefix && state.extension)
        names += ", " + *state.prefix + name + *state.extension;
    return "The user library \"" + name + "\" could not be located. These name(s) were searched for: " +
           names + "." + dir_part;
}

std::string key_of(const std::string& name) {
    const std::size_t p = name.find_last_of("/\\");
    // E.g. "a/b\c.so" gives "c.so"; a name with neither separator is its own key.
    return p == std::string::npos ? name : name.substr(p + 1);
}

std::string hook_stem(const std::string& path) {
    std::size_t end = path.rfind('.');
    if (end == std::string::npos) end = path.size();
    std::size_t start = 0;
    if (end > 0) {
        const std::size_t sep = path.find_last_of("/\\", end - 1);
        if (sep != std::string::npos) start = sep + 1;
    }
    // A "lib" prefix is dropped only when more follows it: "/x/libfoo.so" gives "foo", while
    // "lib.so" stays "lib".
    if (end - start > 3 && path.compare(start, 3, "lib") == 0) start += 3;
    return path.substr(start, end - start);
}

// Each pair of backslashes becomes one '/'; single backslashes stay.
std::string windows_display_path(const std::string& path) { return ReplacePath(path, "\\\\", "/"); }

std::string windows_error_text(const std::string& path, unsigned long code,
                               const char* system_text, std::size_t limit) {
    const std::string display = windows_display_path(path);
    char code_text[64];
    std::snprintf(code_text, sizeof code_text, "Windows reported a System Error Code %lu (0x%X)",
                  code, static_cast<unsigned>(code));
    std::string out;
    if (!system_text) {
        out = "Dynamic library " + display + " error.\n" + code_text;
    } else {
        std::string text = system_text;
        if (text.size() > 1024) text.resize(1024);
        std::size_t marker = std::string::npos;
        if (!text.empty()) {
            marker = text.find("%1");
            for (std::size_t i = 0; i < text.size(); ++i)
                if (text[i] == '%' && i != marker) text[i] = ' ';
        }
        // With a "%1", the display path takes its place and the code text follows the message;
        // without one, the message comes after a "Dynamic library <path> error." line.
        if (marker != std::string::npos)
            out = text.substr(0, marker) + display + text.substr(marker + 2) + code_text + ".";
        else
            out = "Dynamic library " + display + " error.\n" + text + code_text + ".";
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace ozrsearch
