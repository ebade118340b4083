// The process environment of a direct-mode run, in which the plant library
// tarvex finds its installation: the rules as pure functions (direct_env.cpp,
// tested as tables), and the preparation itself behind the platform seam
// (direct_env_posix.cpp, direct_env_win32.cpp). What is set stays for the
// rest of the process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "start_command.h"

namespace directenv {

// The installation top folder in a start command: the text before
// "ozr -c controls ru-ss" (or "ru-us"), so it ends with "/" (POSIX); after
// the leading double quote up to "common\ozr.bat\" controls ru-ss" (or
// "ru-us"), ending with a backslash (Windows). Empty when neither is there.
std::string TopDirectory(plantstart::Style style, const std::string& command);

// PATH with the installation's folders in front of the old value (absent
// when PATH is unset); any length.
std::string PathValue(plantstart::Style style, const std::string& top, const char* platform,
                      const char* oldPath);

// PATH for a start: PathValue over the current value, which first loses the
// folders an earlier start of this process put in front (`earlier`, as
// PathValue formed them over no old value) while they still stand there. A
// value that already begins with this start's folders stays as it is. So a
// process that starts many runs keeps one copy of the folders in front.
std::string RunPath(plantstart::Style style, const std::string& top, const char* platform,
                    const char* currentPath, const std::string& earlier);

// This process's next start: RunPath over the current PATH and what the
// last start put in front. False when PATH stays as it is.
bool NextPath(plantstart::Style style, const std::string& top, const char* platform,
              std::string& value);

// The launcher line's value of QEL_KOVRA_NAME: the text between its first
// and last double quote. False when the line does not name the variable or
// holds no such pair.
bool LauncherNameValue(const std::string& line, std::string& value);

// The Windows name file's first line without its line end; false when
// nothing is left.
bool NameFileValue(const std::string& line, std::string& value);

// The product solver library of a user executable named after a product:
// the variables to set, in order. `exists` tells whether a file is there.
struct Assignment {
    std::string name, value;
};
std::vector<Assignment> ProductLibrary(plantstart::Style style, const std::string& command,
                                       const std::string& top, const std::string& home,
                                       const char* platform,
                                       const std::function<const char*(const char*)>& variable,
                                       const std::function<bool(const std::string&)>& exists);

// Prepares the environment for the run of `command`. Failures to write the
// linker configuration are reported (ERROR_MSG_CTRL, trace) and the start
// goes on.
void Prepare(const std::string& command);

}  // namespace directenv
