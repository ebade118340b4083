/*
 * Derives the environment of a product's solver run from the launching command and the current
 * environment. The installation folder comes from the command, and PATH gets the installation's
 * folders first. A static in NextPath keeps the previous call's folders so that a later call
 * replaces them instead of stacking them. ProductLibrary picks the solver library from the
 * executable named after "ru-us ".
 */
#include "direct_env.h"

#include <cstdlib>

namespace directenv {

namespace {

using plantstart::Style;

// The trailing space is part of the match, and sizeof minus one skips the word's six characters.
constexpr char kUserWord[] = "ru-us ";

struct Product {
    const char* prefix;      // the user executable's first characters
    const char* name;        // OZR_PRODUCT_NAME
    const char* site;        // the site folder's variable
    const char* privateDir;  // the private folder's variable (POSIX)
    const char* folder;      // the product's folder in the installation
    const char* library;     // POSIX file name
    const char* dll;         // Windows file name
};

// Entries are searched in order, and the first one whose prefix starts the executable name wins.
constexpr Product kProducts[] = {
    {"brenn_solver", "brenn", "OZR_BRENN_SITE", "OZR_BRENN_PRIVATE_DIR", "brenn",
     "libbrenn_solver.so", "brenn_solver.dll"},
    {"gyrel_solver", "gyrel", "OZR_GYREL_SITE", "OZR_GYRL_PRIVATE_DIR", "gyrel",
     "libgyrel_solver.so", "gyrel_solver.dll"},
};

std::string value(const std::function<const char*(const char*)>& variable, const char* name) {
    const char* v = variable(name);
    return v ? v : "";
}

}  // namespace

std::string TopDirectory(Style style, const std::string& command) {
    if (style == Style::Posix) {
        // Everything before the marker is the top folder; e.g. "/k/ozr -c controls ru-us x" gives
        // "/k/". The result is empty when neither marker appears.
        for (const char* marker : {"ozr -c controls ru-ss", "ozr -c controls ru-us"}) {
            const std::size_t at = command.find(marker);
            if (at != std::string::npos) return command.substr(0, at);
        }
        return std::string();
    }
    // A quoted command skips its opening quote, so `"C:\k\common\ozr.bat" controls ru-ss` gives
    // `C:\k\`.
    const std::size_t start = !command.empty() && command[0] == '"' ? 1 : 0;
    for (const char* marker :
         {"common\\ozr.bat\" controls ru-ss", "common\\ozr.bat\" controls ru-us"}) {
        const std::size_t at = command.find(marker, start);
        if (at != std::string::npos) return command.substr(start, at - start);
    }
    return std::string();
}

std::string PathValue(Style style, const std::string& top, const char* platform,
                      const char* oldPath) {
    const std::string p = platform;
    // The Windows form always ends with ";", even with no old value; `top` is joined without any
    // separator.
    if (style == Style::Windows)
        return top + p + ";" + top + "richclient/Vutr_Kernel/WIN8664/lib;" +
               (oldPath ? oldPath : "");
    std::string v = top + p + ":" + top + "richclient/Vutr_Kernel/LX8664/lib";
    if (oldPath) v += std::string(":") + oldPath;
    return v;
}

namespace {

// Whether `path` begins with the folders `head` (PathValue over no old
// value), followed by the separator or, on POSIX, nothing.
bool BeginsWith(Style style, const std::string& path, const std::string& head,
                std::string* rest) {
    if (head.empty() || path.compare(0, head.size(), head) != 0) return false;
    if (style == Style::Windows) {
        // The Windows form always ends with its separator.
        if (rest) *rest = path.substr(head.size());
        return true;
    }
    // POSIX: the head matches only when the path ends there or a ':' follows, so a head ending in
    // "lib" does not match "lib64:...".
    if (path.size() == head.size()) {
        if (rest) rest->clear();
        return true;
    }
    if (path[head.size()] != ':') return false;
    if (rest) *rest = path.substr(head.size() + 1);
    return true;
}

}  // namespace

std::string RunPath(Style style, const std::string& top, const char* platform,
                    const char* currentPath, const std::string& earlier) {
    if (!currentPath) return PathValue(style, top, platform, nullptr);
    const std::string current = currentPath;
    const std::string head = PathValue(style, top, platform, nullptr);
    // PATH already led by these folders stays unchanged, so repeated starts do not add them again.
    if (BeginsWith(style, current, head, nullptr)) return current;
    std::string rest;
    // When PATH is led by the previous call's folders (another top or platform), those folders are
    // replaced by the current ones and the rest is kept.
    if (BeginsWith(style, current, earlier, &rest)) {
        // POSIX: an earlier start over an unset PATH left only its folders.
        if (style == Style::Posix && rest.empty() && current.size() == earlier.size())
            return head;
        return PathValue(style, top, platform, rest.c_str());
    }
    // Otherwise the current folders go before the whole current PATH.
    return PathValue(style, top, platform, currentPath);
}

bool NextPath(Style style, const std::string& top, const char* platform, std::string& value) {
    // Holds the head of the previous call for the whole process. It is empty before the first
    // call, and BeginsWith never matches an empty head.
    static std::string earlier;
    const char* current = std::getenv("PATH");
    value = RunPath(style, top, platform, current, earlier);
    earlier = PathValue(style, top, platform, nullptr);
    // True when PATH needs setting: it is unset, or `value` differs from it.
    return !current || value != current;
}

bool LauncherNameValue(const std::string& line, std::string& v) {
    if (line.find("QEL_KOVRA_NAME") == std::string::npos) return false;
    const std::size_t first = line.find('"');
    const std::size_t last = line.rfind('"');
    // Two distinct quotes are needed; e.g. set QEL_KOVRA_NAME="abc" gives abc.
    if (first == std::string::npos || last <= first) return false;
    v = line.substr(first + 1, last - first - 1);
    return true;
}

bool NameFileValue(const std::string& line, std::string& v) {
    std::size_t end = line.size();
    // One "\n" and then one "\r" are dropped, so "name\r\n" gives "name"; the result is false when
    // nothing remains.
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    v = line.substr(0, end);
    return !v.empty();
}

std::vector<Assignment> ProductLibrary(Style style, const std::string& command,
                                       const std::string& top, const std::string& home,
                                       const char* platform,
                                       const std::function<const char*(const char*)>& variable,
                                       const std::function<bool(const std::string&)>& exists) {
    std::vector<Assignment> out;
    const std::size_t at = command.find(kUserWord);
    if (at == std::string::npos) return out;
    const std::string exe = command.substr(at + sizeof kUserWord - 1);
    const std::string plat = platform;
    const bool windows = style == Style::Windows;
    const char sep = windows ? '\\' : '/';
    for (const Product& p : kProducts) {
        if (exe.compare(0, std::string(p.prefix).size(), p.prefix) != 0) continue;
        const std::string file = windows ? p.dll : p.library;
        const std::string site = value(variable, p.site);
        std::string privateLib;
        // The private folder's variable is read only on POSIX; otherwise, or when it is unset, the
        // library is looked for under <home>/<folder>_private/<platform>.
        if (!windows && variable(p.privateDir))
            privateLib = value(variable, p.privateDir) + "/" + plat + "/" + file;
        else
            privateLib = home + sep + p.folder + "_private" + sep + plat + sep + file;
        const std::string siteLib = site + sep + plat + sep + file;
        const std::string installed =
            windows ? top + plat + "\\" + file : top + p.folder + "/" + plat + "/" + file;
        const std::string productFolder = top + p.folder + (windows ? "" : "/");
        // The private library is preferred, then the site library; the installed one is used when
        // neither exists.
        std::string chosen = installed;
        if (exists(privateLib))
            chosen = privateLib;
        else if (exists(siteLib))
            chosen = siteLib;
        out.push_back({"OZR_PRODUCT_NAME", p.name});
        // The same two folder variables are set for every product.
        out.push_back({"OZR_BRENN", productFolder});
        out.push_back({"OZR_BRENN_SRC", productFolder});
        out.push_back({"OZR_SOLVER_USER_LIB", chosen});
        return out;
    }
    // Checked only when no product prefix matched; it sets no folder variables.
    if (exe.compare(0, 11, "murlosolver") == 0) {
        out.push_back({"OZR_PRODUCT_NAME", "dulm"});
        out.push_back({"OZR_SOLVER_USER_LIB", windows
                                                  ? top + plat + "\\dulmsolver.dll"
                                                  : top + "murlo/" + plat + "/libdulmsolver.so"});
    }
    return out;
}

}  // namespace directenv
