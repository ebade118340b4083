/*
 * Brings a slave instance to where exit-initialization leaves it for stepping. StartPlantRun
 * copies the run settings into g_settings, starts the plant through the KEI interface and does the
 * first step at time 0, checking for solver exceptions along the way. The model-info builders
 * derive variants of the valid model description by text substitution. Outputs and ThreadCount
 * read back results for the tests.
 */
#include "plant_run.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "kei_interface.h"
#include "slave_fixture.h"
#include "slave_state.h"
#include "step_thread.h"

namespace slavetest {

int StartPlantRun(fmi2Component component, const RunSettings& s) {
    auto* c = static_cast<FmuInstance*>(component);
    // Both counters start equal to their periods: scale for communication, rate for output.
    g_settings.communication_scale = s.scale;
    g_settings.communication_counter = s.scale;
    g_settings.fmu_output_rate = s.rate;
    g_settings.output_counter = s.rate;
    g_settings.output_extrap_order = s.order;
    int numStates = 0;
    // The solver takes an array of command-string pointers; this one holds the single pointer
    // Data.initCommands.
    char* commands[] = {Data.initCommands};
    KEI_Initialize("/opt/kovra", Data.userExe, Data.modelIdentifier, Data.modelIdentifier,
                   Data.numInputs, Data.inputNames, Data.inputIds, Data.numOutputs, Data.outputNames,
                   Data.outputIds, &numStates, 0, 0, 1, 0, Data.initCommandCount, commands,
                   g_settings.solver_selection, g_settings.kovra_hostname, c->resourceDir,
                   g_settings.communication_mode, g_settings.input_interp_order, 0, 0, Data.pInputId,
                   Data.pOutputId, 0);
    char text[1024];
    // A solver exception after initialize returns -1 before plantStarted is set, so a failed start
    // never leaves the run marked as started.
    if (KEI_Exception(text)) return -1;
    g_run.plantStarted = true;
    // The instance is marked step-complete before the first fmi_do_step, which runs from time 0.0
    // with step size 1.0.
    c->state = kStateStepComplete;
    double states[10] = {0};
    KEI_InitializeConditions(0.0, states, &numStates, 1);
    fmi_do_step(c, 0.0, 1.0, fmi2False);
    if (KEI_Exception(text)) return -1;
    // The step thread starts only when the communication scale exceeds 1 and startThread is set,
    // and its result becomes the return value; otherwise the run stands with 0.
    if (s.scale > 1 && s.startThread) return StartStepThread(c);
    return 0;
}

std::string SteppingModelInfo() {
    // Widens the single output to two (ids 21,22 at vr 2,4) and raises the first count in the
    // value list from 4 to 5, in step with the added real.
    std::string doc = Edit(ValidModelInfo(), R"(<Outputs number="1" id="21" vr="2" names="speed"/>)",
                           R"(<Outputs number="2" id="21,22" vr="2,4" names="speed,yaw"/>)");
    return Edit(doc, R"(value="4,8,6,2")", R"(value="5,8,6,2")");
}

std::string SteppingModelInfoWithPause() {
    return Edit(SteppingModelInfo(), "</GeneralParams>",
                R"(<Param datatype="boolean" vr="2" name="pause_simulation" description="" value="false"/>
    </GeneralParams>)");
}

std::string ModelInfoWithoutReals() {
    std::string doc = Edit(ValidModelInfo(), R"(<Inputs number="2" id="11,12" vr="0,1" names="steer,throttle"/>)",
                           R"(<Inputs number="0"/>)");
    doc = Edit(doc, R"(<Outputs number="1" id="21" vr="2" names="speed"/>)", R"(<Outputs number="0"/>)");
    // With both inputs, the output and the mass parameter removed, the first count in the value
    // list falls from 4 to 0.
    doc = Edit(doc, R"(value="4,8,6,2")", R"(value="0,8,6,2")");
    return Edit(doc,
                R"(<Param datatype="real" vr="3" name="mass" description="PARAMETER_VARIABLE:.demo_car.mass" value="0.1"/>)",
                "");
}

std::vector<double> Outputs(fmi2Component c) {
    std::vector<double> y(2);
    fmi_get_real(c, kOutputVrs, 2, y.data());
    return y;
}

int ThreadCount() {
#ifdef _WIN32
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    int n = 0;
    // The snapshot lists every thread on the system, so only those owned by this process are
    // counted.
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e))
        n += e.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snap);
    return n;
#else
    int n = 0;
    // Each entry under /proc/self/task is one thread of this process.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
#endif
}

}  // namespace slavetest
