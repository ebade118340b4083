// The KEI_* functions: each plant call's result and failure text are
// published together, so a reader on another thread sees one call's pair.
#include "kovra_plant.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kei_layer.h"
#include "kei_platform.h"
#include "kp_comm.h"
#include "kplant_c.h"
#include "kplant_start.h"
#include "readinf.h"

extern "C" {
// Written only by KEI_SetSimWBPath and zeroed by KEI_Terminate; 511 characters plus the
// terminating zero.
char SimWBPath[512] = {};
char ctrl_env[200] = {};
}

namespace {

// The layer's texts.
namespace text {
constexpr char kInitialize[] = "  KEI_Initialize: Error in initialization.";
constexpr char kStartRead[] = "KEI_Start: Error reading Information (.inf) file.";
constexpr char kStartInit[] = "KEI_Start: Error initializing simulation.";
constexpr char kRead[] = "KEI_ReadInformationFile: Error reading Information (.inf) file.";
constexpr char kIcWithPlantText[] = "Kovra IC failure %s";
constexpr char kIc[] = "KEI_InitializeConditions: Kovra IC failure";
constexpr char kOutputs[] = "KEI_Outputs: Kovra output evaluation failure at time %f";
constexpr char kDerivatives[] = "KEI_Derivatives: Kovra derivative evaluation failure at time %f";
constexpr char kUpdate[] = "KEI_Update: Kovra results writing failure";
constexpr char kViewCommand[] = "KEI_Command: Kovra Plenk failure calling this command: %s";
constexpr char kSolverCommand[] = "KEI_Command: Kovra Solver failure calling this command: %s";
constexpr char kWarmup[] = "KEI_EnableInitialWarmupAnalysis: Initial warm up analysis failure";
constexpr char kTerminate[] = "KEI_Terminate: Kovra termination failure.";
// After the layer's text when the plant channel's reply wait ran out.
constexpr char kTimedOutSuffix[] = " (%s)";
// Printed to stderr rather than published, so a rejected path leaves ok and the failure text
// untouched.
constexpr char kSimWBTooLong[] =
    "KEI_SetSimWBPath: a path of %lu characters does not fit (at most 511); the path stays "
    "as it was.\n";
}  // namespace text

// The success flag and the last-error text, published together: the text
// (and whether there is one) changes under the lock, before the flag.
struct Published {
    std::mutex lock;
    // Starts at 1, so KEI_Exception reports no failure before any plant call.
    std::atomic<int> ok{1};
    // Lets snapshot skip the lock when there is no text; written only in setText, under the lock.
    std::atomic<bool> hasText{false};
    std::string error_msg;

    void setText(const std::string& t) {
        error_msg = t;
        // Release store after the string changed; an emptied text makes hasText false again.
        hasText.store(!error_msg.empty(), std::memory_order_release);
    }
};
Published g_published;
kei::Layer g_layer;

// A null text contains nothing, so a missing solver text counts as not matching.
bool contains(const char* text, const char* word) {
    return text && std::strstr(text, word) != nullptr;
}

}  // namespace

