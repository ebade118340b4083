/*
 * Runs the launcher on POSIX: the "ozr" program directly below the installation directory, with
 * "-c" before the product. Nothing in its path or arguments is refused. When the environment lacks
 * HOME, it is set here and marked so that RestoreOwnEnvironment can later remove it.
 */
#include <cstdlib>

#include "kovra_launcher.h"
#include "slave_state.h"

std::string LauncherPath(const std::string& installationDirectory) {
    return installationDirectory + "/ozr";
}

std::vector<std::string> BatchArguments(const std::string& launcher, const char* product,
                                        const char* ruWord, const std::string& script) {
    return {launcher, "-c", product, ruWord, "b", script, "exit"};
}

void ProvideHome() {
    // A HOME that is set, even to an empty text, is left alone and not marked.
    if (std::getenv("HOME")) return;
    setenv("HOME", "/tmp", 1);
    // The mark tells RestoreOwnEnvironment that the slave, not the master, set HOME.
    g_setLocally.env_home_set_locally = 1;
}

bool LauncherAccepted(const std::string&, std::string&) { return true; }

bool ArgumentsAccepted(const std::vector<std::string>&, std::string&) { return true; }
