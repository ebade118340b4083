// What exit-initialization leaves behind for stepping, for the tests that
// drive the slave core on the fake solver link: the settings taken over, the
// plant started, the first step at 0.0 and, above scale 1, the thread.
#pragma once

#include <string>
#include <vector>

#include "fmi2FunctionTypes.h"

namespace slavetest {

struct RunSettings {
    int scale = 1;
    int rate = 1;
    int order = 0;
    bool startThread = true;  // false: as if exit-initialization failed before its last step
};

// 0 when the run stands (the first step's result is not examined).
int StartPlantRun(fmi2Component c, const RunSettings& settings);

// A model with two inputs (vr 0, 1) and two outputs (vr 2, 4) among five reals.
std::string SteppingModelInfo();
// The same with a declared pause_simulation at boolean vr 2.
std::string SteppingModelInfoWithPause();
// No real variable at all: no inputs, no outputs.
std::string ModelInfoWithoutReals();

constexpr fmi2ValueReference kInputVrs[] = {0, 1};
constexpr fmi2ValueReference kOutputVrs[] = {2, 4};
constexpr fmi2ValueReference kPauseVr = 2;

// The real slots of the two outputs.
std::vector<double> Outputs(fmi2Component c);

// Number of threads of this process.
int ThreadCount();

}  // namespace slavetest
