// Test FMU binaries for the import plug-in, one source for every variant:
//   linear model (default): x' = A x + B u, y = C x + D u, with one state
//     indicator (x0 - level) and a time event; Model Exchange and
//     Co-Simulation (explicit Euler sub-steps);
//   TFMU_ECHO: inputs mirrored to outputs, the step's end time and a counter;
//   TFMU_NO_DOSTEP: the binary lacks fmi2DoStep;
//   TFMU_RESOURCE: the echo that, as many FMUs do, decodes its resource
//     location and opens resources/resource.txt with the narrow fopen at
//     instantiation; it logs "resource <folder>" and "resource text <line>"
//     and is not instantiated when the file does not open;
//   TFMU_FEEDTHROUGH: inputs to outputs like the Reference FMUs' Feedthrough,
//     with one state x' = u_c + u_d, and FMI's mode rules enforced as those
//     FMUs do: a discrete variable set outside initialisation or event mode,
//     or a call outside its modes, returns fmi2Error, and after an fmi2Error
//     every call but fmi2FreeInstance returns fmi2Error again.
// Knobs, read at instantiation from the environment:
//   TFMU_LOG           file that gets one line per FMI call with its arguments
//   TFMU_FAIL          "fmi2Name:k:S[,...]": the k-th call of fmi2Name returns status S
//   TFMU_CRASH         "fmi2Name:k[,...]": the k-th call of fmi2Name writes through
//                      a wild pointer, as a broken binary does
//   TFMU_DISCRETE_FOREVER  fmi2NewDiscreteStates always asks for another round
//   TFMU_TERMINATE     fmi2NewDiscreteStates asks to terminate
//   TFMU_DISCRETE_FOREVER_AFTER, TFMU_TERMINATE_AFTER  n: the same from the
//                      (n+1)-th call of fmi2NewDiscreteStates on
//   TFMU_INSTANTIATE_NULL  fmi2Instantiate returns NULL
//   TFMU_THREAD        a thread runs from fmi2ExitInitializationMode until
//                      fmi2Terminate or fmi2FreeInstance
//   TFMU_WRITE_RESOURCE  name: fmi2Instantiate writes a file of that name into
//                      the resource folder, as FMUs that log there do
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fmi2Functions.h"

#if defined(_WIN32)
#include <direct.h>
#define MKDIR(p) _mkdir(p)
#else
#include <sys/stat.h>
#define MKDIR(p) mkdir(p, 0777)
#endif

// The Model Exchange functions, exported beside the common and Co-Simulation ones.
extern "C" {
FMI2_Export fmi2EnterEventModeTYPE fmi2EnterEventMode;
FMI2_Export fmi2NewDiscreteStatesTYPE fmi2NewDiscreteStates;
FMI2_Export fmi2EnterContinuousTimeModeTYPE fmi2EnterContinuousTimeMode;
FMI2_Export fmi2CompletedIntegratorStepTYPE fmi2CompletedIntegratorStep;
FMI2_Export fmi2SetTimeTYPE fmi2SetTime;
FMI2_Export fmi2SetContinuousStatesTYPE fmi2SetContinuousStates;
FMI2_Export fmi2GetDerivativesTYPE fmi2GetDerivatives;
FMI2_Export fmi2GetEventIndicatorsTYPE fmi2GetEventIndicators;
FMI2_Export fmi2GetContinuousStatesTYPE fmi2GetContinuousStates;
FMI2_Export fmi2GetNominalsOfContinuousStatesTYPE fmi2GetNominalsOfContinuousStates;
}

