/*
 * Keeps the configuration file's name in a function-local static and reads Path from that file.
 * SetSimWBConfigFile changes what the next FindSimWBPath opens.
 */
#include "simwb_path.h"

#include <cstdio>
#include <cstring>

#include "slave_state.h"
#include "text_lines.h"

namespace {

// Destroyed with the library: a master may unload it.
std::string& ConfigFile() {
    static std::string file = "/etc/ccursim.conf";
    return file;
}

}  // namespace

void SetSimWBConfigFile(const std::string& file) { ConfigFile() = file; }

const std::string& SimWBConfigFile() { return ConfigFile(); }

void FindSimWBPath() {
    std::FILE* file = std::fopen(ConfigFile().c_str(), "r");
    if (!file) return;
    static const char kKey[] = "installdir=";
    std::string line;
    while (ReadLine(file, line)) {
        std::size_t at = line.find(kKey);
        if (at == std::string::npos) continue;
        // sizeof kKey - 1 is the key's length without its null, so "installdir=/opt/x" yields
        // "/opt/x/lib/libccur_SimWBRT.so".
        std::string path = WithoutNewline(line.substr(at + sizeof kKey - 1)) + "/lib/libccur_SimWBRT.so";
        // The strict check leaves room for the terminating null, which memcpy copies with size() +
        // 1.
        if (path.size() < sizeof Path) std::memcpy(Path, path.c_str(), path.size() + 1);
        break;
    }
    std::fclose(file);
}
