// What the plant client does differently on Linux and Windows.
#pragma once

class ozrDynamicLibrary;

namespace kplant::platform {

// Sets ERROR_MSG_CTRL to `text`, replacing any earlier value.
void setErrorText(const char* text);
// End of a direct run: removes the linker configuration file that the start
// wrote and refreshes the linker cache when it was there (Linux only).
void removeLinkerConfig();
// Runs /sbin/ldconfig by its full path and waits for it (Linux only): the
// run's PATH starts with installation folders.
void refreshLinkerCache();
// This library is being unloaded: releases the plant library it loaded for
// direct runs, which nothing refers to any more (Linux; Windows must not
// free a library while one is being detached, and keeps it).
void releasePlantLibrary(ozrDynamicLibrary*& lib);

}  // namespace kplant::platform
