/*
 * Opens the scheduler library with dlopen only when the environment variable is set and a path is
 * given, then looks up four entry points with dlsym. The thread is registered only when all four
 * are found. StartOfRun and EndOfRun do nothing until Open has registered it. Close unloads the
 * library and clears the registration, so later calls are no-ops.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "simwb_hooks.h"

namespace {
using ThreadNewFn = void* (*)(const char* name, int, int);
using StartOfRunFn = int (*)(void* handle, long long startOfCycle);
using EndOfRunFn = int (*)(void* handle);
using StartOfCycleFn = long long (*)();
}  // namespace

void SimWbHooks::Open(const char* path) {
    if (!std::getenv("KOVRA_FMU_SHOW_BACKGROUND_THREAD") || !path || !path[0]) return;
    library_ = dlopen(path, RTLD_LAZY);
    if (!library_) return;
    void* threadNew = dlsym(library_, "ccurSched_syncThreadNew");
    startOfRun_ = dlsym(library_, "ccurSched_syncThreadStartOfRun");
    endOfRun_ = dlsym(library_, "ccurSched_syncThreadEndOfRun");
    startOfCycle_ = dlsym(library_, "ccurSched_getStartOfCycle");
    // If any symbol is missing, the library stays open with registered_ false, and Close still
    // unloads it.
    if (!threadNew || !startOfRun_ || !endOfRun_ || !startOfCycle_) return;
    handle_ = reinterpret_cast<ThreadNewFn>(threadNew)("KovraBackgroundThread", 0, 0);
    registered_ = true;
}

void SimWbHooks::StartOfRun() {
    if (!registered_) return;
    // The cycle start is fetched again on every call and passed along with the handle that
    // registration returned.
    long long cycle = reinterpret_cast<StartOfCycleFn>(startOfCycle_)();
    reinterpret_cast<StartOfRunFn>(startOfRun_)(handle_, cycle);
}

void SimWbHooks::EndOfRun() {
    if (registered_) reinterpret_cast<EndOfRunFn>(endOfRun_)(handle_);
}

void SimWbHooks::Close() {
    if (library_) dlclose(library_);
    library_ = nullptr;
    registered_ = false;
}
