// Every text the sample units report, in one place.
#pragma once

namespace unit::msg {

// Instantiation (first argument: "ModelExchange" or "CoSimulation")
constexpr char kCallbackMissing[] = "[%s]: Callback function is not found.";
constexpr char kNameMissing[] = "[%s]: Instance name is not found.";
// Arguments in order: the type name, the GUID given (or "(null)"), and model::kGuid.
constexpr char kInconsistentGuid[] = "[%s]: Inconsistent GUID %s. Expected %s.";
constexpr char kNoMemory[] = "[%s]: Cannot allocate memory.";
constexpr char kInstantiated[] = "[%s]: GUID = %s";

// Arguments and references
constexpr char kNullArgument[] = "[%s]: Invalid argument %s = NULL.";
// %u matches the unsigned fmi2ValueReference.
constexpr char kIllegalReference[] = "[%s]: Illegal value reference %u.";
// "[function]: text". LogStatus passes the shared model message; fmi2ExitInitializationMode passes
// the instance's termination text.
constexpr char kStatusText[] = "[%s]: %s";

// Lifecycle
constexpr char kFreeInstance[] = "fmi2FreeInstance";
// On standard error: an unknown record has no logger to trust.
constexpr char kFreeUnknownInstance[] =
    "ERROR: fmi2FreeInstance called with an unknown instance; ignored.\n";
// These lifecycle texts are passed as formats with no arguments, so each % in them would be read
// as a conversion.
constexpr char kEnterInit[] = "fmi2EnterInitializationMode";
constexpr char kTerminate[] = "fmi2Terminate";
constexpr char kReset[] = "fmi2Reset";
// The new loggingOn flag, logged under the old setting.
constexpr char kDebugLogging[] = "fmi2SetDebugLogging: loggingOn = %d";

// Values
constexpr char kGetReal[] = "fmi2GetReal: #r%u# = %.16g";
// Prints the value after truncation to 32 bits.
constexpr char kGetInteger[] = "fmi2GetInteger: #i%u# = %d";
// The setters cast the reference and the count to int for %d.
constexpr char kSetReal[] = "fmi2SetReal: #r%d# = %.16g";
constexpr char kSetInteger[] = "fmi2SetInteger: #i%d# = %d";
constexpr char kSetRealCount[] = "fmi2SetReal: nvr = %d";
constexpr char kSetIntegerCount[] = "fmi2SetInteger: nvr = %d";
constexpr char kSetBooleanCount[] = "fmi2SetBoolean: nvr = %d";
constexpr char kSetStringCount[] = "fmi2SetString: nvr = %d";
// Reported when fmi2SetReal refuses a fixed parameter.
constexpr char kFixedParameter[] =
    "fmi2SetReal: attempt to change fixed parameter after initialization.";

// Status queries and unsupported calls
constexpr char kGetStatusKind[] = "[fmi2GetStatus]: fmi2StatusKind = fmi2DoStepStatus";
// Reported only while logging is on and the kind is fmi2DoStepStatus.
constexpr char kGetStatusRefused[] =
    "[fmi2GetStatus]: Can be called with fmi2DoStepStatus when fmi2DoStep returned fmi2Pending. "
    "This is not the case.";
constexpr char kRealStatusKind[] = "[fmi2GetRealStatus]: fmi2StatusKind = fmi2LastSuccessfulTime";
// Reported whenever the instance has not terminated.
constexpr char kRealStatusRefused[] =
    "[fmi2GetRealStatus]: Can be called with fmi2LastSuccessfulTime when fmi2DoStep returned "
    "fmi2Discard. This is not the case.";
constexpr char kBooleanStatusKind[] = "[fmi2GetBooleanStatus]: fmi2StatusKind = fmi2Terminated";
constexpr char kStringStatusKind[] = "[fmi2GetStringStatus]: fmi2StatusKind = fmi2PendingStatus";
constexpr char kStringStatusRefused[] =
    "[fmi2GetStringStatus]: Can be called with fmi2PendingStatus when fmi2DoStep returned "
    "fmi2Pending. This is not the case.";
constexpr char kCancelStep[] = "fmi2CancelStep";
constexpr char kCancelStepRefused[] =
    "fmi2CancelStep: Can be called when fmi2DoStep returned fmi2Pending. This is not the case.";
constexpr char kInputDerivatives[] = "fmi2SetRealInputDerivatives: nvr= %d";
constexpr char kInputDerivativesIgnored[] =
    "fmi2SetRealInputDerivatives: ignoring function call. This model cannot interpolate inputs: "
    "canInterpolateInputs = \"fmi2False\"";
constexpr char kOutputDerivatives[] = "fmi2GetRealOutputDerivatives: nvr= %d";
constexpr char kOutputDerivativesIgnored[] =
    "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot compute derivatives "
    "of outputs: MaxOutputDerivativeOrder=\"0\"";

// FMU state
constexpr char kGetStateUnknownSize[] =
    "fmi2GetFMUstate: called with non-NULL state pointer of unknown size. Taking a new block.";
// The FMU state texts take no arguments.
constexpr char kSetStateInvalid[] = "fmi2SetFMUstate: called with invalid FMUstate";
constexpr char kFreeStateInvalid[] = "fmi2FreeFMUstate: called with invalid FMUstate";
constexpr char kStateSizeInvalid[] = "fmi2SerializedFMUstateSize: called with invalid FMUstate";
constexpr char kSerializeInvalid[] = "fmi2SerializedFMUstate: called with invalid FMUstate";
constexpr char kSerializeTooSmall[] =
    "fmi2SerializedFMUstate: called with size not sufficient to contain FMUstate";
constexpr char kDeserializeInvalid[] =
    "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate";
constexpr char kDeserializeTooSmall[] =
    "fmi2SerializedFMUstate: called with size not sufficient to contain serializedState";
// Becomes the termination text when the model status is still ok.
constexpr char kUnknownError[] = "unknown error";

// Stepping
constexpr char kDoStep[] =
    "fmi2DoStep: currentCommunicationPoint = %g, communicationStepSize = %g, newStep = fmi2%s";
// The rejected step size as %g.
constexpr char kStepSizeOutOfRange[] = "fmi2DoStep: communicationStepSize = %g is out of range.";
constexpr char kCommunicationPointOutOfRange[] =
    "fmi2DoStep: currentCommunicationPoint = %g is out of range.";
constexpr char kPastStopTime[] =
    "fmi2DoStep: currentCommunicationPoint + communicationStepSize = %.16g exceeds stopTime = "
    "%.16g.";
// %g is the event time, %d the indicator index, and %c one character.
constexpr char kStateEvent[] = "fmi2DoStep: state event at %g, z%d crosses zero -%c-";
constexpr char kTerminationRequested[] = "fmi2DoStep: model requested termination at t = %g";

// Model errors
constexpr char kTerminatedAt[] = "Simulation terminated at t=%20.16e: %s\n";
// Both model texts end with a newline and print the time in at least 20 characters with 16 digits
// after the point; t = 2 prints as "2.0000000000000000e+00".
constexpr char kErrorAt[] = "Error at t=%20.16e: %s\n";
constexpr char kRunEventsFailed[] = "error running events";
constexpr char kDerivativeFailure[] = "index-1 and derivative evaluation failure";
constexpr char kUndefinedResult[] = "undefined value encountered in the states or the output";
constexpr char kUndefinedOnEntry[] = "undefined value encountered on entry into RunEvents at t=%f";
// %li matches the long limit that RunEvents receives; %f prints the time.
constexpr char kIterationLimit[] = "maximum number of event iterations reached (%li) at t=%f";
constexpr char kDerivativeFailureOnEvent[] =
    "index-1 and derivative evaluation failure on event at t=%f";
// Arguments in order: the bound name twice, the limiter name, uMax and uMin, as LimiterAssertion
// passes them.
constexpr char kLimiterAssertion[] =
    "Modelica assertion (-%s <= %s) failed in %s: Limiter: limits must be consistent; however, "
    "uMax (=%0.6g) < uMin (=%0.6g)";
constexpr char kUndefinedDuring[] = "undefined value encountered during execution of RunEvents at t=%f";

}  // namespace unit::msg
