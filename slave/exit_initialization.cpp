// fmi2ExitInitializationMode: the values the master has set become a running
// plant. The general parameters become the slave settings and the solver's
// environment, the installation and resource directories are found, the
// batch runs regenerate the model files, the plant starts, takes its first
// step at the start time and, above communication scale 1, the background thread runs.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "call_state.h"
#include "fmu_batch.h"
#include "fmu_initial_speed.h"
#include "exit_init_platform.h"
#include "exit_init_texts.h"
#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "kei_interface.h"
#include "model_files_lock.h"
#include "own_environment.h"
#include "rt_animation_merge.h"
#include "slave_state.h"
#include "slot_table.h"
#include "step_thread.h"
#include "text_lines.h"

using namespace exitinit;

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool ValidInstallation(const std::string& directory) { return Exists(InstallationLauncher(directory)); }

// The value as it was read, in quotes, between two texts.
std::string Quoted(const char* before, const std::string& value, const char* after) {
    return std::string(before) + "\"" + value + "\"" + after;
}

// The slot of a general parameter; NULL when modelInfo.xml declares none.
FmuVariable* Slot(FmuInstance* c, int row) {
    const GeneralParam& gp = Data.generalParams[row];
    if (!gp.declared) return nullptr;
    FmuVariable* slots = SlotArray(c, gp.datatype);
    if (!slots || gp.vr < 0 || gp.vr >= SlotCount(gp.datatype)) return nullptr;
    return &slots[gp.vr];
}

// The low byte of a boolean parameter (0 when undeclared).
int BooleanByte(FmuInstance* c, int row) {
    const FmuVariable* v = Slot(c, row);
    return v ? static_cast<int>(v->value->boolean & 0xFFu) : 0;
}

// The text of a string parameter; empty counts as not given.
const char* GivenText(FmuInstance* c, int row) {
    const FmuVariable* v = Slot(c, row);
    if (!v || !v->value->string || !v->value->string[0]) return nullptr;
    return v->value->string;
}

// What exit-initialization works with between its steps.
struct Run {
    FmuInstance* c;
    int visible;  // effective visibility: 1 asks the View session
    int warmup;
    int staticAnalysis;
    int zeroInputs;
    int threadStats;
    std::string installation;
    std::string startDirectory;
    std::string previousDirectory;  // cCurrentPath
    bool plantCalled;               // KEI_Initialize was reached
    bool away;                      // in the resource directory, not yet back
};

void Using(const Run& r, int value, const char* name) {
    if (r.c->loggingOn) fmu_report(r.c, fmi2OK, "INFO", kUsingValue, value, name);
}

void UsingText(const Run& r, const char* text, const char* name) {
    if (r.c->loggingOn) fmu_report(r.c, fmi2OK, "INFO", kUsingText, text, name);
}

void WarnInvalid(const Run& r, int value, const char* name, int setting) {
    fmu_report_twin(r.c, fmi2Warning, "WARNING", "", kInvalidValue, value, name, setting);
}

void Error(const Run& r, const char* text) { fmu_report_twin(r.c, fmi2Fatal, "ERROR", "", "%s", text); }

void Info(const Run& r, const char* text) { fmu_report_twin(r.c, fmi2OK, "INFO", "", "%s", text); }

// A1: the four booleans, taken as they are.
void ReadBooleans(Run& r) {
    struct Row {
        int row;
        int Run::*byte;
    };
    static const Row kRows[] = {
        {GP_INITIAL_STATIC_ANALYSIS, &Run::staticAnalysis},
        {GP_INITIALIZE_INPUTS_TO_ZERO, &Run::zeroInputs},
        {GP_INITIAL_WARMUP_ANALYSIS, &Run::warmup},
        {GP_SOLVER_THREAD_STATS, &Run::threadStats},
    };
    for (const Row& row : kRows) {
        r.*row.byte = BooleanByte(r.c, row.row);
        if (Slot(r.c, row.row)) Using(r, r.*row.byte, kGeneralParamSpecs[row.row].name);
    }
    r.warmup = r.warmup == 1;
}

