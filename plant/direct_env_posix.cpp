/*
 * Prepares the POSIX environment for a direct-mode run. Prepare sets HOME, the platform and
 * top-folder variables, PATH, the message-file paths and the product library variables, and gets
 * every derived value from the pure rules in direct_env.cpp. Variables the caller already set for
 * HOME, OZR_KOVRA_NOMSGFILE and QEL_KOVRA_NAME are kept. Every other value is written with
 * overwrite. The linker configuration file is rewritten on each start.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "direct_env.h"
#include "kplant_platform.h"
#include "kplant_run.h"

extern char** environ;

namespace directenv {

namespace {

// Also the value of OZR_CPU; a top of "/opt/x/" puts the message files under
// "/opt/x/common/linux64/".
constexpr char kPlatform[] = "linux64";
// Opened with "w", so each start replaces the whole file with its one line.
constexpr char kLinkerConfig[] = "/etc/ld.so.conf.d/kovra-x86_64.conf";
constexpr char kLinkerOpen[] =
    "Could not open file for setting library search path. This message can be ignored if "
    "LD_LIBRARY_PATH is set.";
constexpr char kLinkerWrite[] =
    "Could not write to file for setting library search path. This message can be ignored if "
    "LD_LIBRARY_PATH is set.";

// Overwrite flag 1 replaces an existing value; setenv's result is not checked.
void set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

// The launcher script's QEL_KOVRA_NAME line.
void nameFromLauncher(const std::string& top) {
    std::ifstream launcher(top + "/ozr");
    std::string line;
    while (std::getline(launcher, line)) {
        // Only the first line naming the variable counts: the loop returns after it whether or not
        // a quoted value was found.
        if (line.find("QEL_KOVRA_NAME") == std::string::npos) continue;
        std::string name;
        if (LauncherNameValue(line, name)) set("QEL_KOVRA_NAME", name);
        return;
    }
}

void writeLinkerConfig(const std::string& top) {
    // A line end inside the folder would make two entries of one.
    if (top.find_first_of("\r\n") != std::string::npos) {
        kplant_ReportFailure(kLinkerWrite);
        return;
    }
    // Opened only after the line-end check, so a rejected folder leaves the old file as it was.
    std::FILE* f = std::fopen(kLinkerConfig, "w");
    if (!f) {
        kplant_ReportFailure(kLinkerOpen);
        return;
    }
    // With top "/opt/x/" the entry is "/opt/x//linux64", and POSIX reads the doubled slash as one.
    const std::string line = top + "/" + kPlatform + "\n";
    // fclose flushes buffered data, so a failed close counts as a failed write just like a short
    // fwrite.
    const bool whole = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    const bool closed = std::fclose(f) == 0;
    if (!whole || !closed) {
        kplant_ReportFailure(kLinkerWrite);
        return;
    }
    // The loader cache is refreshed only after the whole line and the close succeeded.
    kplant::platform::noteLinkerConfigWritten(line.c_str());
    kplant_RefreshLinkerCache();
}

}  // namespace

void Prepare(const std::string& command) {
    // HOME is defaulted first, so the string built below never comes from a null pointer.
    if (!std::getenv("HOME")) set("HOME", "/tmp");
    const std::string home = std::getenv("HOME");
    set("OZR_CPU", kPlatform);
    // Empty when the command has no launcher part; the message paths then become relative, such as
    // "common/linux64/messages.dac".
    const std::string top = TopDirectory(plantstart::Style::Posix, command);
    set("topdir", top);
    // Once in front, whatever earlier starts of the process did; they stay
    // after the run, as the plant library stays loaded.
    std::string path;
    if (NextPath(plantstart::Style::Posix, top, kPlatform, path)) set("PATH", path);
    set("OZR_USER_ENV", "1");
    set("OZR_KOVRA_TARVEX_APPLICATION", "1");
    const std::string messages = top + "common/" + kPlatform + "/";
    set("OZR_KOVRA_MSGS", messages + "messages.dac");
    set("OZR_KOVRA_HELP", messages + "helpmsgs.dac");
    set("OZR_PLENK_MESSAGES", messages + "plenk.msg");
    if (!std::getenv("OZR_KOVRA_NOMSGFILE")) set("OZR_KOVRA_NOMSGFILE", "false");
    if (!std::getenv("QEL_KOVRA_NAME")) nameFromLauncher(top);
    writeLinkerConfig(top);
    // The environment and file checks reach ProductLibrary as callbacks, which keeps the rule free
    // of side effects; the assignments are applied in the order returned.
    for (const Assignment& a : ProductLibrary(
             plantstart::Style::Posix, command, top, home, kPlatform,
             [](const char* n) { return static_cast<const char*>(std::getenv(n)); },
             [](const std::string& p) { return access(p.c_str(), F_OK) == 0; }))
        set(a.name, a.value);
}

}  // namespace directenv
