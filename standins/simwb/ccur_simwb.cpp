// Stand-in for Concurrent's SimWB run-time library: the four scheduling
// functions that the slave's background thread calls. Each appends one line
// with its arguments to the file named by SIMWB_STANDIN_LOG. Built once more
// without ccurSched_getStartOfCycle (SIMWB_STANDIN_WITHOUT_CYCLE) for the
// case of a library that lacks one of them.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int g_handle;  // its address is the registered handle
[[maybe_unused]] long long g_cycle = 1000;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Log(const char* format, ...) {
    const char* path = std::getenv("SIMWB_STANDIN_LOG");
    if (!path) return;
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

const char* HandleText(void* handle) { return handle == &g_handle ? "registered" : "other"; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* ccurSched_syncThreadNew(const char* name, int a, int b) {
    Log("syncThreadNew %s %d %d", name ? name : "(null)", a, b);
    return &g_handle;
}

__attribute__((visibility("default"))) int ccurSched_syncThreadStartOfRun(void* handle, long long startOfCycle) {
    Log("syncThreadStartOfRun %s %lld", HandleText(handle), startOfCycle);
    return 0;
}

__attribute__((visibility("default"))) int ccurSched_syncThreadEndOfRun(void* handle) {
    Log("syncThreadEndOfRun %s", HandleText(handle));
    return 0;
}

#ifndef SIMWB_STANDIN_WITHOUT_CYCLE
__attribute__((visibility("default"))) long long ccurSched_getStartOfCycle(void) {
    ++g_cycle;
    Log("getStartOfCycle %lld", g_cycle);
    return g_cycle;
}
#endif

}  // extern "C"
