/*
 * Implements the hand-over with Win32 auto-reset events. A SetEvent with no waiter stays signalled
 * until one wait takes it, and it releases only one waiter. The events themselves carry the state,
 * and g_handOver's flags are not touched. The background thread is started with _beginthreadex so
 * its handle can be waited on and closed.
 */
#include <windows.h>

#include <process.h>

#include <initializer_list>

#include "hand_over.h"
#include "slave_state.h"

namespace {

HANDLE g_start = nullptr;     // hStartStepEvent
HANDLE g_complete = nullptr;  // hEndStepEvent
HANDLE g_update = nullptr;    // hOutputUpdateEvent
HANDLE g_thread = nullptr;
void (*g_body)() = nullptr;

unsigned __stdcall Run(void*) {
    g_body();
    return 0;
}

// Resets the handle to NULL, so closing twice, or closing one never made, does nothing.
void Close(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

}  // namespace

const char* CreateHandOver() {
    // Auto-reset, not signalled, unnamed; in this order.
    for (HANDLE* h : {&g_start, &g_complete, &g_update}) {
        *h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // Destroys the events already made; the ones not yet made are still NULL and are skipped.
        if (!*h) {
            DestroyHandOver();
            return "Error creating event required when communication_scale is greater than 1";
        }
    }
    return nullptr;
}

void DestroyHandOver() {
    Close(g_start);
    Close(g_complete);
    Close(g_update);
}

void SignalStartStep() { SetEvent(g_start); }
void WaitStartStep() { WaitForSingleObject(g_start, INFINITE); }
void SignalOutputUpdate() { SetEvent(g_update); }
void WaitOutputUpdate() { WaitForSingleObject(g_update, INFINITE); }
void SignalStepComplete() { SetEvent(g_complete); }
void WaitStepComplete() { WaitForSingleObject(g_complete, INFINITE); }

bool StartBackgroundThread(void (*body)()) {
    // Run reads g_body, so it must be set before the thread starts.
    g_body = body;
    // _beginthreadex rather than _beginthread: its handle stays valid until
    // closed, so the stop can wait for the thread's end.
    uintptr_t h = _beginthreadex(nullptr, 0, Run, nullptr, 0, nullptr);
    if (h == 0) return false;
    g_thread = reinterpret_cast<HANDLE>(h);
    return true;
}

void JoinBackgroundThread() {
    // Without a started thread there is nothing to wait for.
    if (!g_thread) return;
    WaitForSingleObject(g_thread, INFINITE);
    Close(g_thread);
}
