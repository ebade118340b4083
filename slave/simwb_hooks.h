// The background thread's optional tie to the SimWB scheduler (Linux): with
// KOVRA_FMU_SHOW_BACKGROUND_THREAD set and all four scheduling functions in
// the run-time library at Path, the thread registers itself and marks the
// start and end of each plant evaluation. Anything missing: no calls at all.
#pragma once

class SimWbHooks {
public:
    // Opens the library when asked for; silent on every failure.
    void Open(const char* path);
    void StartOfRun();
    void EndOfRun();
    void Close();

private:
    void* library_ = nullptr;
    void* handle_ = nullptr;
    bool registered_ = false;
    void* startOfRun_ = nullptr;
    void* endOfRun_ = nullptr;
    void* startOfCycle_ = nullptr;
};
