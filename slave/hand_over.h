// The hand-over between the step calls and the background solver thread, and
// the thread itself. Three signals, each a flag of its own (HandOverFlags)
// with its own lock: start an evaluation, publish its result, published (or
// leaving). No caller holds two of the locks at once. POSIX: mutexes and
// condition variables; Win32: auto-reset events.
#pragma once

// Creates the three signals. NULL on success, else the failure text.
const char* CreateHandOver();
void DestroyHandOver();

void SignalStartStep();
void WaitStartStep();       // and takes the signal
void SignalOutputUpdate();
void WaitOutputUpdate();
void SignalStepComplete();
void WaitStepComplete();

// Starts body on a joinable thread. POSIX: under a FIFO or round-robin caller
// the thread takes that policy one priority lower (not below 1); under any
// other policy the default. False when no thread could be created.
bool StartBackgroundThread(void (*body)());
// Waits until the thread has ended: no code of this library runs on it after.
void JoinBackgroundThread();
