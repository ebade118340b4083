// The start-up behind KEI_Initialize and KEI_Start: start commands, run tag,
// EXENAME, the model-file test, then the launch and set-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kei_layer.h"
#include "kei_platform.h"
#include "kovra_plant.h"
#include "kplant_start.h"
#include "start_command.h"

namespace {

// The start-up's texts.
namespace text {
// Printed only when keiplat::printsSummary() holds, before any command is built.
constexpr char kBanner[] = "\n\nINTERFACE WITH KOVRA : STARTING SIMULATION ...\n\n";
constexpr char kModelMissing[] = "Kovra model file %s does not exist! Check working directory.";
constexpr char kStartup[] = "Error in Kovra(server) simulation startup.";
constexpr char kExenameTooLong[] =
    "Kovra user executable name of %lu characters is too long (at most %lu).";
}  // namespace text

// Existence test for the model files: true when the path opens for reading, and the file is closed
// again at once.
bool opens(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

// Returns 1 at once on a repeat call, and 0 after any failure. Failures are reported through
// kei::fail, except a refused confirmation or a failed allocation. Otherwise it returns the result
// of Kplant_InitSimEnvironment.
extern "C" int _InitModel(const char* installationDir, const char* userExecutable,
                          const char* outputName, const char* modelName, int numInputs,
                          char** inputNames, int* inputIds, int numOutputs, char** outputNames,
                          int* outputIds, int* numStates, int animation, int manualStart,
                          int simulationMode, int staticAnalysis, int numInitCommands,
                          char** initCommands, int solverSelection, const char* hostname,
                          const char* workingDir, int communicationMode,
                          int inputInterpolationOrder, int inputExtrapolationOrder,
                          int leadCosimulation, int plantInputId, int plantOutputId,
                          int zeroInitialInputs) {
    kei::Layer& L = kei::layer();
    L._numOutputs_ = numOutputs;
    L._simulation_mode_ = simulationMode;
    // The output count and mode above are stored even on a repeat call; the rest runs until
    // _initialized is set on success, so a failed start-up can be tried again.
    if (L._initialized == 1) return 1;
    // A text an earlier run left must not report this one.
    kei::clearPlantText();

    if (keiplat::printsSummary()) {
        std::fputs(text::kBanner, stdout);
        std::fflush(stdout);
    }

    const std::string tag = plantstart::RunTag(keiplat::processId());
    const plantstart::StartCommands commands = plantstart::BuildStartCommands(
        plantstart::buildStyle(), installationDir, userExecutable, tag, communicationMode,
        std::getenv("SHOW_CMD_WINDOW") != nullptr);
    // Animation 1 picks the view command and any other value the solver command; the same choice
    // picks the model file tested below.
    const std::string& command = animation == 1 ? commands.view : commands.solver;

    // EXENAME, kept in ctrl_env first: a name that does not fit is refused
    // rather than cut.
    const std::string exename = userExecutable ? userExecutable : "standard";
    const std::string record = keiplat::exenameRecord(exename);
    // The record must fit with its terminating NUL, hence >=. The limit reported is the room left
    // for the name: if ctrl_env held 64 bytes and the record added 8 characters, names up to 55
    // characters would pass.
    if (record.size() >= sizeof ctrl_env) {
        kei::fail(kei::format(
            text::kExenameTooLong, static_cast<unsigned long>(exename.size()),
            static_cast<unsigned long>(sizeof ctrl_env - 1 - (record.size() - exename.size()))));
        return 0;
    }
    std::memcpy(ctrl_env, record.c_str(), record.size() + 1);
    keiplat::setVariable("EXENAME", exename.c_str());

    // The confirmation is asked only when the summary prints; a 0 from it ends the start-up before
    // anything is allocated.
    if (keiplat::printsSummary() &&
        Kplant_IsSimDataConfirmed(
            animation, manualStart, simulationMode, command.c_str(), modelName, outputName,
            numInputs, inputNames, inputIds, numOutputs, outputNames, outputIds, initCommands,
            numInitCommands, staticAnalysis, solverSelection, communicationMode,
            inputInterpolationOrder, inputExtrapolationOrder, leadCosimulation, std::printf) == 0)
        return 0;

    double* initialInputs = nullptr;
    // A zeroed array is passed only when zeroInitialInputs is 1 and there are inputs; otherwise
    // null goes on. Every later exit frees it.
    if (numInputs > 0 && zeroInitialInputs == 1) {
        initialInputs =
            static_cast<double*>(std::calloc(static_cast<std::size_t>(numInputs), sizeof(double)));
        if (!initialInputs) return 0;
    }

    const std::string model = modelName ? modelName : "";
    // The view needs <model>.cmd, while the solver accepts <model>.kvd or <model>.kvde. In
    // communication mode 2 a missing file is not an error.
    const bool found =
        animation == 1 ? opens(model + ".cmd") : opens(model + ".kvd") || opens(model + ".kvde");
    if (!found && communicationMode != 2) {
        std::free(initialInputs);
        kei::fail(kei::format(text::kModelMissing, model.c_str()));
        return 0;
    }

    // Mode 1 passes the run tag where the other modes pass the host name.
    const char* hostOrTag = communicationMode == 1 ? tag.c_str() : hostname;
    kplantstart::ForgetRun();
    int result = Kplant_InitSimEnvironment(
        animation == 1 ? 1 : 0, manualStart, simulationMode, command.c_str(), modelName, outputName,
        numInputs, initialInputs, inputNames, inputIds, numOutputs, outputNames, outputIds,
        initCommands, numInitCommands, staticAnalysis, numStates, solverSelection, hostOrTag,
        workingDir, communicationMode, inputInterpolationOrder, inputExtrapolationOrder,
        leadCosimulation, plantInputId, plantOutputId);
    std::free(initialInputs);

    // The plant's own text, when it left one, is reported in place of the general start-up text.
    if (result == 0) {
        const std::string plant = kei::takePlantText();
        kei::fail(plant.empty() ? std::string(text::kStartup) : plant);
        // A retry must reach a new solver, not the one this start-up left.
        if (kplantstart::RunBegan()) {
            kplantstart::EndFailedRun();
            kei::clearPlantText();
        }
        return 0;
    }
    L._initialized = 1;
    return result;
}
