// Stand-in plant library tarvex for direct mode: the eighteen Exp_Kplant_<Op>
// on the stand-in model, journalled with the prefix LIB. Variant builds leave
// out one entry point (TARVEX_WITHOUT_<Op>).
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <chrono>
#include <type_traits>

#include "kplant_direct.h"
#include "standin_faults.h"
#include "standin_journal.h"
#include "standin_model.h"

#if defined(_WIN32)
// extern "C" keeps the names unmangled so the client can look them up by name. dllexport, or
// default visibility on other platforms, keeps them exported from the shared library.
#  define TARVEX_API extern "C" __declspec(dllexport)
#else
#  define TARVEX_API extern "C" __attribute__((visibility("default")))
#endif

// Each form declared from the client's pointer type: a definition below that
// differs from it does not compile.
#define TARVEX_DECLARE(Op) TARVEX_API std::remove_pointer_t<Imp_Kplant_##Op##_Fn> Exp_Kplant_##Op;
// The list macro expands TARVEX_DECLARE once per operation. remove_pointer_t turns the client's
// function-pointer type into a function type, so each expansion declares a function.
KPLANT_DIRECT_FORMS(TARVEX_DECLARE)
#undef TARVEX_DECLARE

using namespace standin;

namespace {

// A single model is shared by all entry points. SetPlantIO resets it and sets the counts, InitSim
// sets u0 and InitStatesContinuous sets nS. The later calls read these values to size their
// arrays, so the calls must come in that order.
Model model;
// Fault state is reloaded at the start of every faulted call, before the faults for that command
// code are looked up.
Faults faults;

Journal& journal() {
    // Opened at first use, in the working folder of the run.
    static Journal j("LIB");
    // As a function-local static, the journal is built once, on the first call from any entry
    // point or hook.
    return j;
}

// Applies the fault knob to one call: the result to return (1 unless a
// status other than 1 was asked for) and the flag byte.
int faulted(int code, int* replyFlag) {
    faults.reload();
    int result = 1;
    // Every fault returned for the code is applied in order, so a later Status fault overrides an
    // earlier one.
    for (const Fault& f : faults.next(code)) {
        switch (f.kind) {
        // A value of 1 keeps success. Any other value, 7 for example, turns the result into 0.
        case Fault::Status: result = f.value == 1 ? 1 : 0; break;
        case Fault::Flag:
            // Calls that pass no flag pointer ignore Flag faults.
            if (replyFlag) *replyFlag = f.value;
            break;
        // The value is in milliseconds and blocks the calling thread before the result is
        // returned.
        case Fault::Delay: std::this_thread::sleep_for(std::chrono::milliseconds(f.value)); break;
        default: break;
        }
    }
    // Only failing results are journalled here.
    if (result != 1) journal().linef("FAULT code=%d result=%d", code, result);
    return result;
}

// The quotes tell an empty string ("") apart from a null pointer.
std::string text(const char* s) { return s ? std::string("\"") + s + "\"" : "(null)"; }

// maybe_unused matters because Init is this function's only caller, and TARVEX_WITHOUT_Init builds
// leave Init out.
[[maybe_unused]] void journalEnvironment() {
    static const char* names[] = {
        "HOME", "OZR_CPU", "topdir", "TOPDIR", "WINTOPDIR", "SHORT_TOPDIR", "PATH", "OZR_USER_ENV",
        "OZR_KOVRA_KCF", "OZR_KOVRA_TARVEX_APPLICATION", "OZR_ONLINE_DIR", "OZR_KOVRA_MSGS",
        "OZR_KOVRA_HELP", "OZR_PLENK_MESSAGES", "OZR_KOVRA_NOMSGFILE", "QEL_KOVRA_NAME",
        "OZR_PRODUCT_NAME", "OZR_BRENN", "OZR_BRENN_SRC", "OZR_SOLVER_USER_LIB",
        "QEL_CONTROLS_SOLVER_SELECT", "EXENAME"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        // Unset variables are journalled as <unset> so they differ from variables set to empty.
        journal().linef("ENV %s=%s", n, v ? v : "<unset>");
    }
}

void flagZero(int* replyFlag) {
    // The flag is cleared before faulted runs, so a caller sees 0 unless a Flag fault overwrites
    // it.
    if (replyFlag) *replyFlag = 0;
}

}  // namespace

