#include <direct.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "exit_init_platform.h"
#include "fmu2_modelInfo.h"

const char* ExportedInstallationDirectory() { return Data.exportDirWindows; }

std::string InstallationLauncher(const std::string& directory) {
    return directory + "\\common\\ozr.bat";
}

bool SetEnvironmentText(const char* name, const std::string& value) {
    std::string assignment = std::string(name) + "=" + value;
    return _putenv(assignment.c_str()) == 0;
}

std::FILE* StartAliasCommand(const char* command) { return _popen(command, "rt"); }

void EndAliasCommand(std::FILE* output) { _pclose(output); }

bool CurrentDirectory(std::string& directory) {
    std::vector<char> buffer(1024);
    for (;;) {
        if (_getcwd(buffer.data(), static_cast<int>(buffer.size()))) {
            directory = buffer.data();
            return true;
        }
        if (errno != ERANGE || buffer.size() > (1u << 24)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool EnterDirectory(const std::string& directory) { return _chdir(directory.c_str()) == 0; }

// No SimWB on Windows: Path stays empty.
void FindSimWBPathOnThisPlatform() {}