// The order rule: above scale 1 an order the master left alone is 1. Any
// set counts, also one equal to the start value: the master asked for it.
void ReadOrder(Run& r, int row, int* setting) {
    const FmuVariable* v = Slot(r.c, row);
    if (!v) return;
    const int value = v->value->integer;
    const bool above = g_settings.communication_scale > 1;
    const char* name = kGeneralParamSpecs[row].name;
    if (static_cast<unsigned int>(value) <= 3u) {
        *setting = above && v->set == 0 ? 1 : value;
        Using(r, *setting, name);
    } else {
        if (above) *setting = 1;
        WarnInvalid(r, value, name, *setting);
    }
}

// A2: the six integers, each validated in its turn.
void ReadIntegers(Run& r) {
    struct Row {
        int row;
        int SlaveSettings::*setting;
        int SlaveSettings::*counter;  // also takes a valid value; may be null
        int low, high;
    };
    static const Row kRows[] = {
        {GP_OUTPUT_RATE, &SlaveSettings::fmu_output_rate, &SlaveSettings::output_counter, 1, 0},
        {GP_SOLVER_SELECTION, &SlaveSettings::solver_selection, nullptr, 1, 2},
        {GP_COMMUNICATION_MODE, &SlaveSettings::communication_mode, nullptr, 1, 3},
        {GP_COMMUNICATION_SCALE, &SlaveSettings::communication_scale, &SlaveSettings::communication_counter,
         1, 0},
    };
    for (const Row& row : kRows) {
        const FmuVariable* v = Slot(r.c, row.row);
        if (!v) continue;
        const int value = v->value->integer;
        const char* name = kGeneralParamSpecs[row.row].name;
        if (value >= row.low && (row.high == 0 || value <= row.high)) {
            g_settings.*row.setting = value;
            if (row.counter) g_settings.*row.counter = value;
            Using(r, value, name);
        } else {
            WarnInvalid(r, value, name, g_settings.*row.setting);
        }
    }
    ReadOrder(r, GP_INPUT_INTERPOLATION_ORDER, &g_settings.input_interp_order);
    ReadOrder(r, GP_OUTPUT_EXTRAPOLATION_ORDER, &g_settings.output_extrap_order);
}

// A3: a thread count the master set goes to the solver through the environment.
void ReadThreadCount(Run& r) {
    const FmuVariable* v = Slot(r.c, GP_SOLVER_THREAD_COUNT);
    if (!v) return;
    const int value = v->value->integer;
    const char* name = kGeneralParamSpecs[GP_SOLVER_THREAD_COUNT].name;
    if (value < 1) {
        fmu_report_twin(r.c, fmi2Warning, "WARNING", "", kInvalidThreadCount, value);
        return;
    }
    if (v->changed == 1) {
        static const char kVariable[] = "OZR_KOVRA_FORCE_NTHREAD";
        if (std::getenv(kVariable)) {
            fmu_report(r.c, fmi2Warning, "WARNING", kVariableIsSet, kVariable);
            return;
        }
        if (SetEnvironmentText(kVariable, std::to_string(value))) g_setLocally.env_force_nthread_set_locally = 1;
    }
    if (r.c->loggingOn) fmu_report(r.c, fmi2OK, "INFO", kUsingQuotedValue, value, name);
}

// A4 to A6: the texts.
void ReadTexts(Run& r) {
    if (const char* path = GivenText(r.c, GP_KOVRA_PATH_FOR_FMU))
        if (!std::getenv("KOVRA_PATH_FOR_FMU")) UsingText(r, path, kGeneralParamSpecs[GP_KOVRA_PATH_FOR_FMU].name);

    struct Row {
        int row;
        const char* variable;
        unsigned int SetLocallyFlags::*flag;
    };
    static const Row kRows[] = {
        {GP_THREAD_AFFINITY_SET0, "QEL_KOVRA_THREAD_AFFINITY_SET0", &SetLocallyFlags::env_affinity_set0_set_locally},
        {GP_THREAD_AFFINITY_SET1, "QEL_KOVRA_THREAD_AFFINITY_SET1", &SetLocallyFlags::env_affinity_set1_set_locally},
        {GP_QEL_KOVRA_REALTIME, "QEL_KOVRA_REAL_TIME", &SetLocallyFlags::env_realtime_set_locally},
    };
    for (const Row& row : kRows) {
        const char* text = GivenText(r.c, row.row);
        if (!text) continue;
        if (std::getenv(row.variable)) {
            fmu_report(r.c, fmi2Warning, "WARNING", kVariableIsSet, row.variable);
            continue;
        }
        if (SetEnvironmentText(row.variable, text)) g_setLocally.*row.flag = 1;
        UsingText(r, text, kGeneralParamSpecs[row.row].name);
    }

    if (const char* host = GivenText(r.c, GP_KOVRA_HOSTNAME)) {
        if (std::strlen(host) >= sizeof g_settings.kovra_hostname) {
            fmu_report_twin(r.c, fmi2Warning, "WARNING", "", kHostnameTooLong, g_settings.kovra_hostname);
        } else {
            std::memcpy(g_settings.kovra_hostname, host, std::strlen(host) + 1);
            UsingText(r, host, kGeneralParamSpecs[GP_KOVRA_HOSTNAME].name);
        }
    }
}

