// Until the initial-speed run is built in, the step leaves the event file as
// it was shipped.
#include "batch_steps.h"

void RunInitialSpeedStep(FmuInstance*, const std::string&) {}
