/*
 * Implements the fake solver link that the slave tests drive through the extern "C" KEI_* entry
 * points. Each plant call builds a PlantCall, which records the call into one process-wide State
 * under its mutex and tracks how many plant calls overlap; the entry point then stores a pass or
 * fail result that KEI_Exception reports. While a failure is stored, KEI_Outputs and KEI_Update
 * return at once without being recorded, and a later successful result, KEI_Terminate or Reset
 * clears it. KEI_Outputs takes its port counts from the StartUp saved by KEI_Initialize, and tests
 * call Reset between cases.
 */
#include "fake_kei.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "kei_interface.h"

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#else
#include <direct.h>
#endif

namespace fakekei {

namespace {

// All fields are guarded by mutex; failAt is an absolute plant-call number compared with
// plantCalls, and mainThread is whichever thread made the first plant call since Reset.
struct State {
    std::mutex mutex;
    std::vector<Call> calls;
    StartUp startUp;
    int ok = 1;
    char error[1024] = {0};
    int delayMs = 0;
    int failAt = 0;  // 0: never
    int plantCalls = 0;
    std::thread::id mainThread;
    bool mainKnown = false;
};

// Heap allocated and never freed, so no destructor runs for it at exit.
State& state() {
    static State* s = new State;
    return *s;
}

// Kept outside State so that counting calls in flight needs no lock.
std::atomic<int> g_inFlight{0};
std::atomic<int> g_maxInFlight{0};

// Gives an empty string when getcwd fails, for example on a path longer than the 4096-byte buffer.
std::string CurrentDir() {
    char buf[4096];
#ifdef _WIN32
    if (!_getcwd(buf, sizeof buf)) return {};
#else
    if (!getcwd(buf, sizeof buf)) return {};
#endif
    return buf;
}

// One plant call: counts it in flight and records it; false when the fake
// fails it (the failure then stays).
class PlantCall {
public:
    explicit PlantCall(const char* name, double time = 0.0, const double* inputs = nullptr,
                       int numInputs = 0) {
        // Lock-free maximum: compare_exchange_weak reloads seen on failure, so with now = 2 and
        // seen = 1 the loop stores 2, and it stops as soon as seen is already at least now.
        int now = ++g_inFlight;
        int seen = g_maxInFlight.load();
        while (now > seen && !g_maxInFlight.compare_exchange_weak(seen, now)) {
        }
        Call call;
        call.name = name;
        call.time = time;
        if (inputs) call.inputs.assign(inputs, inputs + numInputs);
        call.cwd = CurrentDir();
#ifndef _WIN32
        // Outside Windows the caller's scheduling policy and priority are read; on Windows they
        // stay 0.
        sched_param p{};
        pthread_getschedparam(pthread_self(), &call.policy, &p);
        call.priority = p.sched_priority;
#endif
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.mainKnown) {
            s.mainThread = std::this_thread::get_id();
            s.mainKnown = true;
        }
        call.onMainThread = std::this_thread::get_id() == s.mainThread;
        s.calls.push_back(std::move(call));
        ++s.plantCalls;
        // Fails only on the exact count, so one call fails; with FailAtCall(2) after three plant
        // calls, failAt is 5 and the fifth call fails.
        failed_ = s.failAt != 0 && s.plantCalls == s.failAt;
    }
    // The decrement is in the destructor, so a call counts as in flight for its whole body,
    // including the KEI_Outputs delay.
    ~PlantCall() { --g_inFlight; }
    PlantCall(const PlantCall&) = delete;
    PlantCall& operator=(const PlantCall&) = delete;
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

bool Ok() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().ok != 0;
}

// The failure text is a fixed one, or the evaluation text with its time.
void SetResult(bool success, const char* text) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ok = success ? 1 : 0;
    if (!success) std::snprintf(s.error, sizeof s.error, "%s", text);
}

// %f prints the time with six decimals, e.g. 0.250000.
void SetOutputsFailure(double time) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ok = 0;
    std::snprintf(s.error, sizeof s.error, "KEI_Outputs: Kovra output evaluation failure at time %f", time);
}

// A null array gives an empty list and a null entry gives "(null)", so the count may differ from n
// only when texts is null.
std::vector<std::string> Texts(char** texts, int n) {
    std::vector<std::string> v;
    for (int i = 0; texts && i < n; ++i) v.push_back(texts[i] ? texts[i] : "(null)");
    return v;
}

}  // namespace

// With i = 1, t = 2 and inputs {1, 2}: a = 2, so 4 + 4 + 3 = 11.
double Output(int i, double t, const std::vector<double>& inputs) {
    double sum = 0.0;
    for (double u : inputs) sum += u;
    double a = i + 1;
    return a * t + 0.5 * a * t * t + sum;
}

// g_inFlight is left as is, since it counts calls still running.
void Reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.startUp = StartUp{};
    s.ok = 1;
    s.error[0] = '\0';
    s.delayMs = 0;
    s.failAt = 0;
    s.plantCalls = 0;
    s.mainKnown = false;
    g_maxInFlight = 0;
}

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().calls;
}

std::string Sequence() {
    std::string out;
    char buf[64];
    for (const Call& c : Calls()) {
        out += c.name;
        if (c.name == "KEI_Outputs") {
            std::snprintf(buf, sizeof buf, "@%g", c.time);
            out += buf;
        }
        if (!c.onMainThread) out += " (thread)";
        out += "\n";
    }
    return out;
}

