/*
 * Prepares the Windows environment for a direct-mode run with the same rules as the POSIX side, on
 * backslash paths. The top folder is published under three names. OZR_KOVRA_KCF is removed, and
 * S_OZR_ONLINE_DIR is forwarded when present. The name comes from a name file rather than the
 * launcher script, and no linker configuration is written. Each value goes through
 * keiplat::setVariable and replaces any earlier one.
 */
#include <direct.h>
#include <io.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "direct_env.h"
#include "kei_platform.h"

namespace directenv {

namespace {

constexpr char kPlatform[] = "win64";

void set(const std::string& name, const std::string& value) {
    keiplat::setVariable(name.c_str(), value.c_str());
}

}  // namespace

void Prepare(const std::string& command) {
    std::string home;
    if (const char* h = std::getenv("HOME")) {
        home = h;
    } else {
        // When HOME is unset, the working folder stands in; if _getcwd fails, HOME is set to the
        // empty text.
        char cwd[4096];
        if (_getcwd(cwd, sizeof cwd)) home = cwd;
        set("HOME", home);
    }
    set("OZR_CPU", kPlatform);
    const std::string top = TopDirectory(plantstart::Style::Windows, command);
    set("TOPDIR", top);
    set("WINTOPDIR", top);
    set("SHORT_TOPDIR", top);
    // Once in front, whatever earlier starts of the process did; they stay
    // after the run, as the plant library stays loaded.
    std::string path;
    if (NextPath(plantstart::Style::Windows, top, kPlatform, path)) set("PATH", path);
    set("OZR_USER_ENV", "1");
    // An assignment with nothing after "=" removes the variable in _putenv.
    _putenv("OZR_KOVRA_KCF=");
    set("OZR_KOVRA_TARVEX_APPLICATION", "1");
    if (const char* online = std::getenv("S_OZR_ONLINE_DIR")) set("OZR_ONLINE_DIR", online);
    const std::string messages = top + "common\\" + kPlatform + "\\";
    set("OZR_KOVRA_MSGS", messages + "messages.dac");
    set("OZR_KOVRA_HELP", messages + "helpmsgs.dac");
    set("OZR_PLENK_MESSAGES", messages + "plenk.msg");
    if (!std::getenv("OZR_KOVRA_NOMSGFILE")) set("OZR_KOVRA_NOMSGFILE", "0");
    if (!std::getenv("QEL_KOVRA_NAME")) {
        // Top already ends in a backslash, so the path holds a doubled one; binary mode leaves any
        // "\r" for NameFileValue to strip.
        std::ifstream names(top + "\\common\\nameqel", std::ios::binary);
        std::string line, name;
        if (names && std::getline(names, line) && NameFileValue(line, name))
            set("QEL_KOVRA_NAME", name);
    }
    for (const Assignment& a : ProductLibrary(
             plantstart::Style::Windows, command, top, home, kPlatform,
             [](const char* n) { return static_cast<const char*>(std::getenv(n)); },
             [](const std::string& p) { return _access(p.c_str(), 0) == 0; }))
        set(a.name, a.value);
}

}  // namespace directenv
