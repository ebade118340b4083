// What exit-initialization does differently on Linux and Windows: the
// exported installation directory and its launcher, environment writes, the
// alias command's output stream, the working directory and the SimWB step.
#pragma once

#include <cstdio>
#include <string>

// The installation directory the model was exported with.
const char* ExportedInstallationDirectory();

// What must exist in a usable installation directory: "/ozr" (Linux),
// "\common\ozr.bat" (Windows) after it.
std::string InstallationLauncher(const std::string& directory);

// Puts name=value into the environment (replacing a value); false on failure.
bool SetEnvironmentText(const char* name, const std::string& value);

// KOVRA_PATH_FOR_FMU; false when it is absent. `value` names the folder for
// the slave's narrow functions (Windows: the ANSI form of the wide value, or
// the short name where the code page cannot spell it), `shown` is the value
// as read, for the reports (Windows: UTF-8).
bool InstallationVariable(std::string& value, std::string& shown);

// The alias command run through the shell, its standard output to read.
std::FILE* StartAliasCommand(const char* command);
void EndAliasCommand(std::FILE* output);

// The working directory, whole, in the form ReturnToDirectory takes
// (Windows: the UTF-8 form of its wide name, so that a folder the ANSI code
// page cannot spell is kept); false when it cannot be read.
bool CurrentDirectory(std::string& directory);
// Enters a directory named by the slave's narrow texts (the resource
// directory).
bool EnterDirectory(const std::string& directory);
// Enters again a directory that CurrentDirectory gave; false, with the
// system's reason, when it cannot.
bool ReturnToDirectory(const std::string& directory, std::string& reason);

// Step C1: fills Path from the SimWB configuration file (Linux); nothing on
// Windows, where Path stays empty.
void FindSimWBPathOnThisPlatform();
