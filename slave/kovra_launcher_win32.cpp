#include "kovra_launcher.h"

std::string LauncherPath(const std::string& installationDirectory) {
    return installationDirectory + "\\common\\ozr.bat";
}

std::vector<std::string> BatchArguments(const std::string& launcher, const char* product,
                                        const char* ruWord, const std::string& script) {
    return {launcher, product, ruWord, "b", script, "exit"};
}

void ProvideHome() {}