#ifndef TARVEX_WITHOUT_Init
TARVEX_API int Exp_Kplant_Init(int viewMode) {
    journal().linef("CMD Init viewMode=%d", viewMode);
    journalEnvironment();
    // Each entry point passes its own command code to faulted. Codes 1 and 10 are not used.
    return faulted(0, nullptr);
}
#endif

TARVEX_API int Exp_Kplant_ReadKvd(const char* name) {
    journal().line("CMD ReadKvd name=" + text(name));
    return faulted(2, nullptr);
}

TARVEX_API int Exp_Kplant_SetPlantIO(int nIn, char** inputNames, int* inputIds, int nOut,
                                     char** outputNames, int* outputIds, int plantInputId,
                                     int plantOutputId) {
    // Copies only: the caller may free its arrays right after the start-up.
    model = Model{};
    // Negative counts are clamped to 0 so loops and later array sizes stay valid, while the
    // journal line still shows the counts as given.
    model.nIn = nIn < 0 ? 0 : nIn;
    model.nOut = nOut < 0 ? 0 : nOut;
    std::string line = "CMD SetPlantIO nIn=" + std::to_string(nIn) + " nOut=" +
                       std::to_string(nOut) + " pin=" + std::to_string(plantInputId) +
                       " pout=" + std::to_string(plantOutputId) + " in=";
    for (int i = 0; i < model.nIn; ++i) {
        // Names take priority over ids. When both arrays are null, only the count is kept and
        // nothing is listed.
        if (inputNames) {
            // A null entry is stored as an empty name.
            model.inputNames.push_back(inputNames[i] ? inputNames[i] : "");
            line += (i ? "," : "") + model.inputNames.back();
        } else if (inputIds) {
            model.inputIds.push_back(inputIds[i]);
            line += (i ? "," : "") + std::string("#") + std::to_string(inputIds[i]);
        }
    }
    line += " out=";
    for (int j = 0; j < model.nOut; ++j) {
        if (outputNames) {
            model.outputNames.push_back(outputNames[j] ? outputNames[j] : "");
            line += (j ? "," : "") + model.outputNames.back();
        } else if (outputIds) {
            model.outputIds.push_back(outputIds[j]);
            line += (j ? "," : "") + std::string("#") + std::to_string(outputIds[j]);
        }
    }
    journal().line(line);
    return faulted(3, nullptr);
}

TARVEX_API int Exp_Kplant_InitSim(double* inputs, int interp, int extrap, int lead) {
    // u0 uses the nIn from SetPlantIO. Inputs {2, 3} with nIn = 2 give u0 = 8, but without an
    // earlier SetPlantIO nIn is 0 and u0 is 0.
    model.u0 = Model::weighted(inputs, model.nIn);
    journal().line("CMD InitSim interp=" + std::to_string(interp) + " extrap=" +
                   std::to_string(extrap) + " lead=" + std::to_string(lead) +
                   " u=" + list(inputs, model.nIn));
    return faulted(4, nullptr);
}

#ifndef TARVEX_WITHOUT_InitStatesContinuous
TARVEX_API int Exp_Kplant_InitStatesContinuous(int* numStates) {
    // nS is fixed here from the environment. In builds without this entry point it stays 0 after
    // the SetPlantIO reset.
    model.nS = Model::configuredStates();
    if (numStates) *numStates = model.nS;
    journal().linef("CMD InitStatesContinuous nS=%d", model.nS);
    return faulted(5, nullptr);
}
#endif

TARVEX_API int Exp_Kplant_ICsContinuous(double time, double* states, int* numStates, int repar) {
    // The caller's array must hold nS entries.
    if (states) model.initialStates(time, states);
    if (numStates) *numStates = model.nS;
    journal().line("CMD ICsContinuous t=" + num(time) + " repar=" + std::to_string(repar));
    return faulted(6, nullptr);
}

TARVEX_API int Exp_Kplant_ICsCoSim(double* outputs) {
    if (outputs) model.initialOutputs(outputs);
    journal().line("CMD ICsCoSim");
    return faulted(7, nullptr);
}

#ifndef TARVEX_WITHOUT_EvalCosim
TARVEX_API int Exp_Kplant_EvalCosim(double time, int cosimFlag, double* inputs, double* outputs) {
    if (outputs) model.cosimOutputs(time, inputs, outputs);
    // Only the low byte of the flag is journalled.
    journal().line("CMD EvalCosim t=" + num(time) + " flag=" + std::to_string(cosimFlag & 0xff) +
                   " u=" + list(inputs, model.nIn));
    return faulted(8, nullptr);
}
#endif

