// How a Kovra installation's launcher runs a product in batch on this
// platform.
#pragma once

#include <string>
#include <vector>

// The launcher's place below the installation directory.
std::string LauncherPath(const std::string& installationDirectory);

// Arguments of the launcher (itself first) that run the product on a script:
// product, ru-word, "b", the script, "exit".
std::vector<std::string> BatchArguments(const std::string& launcher, const char* product,
                                        const char* ruWord, const std::string& script);

// Whether the launcher can be run as named; false with a text naming its
// folder and what the system would misread (Windows: '%' in its path, which
// the command interpreter reads as a variable; POSIX: always true).
bool LauncherAccepted(const std::string& launcher, std::string& refusal);

// Whether the launcher's arguments after itself can be passed as they are;
// false with a text naming the one the system would misread and the
// character (Windows: what the command interpreter reads as its own syntax,
// see launcher_process.h; POSIX: always true).
bool ArgumentsAccepted(const std::vector<std::string>& arguments, std::string& refusal);

// The products need a home directory: where the environment has none, HOME
// becomes "/tmp" and the slave notes that it set it (Linux only).
void ProvideHome();
