// The texts of exit-initialization, in the order of its steps. Formats with
// %d or %s take the value the step names; a trailing "\n " belongs to the
// standard-error line as written.
#pragma once

namespace exitinit {

// Step A: the general parameters.
constexpr char kUsingValue[] = "Using value %d for parameter \"%s\".";
constexpr char kUsingQuotedValue[] = "Using value \"%d\" for parameter \"%s\".";
constexpr char kUsingText[] = "Using value \"%s\" for parameter \"%s\".";
constexpr char kInvalidValue[] = "Invalid value %d found for parameter \"%s\". Using default value %d instead.";
constexpr char kInvalidThreadCount[] =
    "Invalid value %d found for parameter \"solver_thread_count\". Using default value set in the model "
    "instead.";
constexpr char kVariableIsSet[] =
    "Environment variable %s is set. The value in the environment variable would be used rather than the "
    "parameter value.";
constexpr char kHostnameTooLong[] =
    "Value of parameter \"kovra_hostname\" is longer than 1023 characters. Using default value \"%s\" "
    "instead.";

// Step B: combinations.
constexpr char kDirectNeedsCxx[] =
    "Invalid communication_mode and solver combination. DIRECT mode works only with CXX solver.";
constexpr char kDirectNotVisibleLine[] =
    "FMU is set to operate in DIRECT mode. Visibility cannot be set to true in the Parent. Defaulting it "
    "to false internally.\n";
constexpr char kDirectNotVisible[] =
    "FMU is exported to operate in DIRECT mode. Visibility cannot be set to true in the Parent. Defaulting "
    "it to false internally.";
constexpr char kWarmupNeedsBatch[] =
    "Initial warmup analysis is allowed only in Batch animation mode. FMU would continue to run without "
    "initial warmup.";

// Step C: SimWB and extrapolation.
constexpr char kStatsNeedSimWB[] =
    "Solver thread stats are available only when running on Concurrent's SimWB. FMU would continue "
    "without any stats.";
constexpr char kDirectRecommended[] =
    "DIRECT communication mode is recommended when running on Concurrent's SimWB. Other modes may result "
    "in issues.";
constexpr char kNoExtrapolationAtScaleOne[] =
    "Extrapolation works only when communication scale is greater than 1. Outputs would not be "
    "extrapolated.";

// Step D: the installation directory.
constexpr char kVariablePathMissing[] =
    "Failed to locate Kovra at the path provided by environment variable KOVRA_PATH_FOR_FMU.";
constexpr char kInstallationNotFound[] = "Kovra installation directory not found";
constexpr char kVariablePathCorrupt[] = "Kovra installation in the directory specified by KOVRA_PATH_FOR_FMU is corrupt";
constexpr char kVariablePathUsed[] =
    "Environment variable KOVRA_PATH_FOR_FMU detected. Kovra installation at the corresponding path would "
    "be used.";
// After the installation texts: the value that was read follows in quotes
// (a value kept in quotes or with a trailing blank is a common mistake).
constexpr char kVariableHolds[] = " The variable holds ";
constexpr char kParameterPathCorrupt[] =
    "Kovra installation in the directory specified by \"kovra_path_for_fmu\" parameter is corrupt";
constexpr char kParameterPathUsed[] =
    "Parameter \"kovra_path_for_fmu\" is set. Kovra installation at the corresponding path would be used.";
constexpr char kParameterPathMissingLine[] =
    "Failed to locate Kovra at the path provided by parameter \"kovra_path_for_fmu\". Using alias %s "
    "instead.\n";
constexpr char kParameterPathMissing[] =
    "Failed to locate Kovra at the path provided by parameter \"kovra_path_for_fmu\". Using alias %s "
    "instead";
constexpr char kAliasNotStarted[] =
    "Failed to locate Kovra using alias, trying to use Kovra from FMU exported location instead";
constexpr char kAssumedOnAnotherPc[] =
    "Kovra installation directory not found. Assuming it is installed on another PC since communication "
    "is set to TCP/IP";
constexpr char kNoInstallationAtAll[] =
    "Kovra installation directory not found. Either the KOVRA_PATH_FOR_FMU environment variable or Kovra "
    "alias has to be defined. See Kovra help for more details.";

// Step E: the resource directory.
constexpr char kNoCurrentDirectoryLine[] = "Cannot get current working directory!\n ";
constexpr char kNoCurrentDirectory[] = "Cannot get current working directory";
constexpr char kNoResourceDirectoryLine[] = "Cannot change to Kovra resource directory %s!\n ";
constexpr char kNoResourceDirectory[] = "Cannot change to Kovra resource directory %s";

// Steps G to I: start-up directory, command list, plant start.
constexpr char kNoPreviousDirectoryLine[] = "Cannot change to previous working directory!\n ";
constexpr char kNoPreviousDirectory[] = "Cannot change to previous working directory %s: %s";
constexpr char kNoCommandListLine[] = "Could not allocate memory for initialization command!\n ";
constexpr char kCommandCountUnsupported[] =
    "Invalid number %d of initialization commands found in modelInfo.xml. The commands are one text: the "
    "number must be 0 or 1.";
constexpr char kExceptionCaptured[] = "Exception Captured: %s\n";

// fmi2ExitInitializationMode after a failed sequence.
constexpr char kInitializationFailed[] = "fmiInitializeChild: Error in initialization";

}  // namespace exitinit
