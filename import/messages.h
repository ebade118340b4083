// The plug-in's texts, byte for byte as the solver shows them.
#pragma once

namespace olvane::msg {

// Appended directly after an error text, so it starts with a comma to continue that sentence; the
// variable it names is the one in kFmiLogVariable.
inline constexpr const char kLogHint[] =
    ", set the environment variable KOVRA_FMI_LOG to 1 to see the FMI log file.\n";

// Configuration file.
inline constexpr const char kConfigOpen[] = "Error opening FMI master config file.\n";
// Set by read_master_config whenever a slot or a text comes up short of its bytes, whichever field
// it was.
inline constexpr const char kConfigCorrupt[] = "Corrupt FMI master config file.\n";
// The first slot must read 201 or 202; version 202 adds the extrapolation-order slot at the end.
inline constexpr const char kConfigVersion[] = "Invalid FMI master config file version.\n";
// The second slot must be 0, read as "ME", or 1, read as "CS".
inline constexpr const char kConfigChoice[] = "Invalid FMU choice specified.\n";
// The visibility slot accepts only 0 or 1.
inline constexpr const char kConfigVisibility[] = "Invalid visibility specified in FMI master config file.\n";
// Checked only for version 202, where the last slot must lie in 0 to 3.
inline constexpr const char kConfigOrder[] =
    "Invalid output extrapolation order specified in FMI master config file.\n";
inline constexpr const char kConfigReadFailed[] = "Error reading FMI master config file.\n";
// Followed by why and the name: the name becomes a folder below fmu.
inline constexpr const char kConfigInstanceName[] = "Invalid instance name in FMI master config file.";
// Concatenated right after kConfigInstanceName, whose period needs this leading space; the reason
// from instance_name_accepted then completes the sentence, as in "... The instance name, a folder
// below fmu, is empty: \"\"" and a newline.
inline constexpr const char kConfigInstanceNameWhy[] = " The instance name, a folder below fmu, ";
// A text longer than its buffer: which, its declared length and the most
// a text may have.
inline constexpr const char kConfigTooLong[] = "%s in FMI master config file too long: %lu bytes, at most %lu.\n";
// This and kConfigPath are the first argument read_text gives kConfigTooLong; a 2000-byte name
// yields "Instance name in FMI master config file too long: 2000 bytes, at most 1023."
inline constexpr const char kConfigName[] = "Instance name";
inline constexpr const char kConfigPath[] = "FMU path";

// Loading (GSI_Initialize).
inline constexpr const char kNoCwd[] = "Cannot get current working directory! ";
inline constexpr const char kNoUnzipPath[] = "Failure in allocating memory for path to unzip FMU! ";
inline constexpr const char kNoLocation[] = "Failure in allocating memory for FMU location! ";
inline constexpr const char kVersion[] = "The current environment only supports version 2.0.\n";
inline constexpr const char kParse[] = "Error parsing XML. \n";
inline constexpr const char kKind[] = "Unknown FMU kind encountered. Exiting...\n";
// %s takes a C string holding the loader's error.
inline constexpr const char kDll[] = "Could not create the DLL loading mechanism(C-API) (error: %s).\n";
inline constexpr const char kVariableImport[] = "Something wrong with variable %zu during import\n";
inline constexpr const char kCounts[] =
    "Model Inputs or Outputs do not match up with corresponding data type counts\n";
inline constexpr const char kInstantiate[] = "fmi2_import_instantiate failed\n";
inline constexpr const char kNoInstanceName[] = "Failure in allocating memory for the FMU instance name! \n";
inline constexpr const char kNoTables[] = "Failure in allocating memory for the FMU's variable tables! \n";
// The count here and both counts in kIoCount take size_t through %zu.
inline constexpr const char kVariableCount[] = "There are %zu variables in total \n";
inline constexpr const char kIoCount[] = "There are %zu inputs and %zu outputs in total \n";
inline constexpr const char kFmuVersion[] = "Version returned from FMU:   %s\n";
inline constexpr const char kPlatform[] = "Platform type returned:      %s\n";
inline constexpr const char kGuid[] = "GUID returned:   %s\n";

// Initialisation; each is followed by the log hint.
inline constexpr const char kInitFailed[] = "FMU initialization failed";
// A load of GSI_InitializeFMU_PART1 that does not fit the solver's vectors:
// the start, one item per count that differs (", " between), the end.
inline constexpr const char kToldStart[] = "The FMU loaded by GSI_InitializeFMU_PART1 has ";
// Takes a long long, a plural noun and another long long, in that order.
inline constexpr const char kToldItem[] = "%lld %s (the solver was told %lld)";
inline constexpr const char kToldEnd[] = "; the solver must initialize again.\n";
inline constexpr const char kSetupExperiment[] = "Experiment Setup failed during FMU initialization";
// Same words as kVariableImport, but the index arrives as an int through %d, not as a size_t.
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

// Simulation calls; each is followed by the log hint, the four GetY texts
// marked "lower" by the lower-case one.
inline constexpr const char kLowerHint[] =
    ", set the environment variable kovra_fmi_log to 1 to see the fmi log file.\n";
// A complete line on its own, with no hint after it.
inline constexpr const char kNoFmu[] = "No FMU is loaded.\n";
inline constexpr const char kGetXStates[] = "Failed to get continuous states during GetX";
inline constexpr const char kDxTime[] = "Set time failed during GetDX";
inline constexpr const char kDxInputs[] = "Set inputs failed during GetDX";
inline constexpr const char kDxStates[] = "Set continuous states failed during GetDX";
inline constexpr const char kDxDerivatives[] = "Failed to get FMU state derivatives during GetDX";
inline constexpr const char kYTime[] = "set time failed during GetY";                       // lower
inline constexpr const char kYInputs[] = "set inputs failed during GetY";                   // lower
inline constexpr const char kYStates[] = "set continuous states failed during GetY";        // lower
inline constexpr const char kYOutputs[] = "get outputs failed during GetY";                 // lower
inline constexpr const char kYIndicators[] = "Get Event Indicators failed during GetY";
inline constexpr const char kYCompleted[] = "Completed Integrator step failed during GetY";
inline constexpr const char kYTerminate[] = "Terminate Simulation event received from FMU during GetY";
inline constexpr const char kYEventMode[] = "Enter event mode failed during GetY";
inline constexpr const char kYEventUpdate[] = "Event Update failed during GetY";
inline constexpr const char kYContinuous[] = "Enter continuous time mode failed during GetY";
inline constexpr const char kSimTime[] = "Set time failed during the simulation";
inline constexpr const char kSimInputs[] = "Set inputs failed during simulation";
inline constexpr const char kSimIndicators[] = "Get Event Indicators failed during the simulation";
inline constexpr const char kSimCompleted[] = "Completed Integrator step failed during the simulation";
inline constexpr const char kSimTerminate[] = "Terminate Simulation event received from FMU during the simulation";
inline constexpr const char kSimEventMode[] = "Enter event mode failed during the simulation";
inline constexpr const char kSimEventUpdate[] = "Event Update failed during the simulation";
inline constexpr const char kSimContinuous[] = "Enter continuous time mode failed during the simulation";
inline constexpr const char kSimDoStep[] = "DoStep failed during the simulation";
inline constexpr const char kSimOutputs[] = "Get outputs failed during the simulation";

// Partial derivatives; each is followed by the log hint.
inline constexpr const char kPartialsTime[] = "Set time failed during GSI_GetPartials";
inline constexpr const char kYdxInputs[] = "Set inputs failed during Get_Y_DX";
inline constexpr const char kYdxStates[] = "Set continuous states failed during Get_Y_DX";
inline constexpr const char kYdxDerivatives[] = "Failed to get FMU state derivatives during Get_Y_DX";
inline constexpr const char kYdxOutputs[] = "Get outputs failed during Get_Y_DX";

// An exception that reached an export, by the export's name.
inline constexpr const char kOutOfMemory[] = "Out of memory during %s.\n";
inline constexpr const char kFileSystem[] = "File system error during %s: %s\n";
inline constexpr const char kUnexpected[] = "Unexpected failure during %s: %s\n";
// The FMU returned fmi2Error or fmi2Fatal in a call that left no text.
inline constexpr const char kFmuFailed[] = "The FMU failed and accepts no further calls.\n";

// Parameters.
inline constexpr const char kTruncated[] = "The name is truncated to %s and accepted. \n";
// %d receives the refused index as an int.
inline constexpr const char kParameterIndex[] = "Invalid parameter index %d during GetParameterName.\n";
inline constexpr const char kGetParameters[] = "Failed to get parameters during Get_Parameters";  // + hint
inline constexpr const char kSetParameters[] = "Set parameters failed during Set_Parameters";    // + hint

// Checker run; appended.
inline constexpr const char kCheckConfig[] = "Error reading FMI master config file during CheckFMU.\n";
inline constexpr const char kCheckNoLoad[] = "FMU Checker could not load the FMU\n";
// Followed by the system's reason and the program in quotes.
inline constexpr const char kCheckNotStarted[] = "FMU Checker could not be started: ";
// The variable it names is the one in kTopDirVariable, so both must stay spelled alike.
inline constexpr const char kCheckNoTopDir[] =
    "FMU Checker could not be started: the environment variable WINTOPDIR is not set.\n";
// The two variables named here must stay spelled as in kFmiLogVariable and kSkipCheckVariable.
inline constexpr const char kCheckFailed[] =
    "Error during CheckFMU. Set env.var. KOVRA_FMI_LOG to 1 to see the FMI log file. To skip CheckFMU, set "
    "env.var. QEL_KOVRA_SKIP_FMUCHECK to 1.\n";
// Title, question and button labels of the dialog that asks whether to continue after the checker
// reports a fault in the FMU.
inline constexpr const char kAlertTitle[] = "Warning";
inline constexpr const char kAlertText[] =
    "FMU Checker detected an error in the FMU. Importing such an FMU may cause issues in Kovra. Continue?";
inline constexpr const char kAlertOk[] = "OK";
inline constexpr const char kAlertCancel[] = "Cancel";
inline constexpr const char kSkipCheckVariable[] = "QEL_KOVRA_SKIP_FMUCHECK";
inline constexpr const char kTopDirVariable[] = "WINTOPDIR";

// Small exports.
inline constexpr const char kVersionNumber[] = "07.00";
inline constexpr const char kSourceCreator[] = "FMU";
inline constexpr const char kRestart[] = "restart";

// Configuration file name: appended to the plug-in's own file name.
inline constexpr const char kConfigSuffix[] = "_kovra_master_fmi_plant_info";
// A relative name, so append_log_line writes to whatever the current working directory is when
// each line is logged.
inline constexpr const char kFmiLogFile[] = "fmilog.txt";
// The plug-in's own lines in the FMI log name it as their module.
inline constexpr const char kLogModule[] = "OLVANE";
// %.17g prints the time with enough significant digits to give back the same double, and %d takes
// the round count; the whole text with both numbers fits the 256-byte buffer it is formatted into.
inline constexpr const char kEventBound[] =
    "The event iteration at t = %.17g ended at its bound of %d calls of fmi2NewDiscreteStates: the FMU still "
    "asked for new discrete states";
// fmi_log_enabled tests only whether the variable is present, so any value, even 0, turns the log
// on.
inline constexpr const char kFmiLogVariable[] = "KOVRA_FMI_LOG";

}  // namespace olvane::msg
