/*
 * On Windows no process is ever reported running, no port is found and no daemon starts (port 0,
 * pid -1); only environment() reads the real _environ.
 */
#include <cstdlib>
#include <cstring>

#include "fault_processes.h"

namespace faults {

bool processAlive(int) { return false; }
void killProcess(int) {}
int freeLoopbackPort() { return 0; }
int startDaemon(const std::filesystem::path&, const std::filesystem::path&, const char*, int& pid) {
    pid = -1;
    return 0;
}
void stopDaemon(int) {}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> out;
    for (char** e = _environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Entries whose name would be empty, starting with '=', are skipped.
        if (eq && eq != *e) out[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    return out;
}

}  // namespace faults