// Step B. 0, or -1 to fail.
int CheckCombinations(Run& r) {
    if (g_settings.communication_mode == 3) {
        if (g_settings.solver_selection != 2) {
            Error(r, kDirectNeedsCxx);
            return -1;
        }
        if (r.visible == 1) {
            std::fputs(kDirectNotVisibleLine, stderr);
            fmu_report(r.c, fmi2Warning, "WARNING", "%s", kDirectNotVisible);
            r.visible = 0;
        }
    }
    if (r.warmup == 1 && r.visible == 1)
        fmu_report_twin(r.c, fmi2Warning, "WARNING", "", "%s", kWarmupNeedsBatch);
    return 0;
}

// Step C.
void SimWBAndExtrapolation(Run& r) {
    FindSimWBPathOnThisPlatform();
    if (r.threadStats == 1) {
        if (!Path[0]) fmu_report_twin(r.c, fmi2Warning, "WARNING", "", "%s", kStatsNeedSimWB);
        else KEI_SetSimWBPath(Path);
    }
    if (g_settings.communication_mode != 3 && Path[0]) Info(r, kDirectRecommended);
    if (g_settings.communication_scale == 1 && g_settings.output_extrap_order != 0)
        fmu_report_twin(r.c, fmi2Warning, "WARNING", "", "%s", kNoExtrapolationAtScaleOne);
}

// The alias command prints the installation directory as its last line.
// False when it cannot be started.
bool RunAlias(Run& r) {
    std::FILE* output = StartAliasCommand(Data.alias);
    if (!output) return false;
    std::string line;
    while (ReadLine(output, line)) r.installation = WithoutNewline(line);
    EndAliasCommand(output);
    return true;
}

// A directory that the variable or the parameter names; -1 when it holds
// no launcher (the twin ends with a full stop, the report does not). The
// text names the value as it was read.
int TakeNamedDirectory(Run& r, const std::string& directory, const std::string& shown, const char* corrupt,
                       const char* used) {
    r.installation = directory;
    if (!ValidInstallation(r.installation)) {
        std::string text = corrupt;
        text += Quoted(": ", shown, "");
        std::fprintf(stderr, "%s.\n", text.c_str());
        fmu_report(r.c, fmi2Fatal, "ERROR", "%s", text.c_str());
        return -1;
    }
    Info(r, used);
    return 0;
}

// The alias command, or else the exported directory. -1 when neither gives
// one; in TCP/IP mode the installation may be on another PC.
int AliasOrExportedDirectory(Run& r, bool otherPcInTcpMode) {
    if (RunAlias(r)) return 0;
    Info(r, kAliasNotStarted);
    if (Exists(r.installation)) return 0;
    if (otherPcInTcpMode && g_settings.communication_mode == 2) {
        Info(r, kAssumedOnAnotherPc);
        return 0;
    }
    Error(r, kInstallationNotFound);
    return -1;
}

