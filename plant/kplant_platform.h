// What the plant client does differently on Linux and Windows.
#pragma once

class ozrDynamicLibrary;

namespace kplant::platform {

// Sets ERROR_MSG_CTRL to `text`, replacing any earlier value.
void setErrorText(const char* text);
// End of a direct run: removes the linker configuration file that the start
// wrote and refreshes the linker cache when it was there (Linux only).
void removeLinkerConfig();
// The start of a direct run wrote `line` into the linker configuration
// file: should the process end without the run's end (a master that calls
// exit() after some steps), the file goes then, as the end would remove it,
// as long as it still holds that line and this process wrote it (Linux
// only; a killed process cannot be covered).
void noteLinkerConfigWritten(const char* line);
// Runs /sbin/ldconfig by its full path and waits for it (Linux only): the
// run's PATH starts with installation folders.
void refreshLinkerCache();
// This library is being unloaded: releases the plant library it loaded for
// direct runs, which nothing refers to any more (Linux; Windows must not
// free a library while one is being detached, and keeps it).
void releasePlantLibrary(ozrDynamicLibrary*& lib);

}  // namespace kplant::platform