namespace {

struct Knobs {
    std::string log;
    std::map<std::string, std::map<int, int>> fail;  // function -> call number -> status
    std::map<std::string, int> crash;                // function -> call number
    bool discrete_forever = false, terminate = false, instantiate_null = false, thread = false;
    int discrete_forever_after = -1, terminate_after = -1;
    std::string resource_file;
};

// The FMI 2.0 modes, as far as the feedthrough model enforces them.
enum class Mode { instantiated, initialization, event, continuous, step_complete, terminated, error };

struct Instance {
    Mode mode = Mode::instantiated;
    std::string name, location, guid;
    fmi2Type type = fmi2ModelExchange;
    fmi2CallbackFunctions cb{};
    double time = 0.0;
    double r[16] = {};
    int i[16] = {};
    int b[16] = {};
    double x[2] = {0.0, 0.0};
    int events = 0;
    int steps = 0;
    bool time_event_taken = false;
    double previous_indicator = 0.0;
    Knobs knobs;
    std::map<std::string, int> calls;
    std::atomic<bool> run{false};
    std::thread worker;
};

// Value references. Reals: 0,1 states, 2,3 derivatives, 4 u, 5 y, 10 level,
// 11 event time, 12 d gain; integers: 6 event counter output, 12 integer
// parameter; booleans: 7 above-level output, 13 boolean parameter;
// enumerations (integer slots): 8 output, 14 parameter.
// Echo: reals 1 input, 2 output, 3 t_end, 4 t_end^2; integers 1 input,
// 2 output, 3 step counter; booleans 1 input, 2 output.
// Feedthrough: reals 1 continuous input, 2 its output, 3 discrete input, 4
// its output, 5 the state, 6 its derivative; integers 1 input, 2 output, 3
// enumeration input, 4 its output; booleans 1 input, 2 output.

#ifdef TFMU_FEEDTHROUGH
constexpr bool kEnforceModes = true;
#else
constexpr bool kEnforceModes = false;
#endif

// Whether a feedthrough variable may be set in the instance's mode.
bool settable(const Instance* in, bool discrete) {
    switch (in->mode) {
        case Mode::instantiated: case Mode::initialization: case Mode::event: return true;
        case Mode::continuous: return !discrete;
        case Mode::step_complete: return true;
        default: return false;
    }
}

// The comma-separated items of a knob.
std::vector<std::string> items(const char* knob) {
    std::vector<std::string> out;
    if (!knob) return out;
    const std::string s = knob;
    for (std::size_t pos = 0; pos <= s.size();) {
        std::size_t end = s.find(',', pos);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

Knobs read_knobs() {
    Knobs k;
    if (const char* v = std::getenv("TFMU_LOG")) k.log = v;
    for (const std::string& item : items(std::getenv("TFMU_FAIL"))) {
        std::size_t a = item.find(':'), b = item.rfind(':');
        if (a != std::string::npos && b != a)
            k.fail[item.substr(0, a)][std::atoi(item.c_str() + a + 1)] = std::atoi(item.c_str() + b + 1);
    }
    for (const std::string& item : items(std::getenv("TFMU_CRASH"))) {
        std::size_t a = item.find(':');
        if (a != std::string::npos) k.crash[item.substr(0, a)] = std::atoi(item.c_str() + a + 1);
    }
    k.discrete_forever = std::getenv("TFMU_DISCRETE_FOREVER") != nullptr;
    k.terminate = std::getenv("TFMU_TERMINATE") != nullptr;
    if (const char* v = std::getenv("TFMU_DISCRETE_FOREVER_AFTER")) k.discrete_forever_after = std::atoi(v);
    if (const char* v = std::getenv("TFMU_TERMINATE_AFTER")) k.terminate_after = std::atoi(v);
    k.instantiate_null = std::getenv("TFMU_INSTANTIATE_NULL") != nullptr;
    k.thread = std::getenv("TFMU_THREAD") != nullptr;
    if (const char* v = std::getenv("TFMU_WRITE_RESOURCE")) k.resource_file = v;
    return k;
}

// The folder of a "file:///..." resource location (test paths need no
// unescaping), made when missing, gets the file.
void write_resource(const std::string& location, const std::string& name) {
    std::string folder = location.rfind("file://", 0) == 0 ? location.substr(7) : location;
    if (folder.size() > 2 && folder[0] == '/' && folder[2] == ':') folder.erase(0, 1);
    std::string made;
    for (std::size_t at = 0; (at = folder.find('/', at + 1)) != std::string::npos;) {
        made = folder.substr(0, at);
        MKDIR(made.c_str());
    }
    MKDIR(folder.c_str());
    if (std::FILE* f = std::fopen((folder + "/" + name).c_str(), "w")) {
        std::fputs("written by the FMU\n", f);
        std::fclose(f);
    }
}

void append_line(const std::string& file, const std::string& line) {
    if (file.empty()) return;
    if (std::FILE* f = std::fopen(file.c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

#if defined(__MINGW32__)
std::string fmt(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
std::string fmt(const char* format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The fault of a binary that dies inside a call: no status comes back.
void crash_at(const Knobs& k, const char* function, int n) {
    auto c = k.crash.find(function);
    if (c == k.crash.end() || c->second != n) return;
    // Not address 0: Wine keeps the lowest page mapped.
    int* volatile nowhere = reinterpret_cast<int*>(~std::uintptr_t(0xfff));
    *nowhere = 1;
}

// Logs the call and returns the status the knobs give it (fmi2OK otherwise).
fmi2Status enter(Instance* in, const char* function, const std::string& args) {
    append_line(in->knobs.log, std::string(function) + "(" + args + ")");
    int n = ++in->calls[function];
    crash_at(in->knobs, function, n);
    if (kEnforceModes && in->mode == Mode::error) return fmi2Error;
    auto f = in->knobs.fail.find(function);
    if (f != in->knobs.fail.end()) {
        auto k = f->second.find(n);
        if (k != f->second.end()) return fmi2Status(k->second);
    }
    return fmi2OK;
}

// A call outside its modes: logged through the importer and fmi2Error, and
// the instance is in error from then on.
fmi2Status refuse(Instance* in, const char* function, const char* why) {
    if (in->cb.logger)
        in->cb.logger(in->cb.componentEnvironment, in->name.c_str(), fmi2Error, "logStatusError", "%s: %s", function,
                      why);
    append_line(in->knobs.log, std::string("refused ") + function + ": " + why);
    in->mode = Mode::error;
    return fmi2Error;
}

// The status of a call allowed only in the given modes.
fmi2Status in_modes(Instance* in, const char* function, fmi2Status s, std::initializer_list<Mode> modes) {
    if (!kEnforceModes || s != fmi2OK) return s;
    for (Mode m : modes)
        if (in->mode == m) return s;
    return refuse(in, function, "illegal call sequence");
}

void stop_thread(Instance* in) {
    if (in->worker.joinable()) {
        in->run = false;
        in->worker.join();
    }
}

std::string vrs(const fmi2ValueReference vr[], size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += (k ? " " : "") + std::to_string(vr[k]);
    return s;
}

// Integers and booleans are discrete: under the mode rules they are set
// only in initialisation or event mode.
fmi2Status set_discrete(Instance* in, const char* function, const fmi2ValueReference vr[], size_t n, const int v[],
                        int* slots) {
    std::string args = vrs(vr, n);
    for (size_t k = 0; k < n; ++k) args += fmt(" = %d", v[k]);
    const fmi2Status s = enter(in, function, args);
    if (kEnforceModes && s == fmi2OK && !settable(in, true))
        return refuse(in, function, "a discrete variable outside event mode");
    for (size_t k = 0; k < n; ++k)
        if (vr[k] < 16) slots[vr[k]] = v[k];
    return s;
}

#if defined(TFMU_FEEDTHROUGH)
void derivatives(const Instance* in, double dx[2]) {
    dx[0] = in->r[1] + in->r[3];
    dx[1] = 0.0;
}
void outputs(Instance* in) {
    in->r[2] = in->r[1];
    in->r[4] = in->r[3];
    in->r[5] = in->x[0];
    in->r[6] = in->r[1] + in->r[3];
    in->i[2] = in->i[1];
    in->i[4] = in->i[3];
    in->b[2] = in->b[1];
}
#elif !defined(TFMU_ECHO)
void derivatives(const Instance* in, double dx[2]) {
    dx[0] = in->x[1];
    dx[1] = -2.0 * in->x[0] - 3.0 * in->x[1] + in->r[4];
}
void outputs(Instance* in) {
    derivatives(in, &in->r[2]);
    in->r[0] = in->x[0];
    in->r[1] = in->x[1];
    in->r[5] = in->x[0] + in->r[12] * in->r[4];
    in->i[6] = in->events;
    in->b[7] = in->x[0] > in->r[10] ? 1 : 0;
    in->i[8] = 1 + in->b[7];
}
#endif

#ifdef TFMU_RESOURCE
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The folder of a file URL: the scheme dropped, on Windows the slash before
// the drive too, and the escapes decoded.
std::string folder_of_location(const std::string& location) {
    std::string rest = location.compare(0, 7, "file://") == 0 ? location.substr(7) : location;
#ifdef _WIN32
    if (rest.size() >= 3 && rest[0] == '/' && rest[2] == ':') rest.erase(0, 1);
#endif
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
            out += char(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

bool read_resource(const Knobs& k, const std::string& location) {
    const std::string folder = folder_of_location(location);
    append_line(k.log, "resource " + folder);
    std::FILE* f = std::fopen((folder + "/resource.txt").c_str(), "rb");
    if (!f) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    append_line(k.log, "resource text " + text);
    return read;
}
#endif

}  // namespace

namespace {

fmi2Component instantiate(fmi2String name, fmi2Type type, fmi2String guid, fmi2String location,
                          const fmi2CallbackFunctions* cb, fmi2Boolean visible, fmi2Boolean logging) {
    Knobs k = read_knobs();
    append_line(k.log, fmt("fmi2Instantiate(%s, %d, %s, %s, %d, %d)", name ? name : "(null)", int(type),
                           guid ? guid : "(null)", location ? location : "(null)", visible, logging));
    crash_at(k, "fmi2Instantiate", 1);
    if (k.instantiate_null || !cb || !cb->allocateMemory) return nullptr;
#ifdef TFMU_RESOURCE
    if (!read_resource(k, location ? location : "")) return nullptr;
#endif
    auto owned = std::make_unique<Instance>();
    Instance* in = owned.get();
    in->knobs = k;
    in->name = name ? name : "";
    in->guid = guid ? guid : "";
    in->location = location ? location : "";
    in->type = type;
    in->cb = *cb;
    if (!k.resource_file.empty()) write_resource(in->location, k.resource_file);
#ifndef TFMU_ECHO
    in->r[10] = 0.5;
    in->r[11] = 0.3;
    in->r[12] = 0.5;
    in->i[12] = 3;
    in->b[13] = 1;
    in->i[14] = 2;
    in->x[0] = 1.0;
    outputs(in);
#endif
    if (cb->logger) cb->logger(cb->componentEnvironment, name, fmi2OK, "log", "instantiated %s", name);
    return owned.release();
}

}  // namespace

extern "C" {

const char* fmi2GetTypesPlatform(void) { return "default"; }
const char* fmi2GetVersion(void) { return "2.0"; }

fmi2Status fmi2SetDebugLogging(fmi2Component, fmi2Boolean, size_t, const fmi2String[]) { return fmi2OK; }

// No exception leaves the binary: an instance that cannot be made is NULL.
fmi2Component fmi2Instantiate(fmi2String name, fmi2Type type, fmi2String guid, fmi2String location,
                              const fmi2CallbackFunctions* cb, fmi2Boolean visible, fmi2Boolean logging) {
    try {
        return instantiate(name, type, guid, location, cb, visible, logging);
    } catch (...) {
        return nullptr;
    }
}

void fmi2FreeInstance(fmi2Component c) {
    auto* in = static_cast<Instance*>(c);
    if (!in) return;
    append_line(in->knobs.log, "fmi2FreeInstance()");
    crash_at(in->knobs, "fmi2FreeInstance", 1);
    stop_thread(in);
    delete in;
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean tol_defined, fmi2Real tol, fmi2Real start,
                               fmi2Boolean stop_defined, fmi2Real stop) {
    auto* in = static_cast<Instance*>(c);
    in->time = start;
    return in_modes(in, "fmi2SetupExperiment",
                    enter(in, "fmi2SetupExperiment",
                          fmt("%d, %.17g, %.17g, %d, %.17g", tol_defined, tol, start, stop_defined, stop)),
                    {Mode::instantiated});
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    auto* in = static_cast<Instance*>(c);
    const fmi2Status s = in_modes(in, "fmi2EnterInitializationMode", enter(in, "fmi2EnterInitializationMode", ""),
                                  {Mode::instantiated});
    if (s == fmi2OK) in->mode = Mode::initialization;
    return s;
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    auto* in = static_cast<Instance*>(c);
    fmi2Status s =
        in_modes(in, "fmi2ExitInitializationMode", enter(in, "fmi2ExitInitializationMode", ""), {Mode::initialization});
    if (s == fmi2OK) in->mode = in->type == fmi2ModelExchange ? Mode::event : Mode::step_complete;
    if (in->knobs.thread && !in->worker.joinable()) {
        in->run = true;
        in->worker = std::thread([in] {
            while (in->run) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }
#ifndef TFMU_ECHO
    outputs(in);
    in->previous_indicator = in->x[0] - in->r[10];
#endif
    return s;
}

fmi2Status fmi2Terminate(fmi2Component c) {
    auto* in = static_cast<Instance*>(c);
    stop_thread(in);
    const fmi2Status s = enter(in, "fmi2Terminate", "");
    if (in->mode != Mode::error) in->mode = Mode::terminated;
    return s;
}

fmi2Status fmi2Reset(fmi2Component c) { return enter(static_cast<Instance*>(c), "fmi2Reset", ""); }

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real v[]) {
    auto* in = static_cast<Instance*>(c);
#ifdef TFMU_FEEDTHROUGH
    outputs(in);
#endif
    for (size_t k = 0; k < n; ++k) v[k] = vr[k] < 16 ? in->r[vr[k]] : 0.0;
    return enter(in, "fmi2GetReal", vrs(vr, n));
}
fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Integer v[]) {
    auto* in = static_cast<Instance*>(c);
#ifdef TFMU_FEEDTHROUGH
    outputs(in);
#endif
    for (size_t k = 0; k < n; ++k) v[k] = vr[k] < 16 ? in->i[vr[k]] : 0;
    return enter(in, "fmi2GetInteger", vrs(vr, n));
}
fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Boolean v[]) {
    auto* in = static_cast<Instance*>(c);
#ifdef TFMU_FEEDTHROUGH
    outputs(in);
#endif
    for (size_t k = 0; k < n; ++k) v[k] = vr[k] < 16 ? in->b[vr[k]] : 0;
    return enter(in, "fmi2GetBoolean", vrs(vr, n));
}
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference[], size_t n, fmi2String v[]) {
    for (size_t k = 0; k < n; ++k) v[k] = "";
    return enter(static_cast<Instance*>(c), "fmi2GetString", "");
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real v[]) {
    auto* in = static_cast<Instance*>(c);
    std::string args = vrs(vr, n);
    for (size_t k = 0; k < n; ++k) {
        args += fmt(" = %.17g", v[k]);
    }
    const fmi2Status s = enter(in, "fmi2SetReal", args);
    for (size_t k = 0; kEnforceModes && s == fmi2OK && k < n; ++k)
        if (!settable(in, vr[k] == 3)) return refuse(in, "fmi2SetReal", "a discrete variable outside event mode");
    for (size_t k = 0; k < n; ++k)
        if (vr[k] < 16) in->r[vr[k]] = v[k];
    return s;
}
fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Integer v[]) {
    auto* in = static_cast<Instance*>(c);
    return set_discrete(in, "fmi2SetInteger", vr, n, v, in->i);
}
fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Boolean v[]) {
    auto* in = static_cast<Instance*>(c);
    return set_discrete(in, "fmi2SetBoolean", vr, n, v, in->b);
}
fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference[], size_t, const fmi2String[]) {
    return enter(static_cast<Instance*>(c), "fmi2SetString", "");
}

// Model Exchange.
fmi2Status fmi2EnterEventMode(fmi2Component c) {
    auto* in = static_cast<Instance*>(c);
    const fmi2Status s = in_modes(in, "fmi2EnterEventMode", enter(in, "fmi2EnterEventMode", ""), {Mode::continuous});
    if (s == fmi2OK && kEnforceModes) in->mode = Mode::event;
    return s;
}

fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
    auto* in = static_cast<Instance*>(c);
    fmi2Status s = in_modes(in, "fmi2NewDiscreteStates", enter(in, "fmi2NewDiscreteStates", ""), {Mode::event});
    in->events++;
    const int n = in->calls["fmi2NewDiscreteStates"];
    const Knobs& k = in->knobs;
    const bool forever = k.discrete_forever || (k.discrete_forever_after >= 0 && n > k.discrete_forever_after);
    const bool terminate = k.terminate || (k.terminate_after >= 0 && n > k.terminate_after);
    info->newDiscreteStatesNeeded = forever ? fmi2True : fmi2False;
    info->terminateSimulation = terminate ? fmi2True : fmi2False;
    info->nominalsOfContinuousStatesChanged = fmi2False;
    info->valuesOfContinuousStatesChanged = fmi2False;
#if defined(TFMU_FEEDTHROUGH)
    info->nextEventTimeDefined = fmi2False;
    info->nextEventTime = 0.0;
    outputs(in);
#elif !defined(TFMU_ECHO)
    // The time event comes once, also when the importer meets it a little early.
    if (std::fabs(in->time - in->r[11]) < 1e-6) in->time_event_taken = true;
    info->nextEventTimeDefined = !in->time_event_taken && in->time < in->r[11] ? fmi2True : fmi2False;
    info->nextEventTime = in->r[11];
    outputs(in);
#else
    info->nextEventTimeDefined = fmi2False;
    info->nextEventTime = 0.0;
#endif
    return s;
}

fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    auto* in = static_cast<Instance*>(c);
    const fmi2Status s =
        in_modes(in, "fmi2EnterContinuousTimeMode", enter(in, "fmi2EnterContinuousTimeMode", ""), {Mode::event});
    if (s == fmi2OK && kEnforceModes) in->mode = Mode::continuous;
    return s;
}

fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean no_prior, fmi2Boolean* event,
                                       fmi2Boolean* terminate) {
    auto* in = static_cast<Instance*>(c);
    *event = fmi2False;
    *terminate = fmi2False;
    return in_modes(in, "fmi2CompletedIntegratorStep", enter(in, "fmi2CompletedIntegratorStep", fmt("%d", no_prior)),
                    {Mode::continuous});
}

fmi2Status fmi2SetTime(fmi2Component c, fmi2Real t) {
    auto* in = static_cast<Instance*>(c);
    in->time = t;
    return in_modes(in, "fmi2SetTime", enter(in, "fmi2SetTime", fmt("%.17g", t)), {Mode::event, Mode::continuous});
}

fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t n) {
    auto* in = static_cast<Instance*>(c);
    std::string args;
    for (size_t k = 0; k < n && k < 2; ++k) {
        in->x[k] = x[k];
        args += fmt("%s%.17g", k ? " " : "", x[k]);
    }
#ifndef TFMU_ECHO
    outputs(in);
#endif
    return in_modes(in, "fmi2SetContinuousStates", enter(in, "fmi2SetContinuousStates", args), {Mode::continuous});
}

fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t n) {
    auto* in = static_cast<Instance*>(c);
    for (size_t k = 0; k < n && k < 2; ++k) x[k] = in->x[k];
    return enter(in, "fmi2GetContinuousStates", fmt("%zu", n));
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t n) {
    auto* in = static_cast<Instance*>(c);
#ifndef TFMU_ECHO
    double d[2];
    derivatives(in, d);
    for (size_t k = 0; k < n && k < 2; ++k) dx[k] = d[k];
#else
    for (size_t k = 0; k < n; ++k) dx[k] = 0.0;
#endif
    return enter(in, "fmi2GetDerivatives", fmt("%zu", n));
}

fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t n) {
    auto* in = static_cast<Instance*>(c);
#ifndef TFMU_ECHO
    if (n > 0) z[0] = in->x[0] - in->r[10];
#else
    for (size_t k = 0; k < n; ++k) z[k] = 0.0;
#endif
    return enter(in, "fmi2GetEventIndicators", fmt("%zu", n));
}

fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x[], size_t n) {
    for (size_t k = 0; k < n; ++k) x[k] = 1.0;
    return enter(static_cast<Instance*>(c), "fmi2GetNominalsOfContinuousStates", "");
}

// Co-Simulation.
#ifndef TFMU_NO_DOSTEP
fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean no_prior) {
    auto* in = static_cast<Instance*>(c);
    fmi2Status s = enter(in, "fmi2DoStep", fmt("%.17g, %.17g, %d", t, h, no_prior));
#ifdef TFMU_ECHO
    const double end = t + h;
    in->r[2] = in->r[1];
    in->i[2] = in->i[1];
    in->b[2] = in->b[1];
    in->r[3] = end;
    in->r[4] = end * end;
    in->i[3] = ++in->steps;
#else
    const int n = 10;
    for (int k = 0; k < n; ++k) {
        double d[2];
        derivatives(in, d);
        in->x[0] += h / n * d[0];
        in->x[1] += h / n * d[1];
    }
    outputs(in);
#endif
    in->time = t + h;
    return s;
}
#endif

fmi2Status fmi2CancelStep(fmi2Component c) { return enter(static_cast<Instance*>(c), "fmi2CancelStep", ""); }

}  // extern "C"