// Step D. 0, or -1 to fail.
int FindInstallation(Run& r) {
    r.installation = ExportedInstallationDirectory();
    const int mode = g_settings.communication_mode;
    std::string variable, shown;
    if (InstallationVariable(variable, shown)) {
        if (!Exists(variable)) {
            Error(r, (kVariablePathMissing + Quoted(kVariableHolds, shown, ".")).c_str());
            Error(r, kInstallationNotFound);
            return -1;
        }
        if (TakeNamedDirectory(r, variable, shown, kVariablePathCorrupt, kVariablePathUsed) != 0) return -1;
    } else if (const char* parameter = GivenText(r.c, GP_KOVRA_PATH_FOR_FMU)) {
        if (Exists(parameter)) {
            if (TakeNamedDirectory(r, parameter, parameter, kParameterPathCorrupt, kParameterPathUsed) != 0)
                return -1;
        } else {
            std::fprintf(stderr, kParameterPathMissingLine, Data.alias);
            fmu_report(r.c, fmi2OK, "INFO", kParameterPathMissing, Data.alias);
            if (AliasOrExportedDirectory(r, true) != 0) return -1;
        }
    } else if (mode != 2) {
        if (AliasOrExportedDirectory(r, false) != 0) return -1;
    }
    if (r.installation.empty() && mode != 2) {
        Error(r, kNoInstallationAtAll);
        return -1;
    }
    return 0;
}

// Step E. 0, or -1 to fail.
int EnterResourceDirectory(Run& r) {
    std::string dir = r.c->resourceDir;
    if (dir.compare(0, 7, "file://") == 0) dir.erase(0, 7);
    if (dir.size() >= 3 && dir[0] == '/' && dir[2] == ':') dir.erase(0, 1);
    r.startDirectory = dir;
    if (!CurrentDirectory(r.previousDirectory)) {
        std::fputs(kNoCurrentDirectoryLine, stderr);
        fmu_report(r.c, fmi2Fatal, "ERROR", "%s", kNoCurrentDirectory);
        return -1;
    }
    if (!EnterDirectory(r.startDirectory)) {
        std::fprintf(stderr, kNoResourceDirectoryLine, r.startDirectory.c_str());
        fmu_report(r.c, fmi2Fatal, "ERROR", kNoResourceDirectory, r.startDirectory.c_str());
        return -1;
    }
    r.away = true;
    return 0;
}

// Step F: the model files.
void UpdateModelFiles(Run& r) {
    bool hasModelParameters = false;
    for (int first : Data.firstModelParamVr) hasModelParameters |= first != -1;
    if (hasModelParameters) RunParameterSettingStep(r.c, r.installation);
    if (Data.productType == 0) return;
    const FmuVariable* speed = Slot(r.c, GP_INITIAL_SPEED);
    if (speed && speed->changed) RunInitialSpeedStep(r.c, r.installation);
    UpdateRtAnimation(r.c, Path);
}

// Back to the directory exit-initialization began in; false when it cannot
// be entered (the standard-error line is written, the master is told why).
bool ReturnToPreviousDirectory(Run& r) {
    std::string reason;
    r.away = false;
    if (ReturnToDirectory(r.previousDirectory, reason)) return true;
    std::fputs(kNoPreviousDirectoryLine, stderr);
    fmu_report(r.c, fmi2Fatal, "ERROR", kNoPreviousDirectory, r.previousDirectory.c_str(), reason.c_str());
    return false;
}

// Steps G and H. 0, or -1 to fail.
int StartPlant(Run& r) {
    const int mode = g_settings.communication_mode;
    if (mode == 2) {
        r.startDirectory = Data.appDir;
        if (!ReturnToPreviousDirectory(r)) return -1;
    }
    // The commands are one text: the solver link would refuse a second
    // entry only after the solver has started.
    if (Data.initCommandCount < 0 || Data.initCommandCount > 1) {
        fmu_report_twin(r.c, fmi2Fatal, "ERROR", "", kCommandCountUnsupported, Data.initCommandCount);
        if (mode != 2) ReturnToPreviousDirectory(r);
        return -1;
    }
    const std::size_t n = Data.initCommandCount > 0 ? static_cast<std::size_t>(Data.initCommandCount) : 1;
    char** commands = static_cast<char**>(r.c->functions.allocateMemory(n, sizeof(char*)));
    if (!commands) {
        std::fputs(kNoCommandListLine, stderr);
        if (mode != 2) ReturnToPreviousDirectory(r);
        return -1;
    }
    for (std::size_t i = 0; i < n; ++i) commands[i] = nullptr;
    commands[0] = Data.initCommands;

    int numStates = 0;
    r.plantCalled = true;
    KEI_Initialize(r.installation.c_str(), Data.userExe, Data.modelIdentifier, Data.modelIdentifier,
                   Data.numInputs, Data.inputNames, Data.inputIds, Data.numOutputs, Data.outputNames,
                   Data.outputIds, &numStates, r.visible, 0, 1, r.staticAnalysis == 1 ? 1 : 0,
                   Data.initCommandCount, commands, g_settings.solver_selection, g_settings.kovra_hostname,
                   r.startDirectory.c_str(), mode, g_settings.input_interp_order, 0, 0, Data.pInputId,
                   Data.pOutputId, r.zeroInputs == 1 ? 1 : 0);
    r.c->functions.freeMemory(commands);
    if (KEI_Exception(Msg)) {
        std::fprintf(stderr, kExceptionCaptured, Msg);
        fmu_report(r.c, fmi2Fatal, "ERROR", kExceptionCaptured, Msg);
        if (mode != 2) ReturnToPreviousDirectory(r);
        return -1;
    }
    g_run.plantStarted = true;
    return 0;
}

