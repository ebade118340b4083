// Stand-in for the solver link inside trusk until the plant link is built in:
// every call fails, and KEI_Exception says why.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kei_interface.h"

namespace {

std::mutex g_lock;
int g_ok = 1;
char g_text[1024] = {0};

void Fail(const char* function) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_ok = 0;
    std::snprintf(g_text, sizeof g_text, "%s: plant link not available", function);
}

}  // namespace

extern "C" {

void KEI_Initialize(const char*, const char*, const char*, const char*, int, char**, int*, int,
                    char**, int*, int*, int, int, int, int, int, char**, int, const char*,
                    const char*, int, int, int, int, int, int, int) {
    Fail("KEI_Initialize");
}
void KEI_InitializeConditions(double, double*, int*, int) { Fail("KEI_InitializeConditions"); }
void KEI_Outputs(double, double*, double*, double*, int*, int, int) { Fail("KEI_Outputs"); }
void KEI_Update(void) { Fail("KEI_Update"); }
void KEI_EnableInitialWarmupAnalysis(int) { Fail("KEI_EnableInitialWarmupAnalysis"); }
void KEI_SetSimWBPath(const char*) {}
void KEI_Terminate(void) { Fail("KEI_Terminate"); }
int KEI_Exception(char* text) {
    std::lock_guard<std::mutex> lock(g_lock);
    std::memcpy(text, g_text, sizeof g_text);
    return g_ok ? 0 : 1;
}

}  // extern "C"
