// The Windows build has no SimWB scheduler: the thread runs without hooks.
#include "simwb_hooks.h"

void SimWbHooks::Open(const char*) {}
void SimWbHooks::StartOfRun() {}
void SimWbHooks::EndOfRun() {}
void SimWbHooks::Close() {}
