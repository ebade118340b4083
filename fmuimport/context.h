// The import context: the caller's callbacks and the last error text.
#pragma once

#include <string>

#include "fmuimport.h"
#include "instance_lock.h"

struct fmi_import_context_t {
    jm_callbacks callbacks;
    std::string last_error;
    // The lock of the folder this context loads into: taken by
    // fmi_import_get_fmi_version, held until the context ends (see
    // instance_lock.h for why and how).
    fmuimport::InstanceLock instance_lock;

    // Hands the message to the logger when the level allows it; an error or
    // fatal message is kept as the last error whatever the level.
    void log(jm_log_level_enu_t level, const char* module, const std::string& message);
};

namespace fmuimport {
// The layer's messages name these modules.
inline constexpr const char* kModuleUnpack = "FMIZIP";
inline constexpr const char* kModuleXml = "FMI2XML";
inline constexpr const char* kModuleCapi = "FMICAPI";
}  // namespace fmuimport