// The plant's failure text, on standard error and to the master. True when
// the last plant call failed.
bool PlantFailed(const Run& r) {
    if (!KEI_Exception(Msg)) return false;
    std::fprintf(stderr, kExceptionCaptured, Msg);
    fmu_report(r.c, fmi2Fatal, "ERROR", kExceptionCaptured, Msg);
    return true;
}

// Step I. 0, or -1 to fail.
int FirstResults(Run& r) {
    if (g_settings.communication_mode != 2 && !ReturnToPreviousDirectory(r)) return -1;
    double states[10] = {0};
    int numStates = 0;
    // The run starts at the master's start time: the first outputs, the
    // history's first sample and the bound of the first step lie there.
    const double start = r.c->startTime;
    BeginRunAt(start);
    KEI_InitializeConditions(start, states, &numStates, 1);
    // The plant runs: the first step is the run's, as the master's are.
    r.c->state = kStateStepComplete;
    fmi_do_step(r.c, start, 1.0, fmi2False);
    if (PlantFailed(r)) return -1;
    if (r.warmup == 1 && r.visible == 0) KEI_EnableInitialWarmupAnalysis(1);
    if (PlantFailed(r)) return -1;
    if (g_settings.communication_scale > 1 && StartStepThread(r.c) != 0) return -1;
    return 0;
}

// After a failure nothing of this run is left for the next instance: the
// plant is ended and the variables set here are taken out again.
void Undo(Run& r) {
    if (r.plantCalled) {
        fmi_terminate(r.c);
        return;
    }
    RestoreOwnEnvironment();
    g_run.plantStarted = false;
}

}  // namespace

int calc_initialize(FmuInstance* c) {
    Run r{c, c->visible == 1 ? 1 : 0, 0, 0, 0, 0, {}, {}, {}, false, false};
    ReadBooleans(r);
    ReadIntegers(r);
    ReadThreadCount(r);
    ReadTexts(r);
    int result = CheckCombinations(r);
    if (result == 0) {
        SimWBAndExtrapolation(r);
        result = FindInstallation(r);
    }
    if (result == 0) result = EnterResourceDirectory(r);
    if (result == 0) {
        // Until the solver has read the model files, no other process on
        // this folder backs them up, regenerates or restores them.
        ModelFilesLock lock;
        UpdateModelFiles(r);
        result = StartPlant(r);
    }
    if (result == 0) result = FirstResults(r);
    if (result == 0) return 0;
    // Whatever failed, the master is not left in the resource directory.
    if (r.away) ReturnToPreviousDirectory(r);
    Undo(r);
    return 1;
}

extern "C" {

fmi2Status fmi_exit_initialization_mode(fmi2Component component) {
    fmi2Status status;
    FmuInstance* c = LiveInstance(component, "fmi2ExitInitializationMode", &status);
    if (!c) return status;
    if (!MayCall(c, kCallExitInitializationMode, "fmi2ExitInitializationMode")) return fmi2Error;
    if (calc_initialize(c) == 0) return fmi2OK;
    c->state = kStateFatal;
    fmu_report(c, fmi2Fatal, "ERROR", "%s", kInitializationFailed);
    return fmi2Fatal;
}

}  // extern "C"