TARVEX_API int Exp_Kplant_Term(void) {
    journal().line("CMD Term");
    return faulted(9, nullptr);
}

TARVEX_API int Exp_Kplant_ExecSolverCmd(const char* command) {
    journal().line("CMD ExecSolverCmd text=" + text(command));
    return faulted(11, nullptr);
}

TARVEX_API int Exp_Kplant_SetOutName(const char* name) {
    journal().line("CMD SetOutName text=" + text(name));
    return faulted(12, nullptr);
}

TARVEX_API int Exp_Kplant_UpdateOutput(void) {
    journal().line("CMD UpdateOutput");
    return faulted(13, nullptr);
}

TARVEX_API int Exp_Kplant_UpdateY_outputftno(double time, double* states, double* outputs,
                                             int* replyFlag, int e) {
    // Passing null inputs drops U, so y_j = 100(j+1) + t + X.
    if (outputs) model.outputs(time, nullptr, states, outputs);
    flagZero(replyFlag);
    journal().line("CMD UpdateY_outputftno t=" + num(time) + " e=" + std::to_string(e) +
                   " x=" + list(states, model.nS));
    return faulted(14, replyFlag);
}

TARVEX_API int Exp_Kplant_UpdateY_outputftyes(double time, double* inputs, double* states,
                                              double* outputs, int* replyFlag, int e) {
    // Unlike the ftno form, the inputs are passed through here, so U is added to every output.
    if (outputs) model.outputs(time, inputs, states, outputs);
    flagZero(replyFlag);
    journal().line("CMD UpdateY_outputftyes t=" + num(time) + " e=" + std::to_string(e) +
                   " u=" + list(inputs, model.nIn) + " x=" + list(states, model.nS));
    return faulted(15, replyFlag);
}

namespace {
int updateDX(int code, const char* op, double time, int a, double* inputs, double* states,
             double* derivatives, int* replyFlag, int n) {
    // Only the low byte of a is used, in the formula and in the journal alike: a = 257 acts as 1.
    if (derivatives) model.derivatives(a & 0xff, inputs, states, derivatives);
    flagZero(replyFlag);
    journal().line(std::string("CMD ") + op + " t=" + num(time) + " a=" +
                   std::to_string(a & 0xff) + " n=" + std::to_string(n) +
                   " u=" + list(inputs, model.nIn) + " x=" + list(states, model.nS));
    // The two derivative forms share this body and differ only in their code and journal name.
    return faulted(code, replyFlag);
}
}  // namespace

TARVEX_API int Exp_Kplant_UpdateDX_outputftno(double time, int a, double* inputs, double* states,
                                              double* derivatives, int* replyFlag, int n) {
    return updateDX(16, "UpdateDX_outputftno", time, a, inputs, states, derivatives, replyFlag, n);
}

TARVEX_API int Exp_Kplant_UpdateDX_outputftyes(double time, int a, double* inputs, double* states,
                                               double* derivatives, int* replyFlag, int n) {
    return updateDX(17, "UpdateDX_outputftyes", time, a, inputs, states, derivatives, replyFlag, n);
}

TARVEX_API int Exp_Kplant_SetSimWBPath(const char* path) {
    journal().line("CMD SetSimWBPath text=" + text(path));
    return faulted(18, nullptr);
}

TARVEX_API int Exp_Kplant_InitialWarmupAnalysis(void) {
    journal().line("CMD InitialWarmupAnalysis");
    return faulted(19, nullptr);
}

// Commands 1 and 10 have no direct form: a client that binds these is wrong.
TARVEX_API int Exp_Kplant_ReadCmd(const char*) {
    journal().line("UNEXPECTED ReadCmd");
    // These return 0 directly, without consulting the faults.
    return 0;
}
TARVEX_API int Exp_Kplant_ExecViewCmd(const char*) {
    journal().line("UNEXPECTED ExecViewCmd");
    return 0;
}

// Start and end hooks that the library registry runs.
TARVEX_API void tarvex_initialize(void) { journal().line("HOOK initialize"); }
// The hooks only journal and leave the model unchanged.
TARVEX_API void tarvex_terminate(void) { journal().line("HOOK terminate"); }

