// What the plant client does differently on Linux and Windows.
#pragma once

class ozrDynamicLibrary;

namespace kplant::platform {

// Sets ERROR_MSG_CTRL to `text`, replacing any earlier value.
void setErrorText(const char* text);
// End of a direct run: removes the linker configuration file when this
// process's start wrote it and it still holds what was written (not a file
// another process's start has written since), and refreshes the linker
// cache when it went (Linux only).
void removeLinkerConfig();
// The start of a direct run wrote `line` into the linker configuration
// file: should the process end without the run's end (a master that calls
// exit() after some steps), the file goes then under the same rule as at
// the run's end (Linux only; a killed process cannot be covered).
void noteLinkerConfigWritten(const char* line);
// Runs /sbin/ldconfig by its full path and waits for it (Linux only): the
// run's PATH starts with installation folders.
void refreshLinkerCache();
// This library is being unloaded: releases the plant library it loaded for
// direct runs, which nothing refers to any more (Linux; Windows must not
// free a library while one is being detached, and keeps it).
void releasePlantLibrary(ozrDynamicLibrary*& lib);

}  // namespace kplant::platform
