#include "kovra_launcher.h"

#include "launcher_process.h"

std::string LauncherPath(const std::string& installationDirectory) {
    return installationDirectory + "\\common\\ozr.bat";
}

std::vector<std::string> BatchArguments(const std::string& launcher, const char* product,
                                        const char* ruWord, const std::string& script) {
    return {launcher, product, ruWord, "b", script, "exit"};
}

bool LauncherAccepted(const std::string& launcher, std::string& refusal) {
    return launcherprocess::LauncherPathAccepted(launcher, refusal);
}

void ProvideHome() {}
