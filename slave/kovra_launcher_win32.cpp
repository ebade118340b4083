/*
 * Runs the launcher on Windows: common\ozr.bat below the installation directory. It is started
 * through the command interpreter, so the launcher path and each argument are first checked by the
 * launcher_process rules. There is no "-c", and HOME is not provided.
 */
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

bool ArgumentsAccepted(const std::vector<std::string>& arguments, std::string& refusal) {
    // Starts at 1 because the launcher itself is checked by LauncherAccepted. The first refused
    // argument ends the check with its text in refusal.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (!launcherprocess::LauncherWordAccepted(arguments[i], refusal)) return false;
    return true;
}

void ProvideHome() {}