namespace kei {

// Measures with a first vsnprintf pass, then prints into an exact buffer from a copy of the
// argument list, because a va_list cannot be reused once it has been consumed. Pattern "%d" with
// 42 gives n = 2, a 3-byte buffer and "42". An empty result or an encoding error (negative n)
// gives an empty string.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), pattern, again);
        out.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

Layer& layer() { return g_layer; }

// Acquire load pairing with the release stores in publish and setOk.
int ok() { return g_published.ok.load(std::memory_order_acquire); }

// A nonzero result is success: only the flag is stored, and the old text stays, so KEI_Exception
// can still copy it while reporting 0.
void publish(int result, const std::string& failureText) {
    if (result != 0) {
        setOk(result);
        return;
    }
    // A reply that never came says so after the layer's own text.
    std::string shown = failureText;
    // The timeout text is asked for only while the pipe is open, and it is appended only when the
    // text does not already quote it, so it never shows twice.
    const char* timedOut = Kpc_IsPipeOpen() ? Kpc_TimeoutText() : nullptr;
    if (timedOut && shown.find(timedOut) == std::string::npos)
        shown += kei::format(text::kTimedOutSuffix, timedOut);
    // Text and then flag under one lock, so snapshot, which reads both under that lock, gets one
    // call's pair.
    std::lock_guard<std::mutex> hold(g_published.lock);
    g_published.setText(shown);
    g_published.ok.store(0, std::memory_order_release);
}

void fail(const std::string& t) { publish(0, t); }

void setOk(int value) { g_published.ok.store(value, std::memory_order_release); }

// Follows whatever text is there; KEI_Initialize and KEI_Start use it to put the layer's message
// after an earlier one.
void appendText(const std::string& suffix) {
    std::lock_guard<std::mutex> hold(g_published.lock);
    g_published.setText(g_published.error_msg + suffix);
}

int snapshot(char* out, std::size_t room) {
    // The flag first: a failure's text is published before its flag, so a
    // failure seen here always comes with its text below.
    const int last = g_published.ok.load(std::memory_order_acquire);
    // Without a text no lock is taken, so a successful step does not wait on a writer; a flag of 0
    // with no text still reports failure, with an empty copy.
    if (!g_published.hasText.load(std::memory_order_acquire)) {
        if (out && room > 0) out[0] = '\0';
        return last == 0 ? 1 : 0;
    }
    std::lock_guard<std::mutex> hold(g_published.lock);
    if (out && room > 0) {
        // room - 1 keeps a byte for the zero: a 1500-byte text with room 1024 copies 1023 bytes.
        const std::size_t n =
            g_published.error_msg.size() < room - 1 ? g_published.error_msg.size() : room - 1;
        std::memcpy(out, g_published.error_msg.data(), n);
        out[n] = '\0';
    }
    // The flag is read again under the lock, so the result matches the copied text even when a
    // publish ran between the two reads.
    return g_published.ok.load(std::memory_order_acquire) == 0 ? 1 : 0;
}

// Hands the plant's own text out once: a set, non-empty value is returned and the variable
// cleared, so the next failure does not repeat it.
std::string takePlantText() {
    const char* v = std::getenv("ERROR_MSG_CTRL");
    if (!v || !*v) return std::string();
    std::string t = v;
    keiplat::clearErrorVariable();
    return t;
}

void clearPlantText() { keiplat::clearErrorVariable(); }

}  // namespace kei

