// The two loggers: the FMU's (fmu_logger) and the import layer's
// (fmilib_logger). Both append to "fmilog.txt" in the current directory,
// only while KOVRA_FMI_LOG is set, and fail silently.
#pragma once

#include "error_buffer.h"
#include "fmuimport.h"

namespace olvane {

void fmu_logger(fmi2ComponentEnvironment environment, fmi2String instance_name, fmi2Status status,
                fmi2String category, fmi2String message, ...) OLVANE_PRINTF(5, 6);
void fmilib_logger(jm_callbacks* callbacks, const char* module, jm_log_level_enu_t level,
                   const char* message);
bool fmi_log_enabled();
// The log's line for an event iteration that ended at its bound of rounds.
void log_event_iteration_bound(double t, int rounds);

}  // namespace olvane
