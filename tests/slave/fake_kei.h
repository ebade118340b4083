// A fake solver link for the slave tests: the eight KEI_* functions with a
// record of every call, deterministic outputs, an optional slow evaluation,
// a sticky failure at the n-th plant call and a count of plant calls in
// flight (two at once is a fault of the caller).
#pragma once

#include <string>
#include <vector>

namespace fakekei {

struct Call {
    std::string name;
    double time = 0.0;              // KEI_Outputs, KEI_InitializeConditions
    std::vector<double> inputs;     // KEI_Outputs
    bool onMainThread = true;       // the thread that first called the fake
    int policy = 0;                 // scheduling policy and priority of the caller
    int priority = 0;
    std::string cwd;
};

// Deep copy of the 27 start-up arguments.
struct StartUp {
    std::string installationDir, userExecutable, outputName, modelName;
    std::vector<std::string> inputNames, outputNames, initCommands;
    std::vector<int> inputIds, outputIds;
    bool userExecutableNull = false;
    int numInputs = 0, numOutputs = 0, animation = 0, manualStart = 0, simulationMode = 0;
    int staticAnalysis = 0, numInitCommands = 0, solverSelection = 0, communicationMode = 0;
    int inputInterpolationOrder = 0, inputExtrapolationOrder = 0, leadCosimulation = 0;
    int plantInputId = 0, plantOutputId = 0, zeroInitialInputs = 0;
    std::string hostname, workingDir;
};

// Output i at time t with inputs u: (i+1)·t + 0.5·(i+1)·t² + Σu.
double Output(int i, double t, const std::vector<double>& inputs);

void Reset();
std::vector<Call> Calls();
// The names of the calls, one a line ("KEI_Outputs@0.25" for evaluations).
std::string Sequence();
int Count(const std::string& name);
StartUp LastStartUp();
// Highest number of plant calls that were running at once.
int MaxInFlight();

// Each KEI_Outputs sleeps this long.
void SetOutputsDelayMs(int ms);
// The n-th plant call (1 = the next) fails, and the failure stays.
void FailAtCall(int n);

}  // namespace fakekei