int Count(const std::string& name) {
    int n = 0;
    for (const Call& c : Calls()) n += c.name == name;
    return n;
}

StartUp LastStartUp() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().startUp;
}

int MaxInFlight() { return g_maxInFlight.load(); }

void SetOutputsDelayMs(int ms) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().delayMs = ms;
}

// Counted from the plant calls made so far, not from Reset.
void FailAtCall(int n) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().failAt = state().plantCalls + n;
}

}  // namespace fakekei

using namespace fakekei;

extern "C" {

void KEI_Initialize(const char* installationDir, const char* userExecutable, const char* outputName,
                    const char* modelName, int numInputs, char** inputNames, int* inputIds,
                    int numOutputs, char** outputNames, int* outputIds, int* numStates,
                    int animation, int manualStart, int simulationMode, int staticAnalysis,
                    int numInitCommands, char** initCommands, int solverSelection,
                    const char* hostname, const char* workingDir, int communicationMode,
                    int inputInterpolationOrder, int inputExtrapolationOrder, int leadCosimulation,
                    int plantInputId, int plantOutputId, int zeroInitialInputs) {
    PlantCall call("KEI_Initialize");
    StartUp u;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    u.installationDir = text(installationDir);
    u.userExecutableNull = userExecutable == nullptr;
    u.userExecutable = text(userExecutable);
    u.outputName = text(outputName);
    u.modelName = text(modelName);
    u.numInputs = numInputs;
    u.inputNames = Texts(inputNames, numInputs);
    if (inputIds) u.inputIds.assign(inputIds, inputIds + numInputs);
    u.numOutputs = numOutputs;
    u.outputNames = Texts(outputNames, numOutputs);
    if (outputIds) u.outputIds.assign(outputIds, outputIds + numOutputs);
    // The fake reports a plant with no states.
    if (numStates) *numStates = 0;
    u.animation = animation;
    u.manualStart = manualStart;
    u.simulationMode = simulationMode;
    u.staticAnalysis = staticAnalysis;
    u.numInitCommands = numInitCommands;
    u.initCommands = Texts(initCommands, numInitCommands);
    u.solverSelection = solverSelection;
    u.hostname = text(hostname);
    u.workingDir = text(workingDir);
    u.communicationMode = communicationMode;
    u.inputInterpolationOrder = inputInterpolationOrder;
    u.inputExtrapolationOrder = inputExtrapolationOrder;
    u.leadCosimulation = leadCosimulation;
    u.plantInputId = plantInputId;
    u.plantOutputId = plantOutputId;
    u.zeroInitialInputs = zeroInitialInputs;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().startUp = u;
    }
    // The failure text is fixed; the call is recorded before the result is set.
    SetResult(!call.failed(), "  KEI_Initialize: Error in initialization.");
}

void KEI_InitializeConditions(double time, double*, int* numStates, int) {
    PlantCall call("KEI_InitializeConditions", time);
    if (numStates) *numStates = 0;
    SetResult(!call.failed(), "KEI_InitializeConditions: Kovra IC failure");
}

void KEI_Outputs(double time, double* outputs, double*, double* inputs, int*, int, int) {
    // Checked before PlantCall, so a skipped evaluation is neither recorded nor counted.
    if (!Ok()) return;  // nothing reaches the plant after a failure
    int numInputs, numOutputs, delay;
    {
        // The plant knows its port counts from the start-up.
        std::lock_guard<std::mutex> lock(state().mutex);
        // Before any KEI_Initialize both counts are 0, so no inputs are copied and no outputs
        // written.
        numInputs = state().startUp.numInputs;
        numOutputs = state().startUp.numOutputs;
        delay = state().delayMs;
    }
    PlantCall call("KEI_Outputs", time, inputs, numInputs);
    // Sleeping while still in flight lets a second, overlapping call raise MaxInFlight to 2.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // On failure the outputs buffer is left unwritten.
    if (call.failed()) {
        SetOutputsFailure(time);
        return;
    }
    std::vector<double> u(inputs, inputs + numInputs);
    for (int i = 0; i < numOutputs; ++i) outputs[i] = Output(i, time, u);
}

void KEI_Update(void) {
    if (!Ok()) return;
    PlantCall call("KEI_Update");
    SetResult(!call.failed(), "KEI_Update: Kovra results writing failure");
}

void KEI_EnableInitialWarmupAnalysis(int enable) {
    // Only enable == 1 is a plant call; any other value leaves no record.
    if (enable != 1) return;
    PlantCall call("KEI_EnableInitialWarmupAnalysis");
    SetResult(!call.failed(), "KEI_EnableInitialWarmupAnalysis: Initial warm up analysis failure");
}

void KEI_SetSimWBPath(const char*) {}

// Recorded even after a failure; it clears ok but leaves the error text.
void KEI_Terminate(void) {
    PlantCall call("KEI_Terminate");
    std::lock_guard<std::mutex> lock(state().mutex);
    state().ok = 1;
}

int KEI_Exception(char* text) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Copies the whole 1024-byte buffer, so the caller's text must hold at least that many bytes;
    // the return is 1 while a failure is stored.
    std::memcpy(text, state().error, sizeof state().error);
    return state().ok ? 0 : 1;
}

}  // extern "C"
