// What the fault rows need of the platform: processes by pid, a loopback
// port nothing listens on, the stand-in daemon, the environment. The Windows
// file has no solver processes to look after: the export direction's runs
// there come with the Windows solver link.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace faults {

// Running (a zombie counts as ended).
bool processAlive(int pid);
void killProcess(int pid);
// A loopback port that nothing listens on.
int freeLoopbackPort();
// Starts the stand-in daemon on a free loopback port in the given folder,
// with KOVRA_STANDIN_DAEMON_FAULT set to `fault` (NULL: none); its port, 0
// when it did not start. `pid` is the daemon's.
int startDaemon(const std::filesystem::path& program, const std::filesystem::path& folder, const char* fault,
                int& pid);
// Ends and reaps a daemon from startDaemon.
void stopDaemon(int pid);
// Every variable of this process's environment.
std::map<std::string, std::string> environment();

}  // namespace faults
