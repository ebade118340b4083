// The plug-in's texts, byte for byte as the solver shows them.
#pragma once

namespace olvane::msg {

inline constexpr const char kLogHint[] =
    ", set the environment variable KOVRA_FMI_LOG to 1 to see the FMI log file.\n";

// Configuration file.
inline constexpr const char kConfigOpen[] = "Error opening FMI master config file.\n";
inline constexpr const char kConfigCorrupt[] = "Corrupt FMI master config file.\n";
inline constexpr const char kConfigVersion[] = "Invalid FMI master config file version.\n";
inline constexpr const char kConfigChoice[] = "Invalid FMU choice specified.\n";
inline constexpr const char kConfigVisibility[] = "Invalid visibility specified in FMI master config file.\n";
inline constexpr const char kConfigOrder[] =
    "Invalid output extrapolation order specified in FMI master config file.\n";
inline constexpr const char kConfigReadFailed[] = "Error reading FMI master config file.\n";
inline constexpr const char kConfigInstanceName[] = "Invalid instance name in FMI master config file.\n";

// Loading (GSI_Initialize).
inline constexpr const char kNoCwd[] = "Cannot get current working directory! ";
inline constexpr const char kNoUnzipPath[] = "Failure in allocating memory for path to unzip FMU! ";
inline constexpr const char kNoLocation[] = "Failure in allocating memory for FMU location! ";
inline constexpr const char kVersion[] = "The current environment only supports version 2.0.\n";
inline constexpr const char kParse[] = "Error parsing XML. \n";
inline constexpr const char kKind[] = "Unknown FMU kind encountered. Exiting...\n";
inline constexpr const char kDll[] = "Could not create the DLL loading mechanism(C-API) (error: %s).\n";
inline constexpr const char kVariableImport[] = "Something wrong with variable %zu during import\n";
inline constexpr const char kCounts[] =
    "Model Inputs or Outputs do not match up with corresponding data type counts\n";
inline constexpr const char kInstantiate[] = "fmi2_import_instantiate failed\n";
inline constexpr const char kVariableCount[] = "There are %zu variables in total \n";
inline constexpr const char kIoCount[] = "There are %zu inputs and %zu outputs in total \n";
inline constexpr const char kFmuVersion[] = "Version returned from FMU:   %s\n";
inline constexpr const char kPlatform[] = "Platform type returned:      %s\n";
inline constexpr const char kGuid[] = "GUID returned:   %s\n";

// Initialisation; each is followed by the log hint.
inline constexpr const char kInitFailed[] = "FMU initialization failed";
inline constexpr const char kSetupExperiment[] = "Experiment Setup failed during FMU initialization";
inline constexpr const char kVariableInit[] = "Something wrong with variable %d during import\n";
inline constexpr const char kSetInputs[] = "Set inputs failed during FMU initialization";
inline constexpr const char kEnterInit[] = "Enter initialization mode failed during FMU initialization";
inline constexpr const char kExitInit[] = "Exit initialization mode failed during FMU initialization";
inline constexpr const char kNewDiscrete[] = "Import new discrete states failed during FMU initialization";
inline constexpr const char kTerminateEvent[] =
    "Terminate Simulation event received from FMU during initialization";
inline constexpr const char kContinuousMode[] = "Enter continuous mode failed during FMU initialization";
inline constexpr const char kSetTime[] = "Set time failed during FMU initialization";
inline constexpr const char kIndicators[] = "Get event indicators failed during FMU initialization";
inline constexpr const char kGetOutputs[] = "Get outputs failed during FMU initialization";

// Small exports.
inline constexpr const char kVersionNumber[] = "07.00";
inline constexpr const char kSourceCreator[] = "FMU";
inline constexpr const char kRestart[] = "restart";

// Configuration file name: appended to the plug-in's own file name.
inline constexpr const char kConfigSuffix[] = "_kovra_master_fmi_plant_info";
inline constexpr const char kFmiLogFile[] = "fmilog.txt";
inline constexpr const char kFmiLogVariable[] = "KOVRA_FMI_LOG";

}  // namespace olvane::msg