extern "C" {

void KEI_Initialize(const char* installationDir, const char* userExecutable, const char* outputName,
                    const char* modelName, int numInputs, char** inputNames, int* inputIds,
                    int numOutputs, char** outputNames, int* outputIds, int* numStates,
                    int animation, int manualStart, int simulationMode, int staticAnalysis,
                    int numInitCommands, char** initCommands, int solverSelection,
                    const char* hostname, const char* workingDir, int communicationMode,
                    int inputInterpolationOrder, int inputExtrapolationOrder, int leadCosimulation,
                    int plantInputId, int plantOutputId, int zeroInitialInputs) {
    // Stored before the start-up runs, so KEI_Command chooses its plant call by this argument even
    // when the start fails.
    g_layer.animation_mode = animation;
    // Cleared first, so an earlier failure is not what the caller sees if _InitModel succeeds.
    kei::setOk(1);
    int result = _InitModel(installationDir, userExecutable, outputName, modelName, numInputs,
                            inputNames, inputIds, numOutputs, outputNames, outputIds, numStates,
                            animation, manualStart, simulationMode, staticAnalysis, numInitCommands,
                            initCommands, solverSelection, hostname, workingDir, communicationMode,
                            inputInterpolationOrder, inputExtrapolationOrder, leadCosimulation,
                            plantInputId, plantOutputId, zeroInitialInputs);
    kei::setOk(result);
    if (result == 0) kei::appendText(text::kInitialize);
}

void KEI_Start(const char* informationFile, int solver, int simulationMode, int animation,
               int* numStates, const char* outputName, const char* initCommand) {
    int interactive = 0, manual = 1, fileMode = 0, nIn = 0, nOut = 0, statics = 0, nCmd = 0;
    int optionalInt = 0, plantIn = 0, plantOut = 0;
    char *inst = nullptr, *exe = nullptr, *model = nullptr, *output = nullptr;
    char **inNames = nullptr, **outNames = nullptr, **cmds = nullptr;
    int *inIds = nullptr, *inSecond = nullptr, *outIds = nullptr, *outSecond = nullptr;
    double real = 0;
    char *solverText = nullptr, *host = nullptr, *workDir = nullptr;
    int read = Kplant_ReadInformationFile(
        informationFile, &interactive, &manual, &fileMode, &inst, &exe, &model, &output, &nIn,
        &inNames, &inIds, &inSecond, &nOut, &outNames, &outIds, &outSecond, &real, &statics, &cmds,
        &nCmd, &optionalInt, &solverText, &host, &workDir, &plantIn, &plantOut);
    // On a read failure nothing is started and nothing is freed here.
    if (read == 0) {
        kei::fail(text::kStartRead);
        return;
    }
    kei::setOk(1);
    g_layer.animation_mode = interactive;
    // A negative solver picks from the file's solver text: one containing "Fortran" gives 1; any
    // other text, or none, gives 2.
    int selection = solver >= 0 ? solver : (contains(solverText, "Fortran") ? 1 : 2);
    // Negative animation and simulationMode keep the values read from the file.
    if (animation >= 0) g_layer.animation_mode = animation;
    if (simulationMode >= 0) fileMode = simulationMode;
    const char* outName = outputName ? outputName : output;
    char* oneCommand[1] = {const_cast<char*>(initCommand)};
    // A given initCommand replaces the file's command list with a one-entry list; const is cast
    // away only to fit the call's signature.
    char** commands = initCommand ? oneCommand : cmds;
    int numCommands = initCommand ? 1 : nCmd;
    int result =
        _InitModel(inst, exe, outName, model, nIn, inNames, inIds, nOut, outNames, outIds,
                   numStates, g_layer.animation_mode, manual, fileMode, statics, numCommands,
                   commands, selection, host, workDir, 1, 0, 0, 0, plantIn, plantOut, 1);
    kei::setOk(result);
    // With an initCommand a failed start gets no layer text, leaving ok 0 with whatever text there
    // was.
    if (result == 0 && !initCommand) kei::appendText(text::kStartInit);

    // Everything the reader handed out is freed whether or not the start succeeded, element
    // strings before their arrays; free of a null pointer does nothing.
    for (int i = 0; i < nIn; ++i) std::free(inNames[i]);
    for (int i = 0; i < nOut; ++i) std::free(outNames[i]);
    for (int i = 0; i < nCmd; ++i) std::free(cmds[i]);
    for (void* p :
         {static_cast<void*>(inst), static_cast<void*>(exe), static_cast<void*>(model),
          static_cast<void*>(output), static_cast<void*>(inNames), static_cast<void*>(inIds),
          static_cast<void*>(inSecond), static_cast<void*>(outNames), static_cast<void*>(outIds),
          static_cast<void*>(outSecond), static_cast<void*>(cmds), static_cast<void*>(solverText),
          static_cast<void*>(host), static_cast<void*>(workDir)})
        std::free(p);
}

void KEI_ReadinformationFile(const char* path, int* interactive, int* manual, int* simulationMode,
                             char** installDir, char** userExecutable, char** modelName,
                             char** outputName, int* numInputs, char*** inputNames, int** inputIds,
                             int** inputSecond, int* numOutputs, char*** outputNames,
                             int** outputIds, int** outputSecond, double* realValue, int* statics,
                             char*** commands, int* numCommands, int* optionalInt,
                             char** solverText, char** hostText, char** workDir, int* plantInputId,
                             int* plantOutputId) {
    int result = Kplant_ReadInformationFile(
        path, interactive, manual, simulationMode, installDir, userExecutable, modelName,
        outputName, numInputs, inputNames, inputIds, inputSecond, numOutputs, outputNames,
        outputIds, outputSecond, realValue, statics, commands, numCommands, optionalInt, solverText,
        hostText, workDir, plantInputId, plantOutputId);
    // Like the other plant calls: a nonzero result stores only the flag, and 0 publishes kRead.
    kei::publish(result, text::kRead);
}

void KEI_InitializeConditions(double time, double* states, int* numStates, int repar) {
    int result;
    // Mode 0 asks the plant for the initial states; any other mode asks for initial outputs into a
    // zeroed scratch array and reports zero states.
    if (g_layer._simulation_mode_ == 0) {
        result = Kplant_ICsContinuous(time, states, numStates, repar);
    } else {
        // With no outputs, or when calloc fails, the current flag stands as the result: 1 keeps
        // ok, and an earlier 0 replaces its text with the IC message.
        result = kei::ok();
        if (g_layer._numOutputs_ > 0) {
            // The initial outputs are asked for and not handed on.
            double* outputs = static_cast<double*>(
                std::calloc(static_cast<std::size_t>(g_layer._numOutputs_), sizeof(double)));
            if (outputs) {
                result = Kplant_ICsCoSim(outputs);
                std::free(outputs);
            }
        }
        if (numStates) *numStates = 0;
    }
    if (result != 0) {
        kei::setOk(result);
        return;
    }
    // A plant text "x" gives a message ending in "failure x"; without one, the fixed kIc text is
    // used.
    const std::string plant = kei::takePlantText();
    kei::fail(plant.empty() ? std::string(text::kIc)
                            : kei::format(text::kIcWithPlantText, plant.c_str()));
}

void KEI_Outputs(double time, double* outputs, double* states, double* inputs, int* flag,
                 int feedThrough, int e) {
    // After a failure, outputs and updates are skipped until something stores 1 again, such as
    // KEI_Derivatives, KEI_Start, KEI_Initialize or KEI_Terminate.
    if (kei::ok() == 0) return;
    int result;
    // Any nonzero mode uses the co-simulation call; otherwise feedThrough decides whether the
    // inputs reach the plant.
    if (g_layer._simulation_mode_ != 0)
        result = Kplant_EvalCosim(time, 0, inputs, outputs);
    else if (feedThrough == 0)
        result = Kplant_UpdateY_outputftno(time, states, outputs, flag, e);
    else
        result = Kplant_UpdateY_outputftyes(time, inputs, states, outputs, flag, e);
    // Every step comes here: a success only stores its flag.
    if (result) kei::setOk(result);
    else kei::fail(kei::format(text::kOutputs, time));
}

void KEI_Derivatives(double time, double* derivatives, double* states, double* inputs,
                     int feedThrough, int n) {
    // The flag is cleared before the call, so derivatives always run and can lift an earlier
    // output failure.
    kei::setOk(1);
    int dropped = 0;
    int result =
        feedThrough == 0
            ? Kplant_UpdateDX_outputftno(time, 0, inputs, states, derivatives, &dropped, n)
            : Kplant_UpdateDX_outputftyes(time, 0, inputs, states, derivatives, &dropped, n);
    // The message is built only on failure; on success publish ignores the empty text.
    kei::publish(result, result ? std::string() : kei::format(text::kDerivatives, time));
}

void KEI_Update(void) {
    if (kei::ok() == 0) return;
    const int result = Kplant_UpdateOutput();
    if (result) kei::setOk(result);
    else kei::fail(text::kUpdate);
}

void KEI_Command(const char* command) {
    // Any mode other than 1 sends the command to the solver.
    const bool view = g_layer.animation_mode == 1;
    int result = view ? Kplant_ExecViewCmd(command) : Kplant_ExecSolverCmd(command);
    // A null command shows as an empty text in the message.
    kei::publish(result, result ? std::string()
                                : kei::format(view ? text::kViewCommand : text::kSolverCommand,
                                              command ? command : ""));
}

void KEI_EnableInitialWarmupAnalysis(int enable) {
    // Only 1 runs the analysis; any other value returns with no plant call and no change to ok.
    if (enable != 1) return;
    kei::publish(Kplant_InitialWarmupAnalysis(), text::kWarmup);
}

void KEI_SetSimWBPath(const char* path) {
    if (!path || !*path) return;
    const std::size_t n = std::strlen(path);
    // The path needs n + 1 bytes: 511 characters fit, 512 are rejected.
    if (n >= sizeof SimWBPath) {
        std::fprintf(stderr, text::kSimWBTooLong, static_cast<unsigned long>(n));
        return;
    }
    std::memcpy(SimWBPath, path, n + 1);
}

void KEI_Terminate(void) {
    g_layer._initialized = 0;
    // The plant is ended only while the pipe is open. A failed end publishes kTerminate, but ok is
    // set to 1 below, so afterwards only the text remains for KEI_Exception.
    if (Kplant_IsPipeOpen() && Kplant_Term() == 0) kei::fail(text::kTerminate);
    // The started solver is ended whether or not the plant's end succeeded.
    kplantstart::EndStartedSolver();
    kei::setOk(1);
    std::memset(SimWBPath, 0, sizeof SimWBPath);
}

// The caller's buffer must hold 1024 bytes; a null out skips the copy and still returns the flag.
int KEI_Exception(char* out) { return kei::snapshot(out, 1024); }

}  // extern "C"
