// The settings summary that the Linux build prints at start-up.
#include <string>

#include "kplant_start.h"

namespace {

namespace text {
// The formats are a label with its value, a bare line, and numbered inputs and outputs with the
// number padded to three places.
constexpr char kLabelled[] = "%s: %s\n";
constexpr char kLine[] = "%s\n";
constexpr char kInput[] = "Kovra model input  #%3d, name: %s\n";
constexpr char kOutput[] = "Kovra model output #%3d, name: %s\n";
constexpr char kPlenkModel[] = "Kovra Plenk model file";
constexpr char kSolverModel[] = "Kovra Solver model file";
constexpr char kOutputFile[] = "Output file";
constexpr char kNoOutput[] = "No output files requested";
constexpr char kInteractive[] = "Interactive Simulation (using Kovra Plenk)";
constexpr char kPlenkCommand[] = "Kovra Plenk start command";
constexpr char kBatch[] = "Batch Simulation (using Kovra Solver)";
constexpr char kSolverCommand[] = "Kovra Solver start command";
constexpr char kFortran[] = "Fortran Solver is used";
constexpr char kCxx[] = "C++ Solver is used";
constexpr char kPipe[] = "Pipe(DDE) based simulation";
constexpr char kTcp[] = "TCP / IP based simulation";
constexpr char kRealTime[] = "Real-Time simulation";
constexpr char kMode[] = "Simulation Mode";
constexpr char kDiscrete[] = "discrete";
constexpr char kContinuous[] = "continuous";
constexpr char kManual[] = "Manual Initialization (Kovra must be launched first)";
constexpr char kAutomatic[] = "Automatic Initialization (Kovra automatically launched)";
constexpr char kStatics[] = "Static simulation requested before coupling begins";
constexpr char kNoStatics[] = "No Static simulation requested before coupling begins";
constexpr char kCommand[] = "Initialization commands";
constexpr char kExtrap[] = "Plant Input extrapolation order for KOVRA";
constexpr char kInterp[] = "Plant Input interpolation order for KOVRA";
// What stands for a text the caller did not give.
constexpr char kNone[] = "(null)";
}  // namespace text

// A null text prints as kNone, so `print` is never given a null for "%s".
const char* shown(const char* s) { return s ? s : text::kNone; }

// A null array prints kNone for every index. Otherwise entry `i` is read, so the array must hold
// as many entries as the count the caller gives.
const char* nameAt(char** names, int i) { return names ? shown(names[i]) : text::kNone; }

}  // namespace

extern "C" int Kplant_IsSimDataConfirmed(
    int animation, int manual, int simulationMode, const char* startCommand, const char* modelName,
    const char* outputName, int numInputs, char** inputNames, int* /*inputIds*/, int numOutputs,
    char** outputNames, int* /*outputIds*/, char** initCommands, int numInitCommands, int statics,
    int solverSelection, int communicationMode, int interpolationOrder, int extrapolationOrder,
    int leadCosimulation, int (*print)(const char*, ...)) {
    // Without a print function nothing is shown, yet 1 is still returned.
    if (!print) return 1;
    // Only the value 1 selects the Plenk texts; any other value, 2 for example, selects the Solver
    // texts.
    const bool view = animation == 1;
    print(text::kLabelled, view ? text::kPlenkModel : text::kSolverModel, shown(modelName));
    // Numbering starts at 1, so the input at index 0 prints as "#  1".
    for (int i = 0; i < numInputs; ++i) print(text::kInput, i + 1, nameAt(inputNames, i));
    for (int i = 0; i < numOutputs; ++i) print(text::kOutput, i + 1, nameAt(outputNames, i));
    if (outputName)
        print(text::kLabelled, text::kOutputFile, outputName);
    else
        print(text::kLine, text::kNoOutput);
    if (view) {
        print(text::kLine, text::kInteractive);
        print(text::kLabelled, text::kPlenkCommand, shown(startCommand));
    } else {
        print(text::kLine, text::kBatch);
        print(text::kLabelled, text::kSolverCommand, shown(startCommand));
    }
    print(text::kLine, solverSelection == 1 ? text::kFortran : text::kCxx);
    // Mode 1 prints as pipe and 2 as TCP; any other value, 0 or 3 for example, is reported as
    // real-time.
    print(text::kLine, communicationMode == 1   ? text::kPipe
                       : communicationMode == 2 ? text::kTcp
                                                : text::kRealTime);
    // Any nonzero simulationMode counts as discrete and any nonzero `manual` as manual, but
    // `statics` must be exactly 1.
    print(text::kLabelled, text::kMode, simulationMode != 0 ? text::kDiscrete : text::kContinuous);
    print(text::kLine, manual != 0 ? text::kManual : text::kAutomatic);
    print(text::kLine, statics == 1 ? text::kStatics : text::kNoStatics);
    for (int i = 0; i < numInitCommands; ++i)
        print(text::kLabelled, text::kCommand, nameAt(initCommands, i));
    // Only one order is printed: the extrapolation order when leadCosimulation is nonzero, the
    // interpolation order otherwise. For example, lead 0 with interpolation 1 prints "Plant Input
    // interpolation order for KOVRA: 1". The number is turned into text because kLabelled takes
    // "%s".
    const std::string order =
        std::to_string(leadCosimulation ? extrapolationOrder : interpolationOrder);
    print(text::kLabelled, leadCosimulation ? text::kExtrap : text::kInterp, order.c_str());
    return 1;
}
