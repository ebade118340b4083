/*
 * Linux side of exit-initialization's platform calls: the exported Linux installation directory
 * and its ozr launcher, setenv for environment writes, popen to read the alias command's output,
 * getcwd and chdir to leave and re-enter the working directory, and the SimWB path lookup.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exit_init_platform.h"
#include "fmu2_modelInfo.h"
#include "simwb_path.h"

const char* ExportedInstallationDirectory() { return Data.exportDirLinux; }

std::string InstallationLauncher(const std::string& directory) { return directory + "/ozr"; }

bool SetEnvironmentText(const char* name, const std::string& value) {
    return setenv(name, value.c_str(), 1) == 0;
}

bool InstallationVariable(std::string& value, std::string& shown) {
    const char* v = std::getenv("KOVRA_PATH_FOR_FMU");
    if (!v) return false;
    // Linux has a single form of the text, so the value and the shown form are the same.
    value = shown = v;
    return true;
}

std::FILE* StartAliasCommand(const char* command) { return popen(command, "r"); }

void EndAliasCommand(std::FILE* output) { pclose(output); }

bool CurrentDirectory(std::string& directory) {
    // No fixed room: grow until the whole path fits.
    std::vector<char> buffer(1024);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            directory = buffer.data();
            return true;
        }
        // The buffer doubles from 1024 bytes only while getcwd reports ERANGE; any other error, or
        // a buffer past 16 MiB, gives up.
        if (errno != ERANGE || buffer.size() > (1u << 24)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool EnterDirectory(const std::string& directory) { return chdir(directory.c_str()) == 0; }

bool ReturnToDirectory(const std::string& directory, std::string& reason) {
    if (chdir(directory.c_str()) == 0) return true;
    // The reason is strerror's text for the errno left by chdir.
    reason = std::strerror(errno);
    return false;
}

void FindSimWBPathOnThisPlatform() { FindSimWBPath(); }
