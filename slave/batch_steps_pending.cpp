// Until the batch runs are built in, both steps leave the shipped model
// files as they are.
#include "batch_steps.h"

int RunParameterSettingStep(FmuInstance*, const std::string&) { return 0; }

void RunInitialSpeedStep(FmuInstance*, const std::string&) {}
