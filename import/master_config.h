// Reader of the FMI master config file (binary, little-endian, 8-byte
// slots; see the fixture writer in the tests for the layout).
#pragma once

#include <string>

namespace olvane {

// Reads the file in order, storing each field as soon as it is read: step,
// name (at most 200 characters and a NUL; 201 bytes), path, visibility,
// kind choice ("ME"/"CS", 3 bytes), and the extrapolation order for version
// 202 only. 0 on success; 1 with the reason in last_error_message.
int read_master_config(const char* file_name, double* step, char* name, std::string* path, int* visibility,
                       char* kind_choice, int* order);

// Whether the instance name, which becomes the FMU's folder below fmu/, is
// one plain folder name that the system keeps; false with the text that
// names it and says why.
bool instance_name_accepted(const char* name, std::string& refusal);

// The file's name: the plug-in's own file name and the suffix; false when the
// plug-in's name cannot be found.
bool master_config_file_name(std::string& out);

}  // namespace olvane
