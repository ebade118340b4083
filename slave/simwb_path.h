// The path of the SimWB run-time library, from SimWB's configuration file.
#pragma once

#include <string>

// The configuration file FindSimWBPath reads ("/etc/ccursim.conf"); tests
// point it elsewhere.
void SetSimWBConfigFile(const std::string& file);
const std::string& SimWBConfigFile();

// Fills Path from the first line of the configuration file that contains
// "installdir=": the text after it without its line end, followed by
// "/lib/libccur_SimWBRT.so". No file, no such line, or a path longer than
// Path holds: Path keeps what it held.
void FindSimWBPath();
