// Every text of the plant protocol client: status texts for ERROR_MSG_CTRL
// and the lines of the plant trace file (their wording is what readers of
// existing trace files expect, spelling included).
#pragma once

namespace kplant::text {

// Status texts.
inline constexpr char kInternalError[] = "Internal Error during execution of command %d.";
inline constexpr char kVersionMismatch[] =
    "Interface version mismatch between Kovra client/server.";
inline constexpr char kMemory[] = "Memory allocation error in Kovra.";
inline constexpr char kUnknown[] = "Unknown error.";

// Refusals of replies and requests that do not fit the run.
inline constexpr char kReplySize[] =
    "Malformed reply to command %d: %d bytes announced, %s expected.";
inline constexpr char kReplyStates[] =
    "Malformed reply to command %d: %d states announced, %d expected.";
inline constexpr char kNegativeCount[] =
    "Refused negative %s count %d in command %d.";
inline constexpr char kFrameTooLarge[] =
    "Refused command %d: its frame of %s bytes exceeds the largest plant frame.";
inline constexpr char kMissingName[] = "Refused command %d: %s name %d is missing.";
inline constexpr char kMissingIds[] = "Refused command %d: the %s ids are missing.";
// Direct mode: the plant library's Exp_Kplant_Init returned 0.
inline constexpr char kDirectInitFailed[] = "Could not initialize tarvex library";

// Trace file.
inline constexpr char kTraceFile[] = "kovra_controls_client_debug_info";
inline constexpr char kBanner[] =
    "This is the client-side (Fenwa/MATLAB) information, created with env var "
    "DEBUG_CONTROLS=1\n";
inline constexpr char kBlockEnd[] = "                \n";
inline constexpr char kAction[] = "Action is Kplant_%s\n";
inline constexpr char kSent[] = "The following data is sent\n";
inline constexpr char kReceived[] = "The following data is received\n";
inline constexpr char kReceivedDirect[] = "The following data is reiceived\n";
inline constexpr char kStarting[] = "Starting Kovra Controls with this command:";
inline constexpr char kViewModeLegend[] = "viewMode: 0 = Solver, 1 = View\n";
inline constexpr char kViewMode[] = "viewMode = %d;\n";
inline constexpr char kInterpLegend[] = "Interp/Extrap: 0 = zero order hold; 1 = linear";
inline constexpr char kInterp[] = "pin_interp_order = %d;\n";
inline constexpr char kExtrap[] = "pin_extrap_order = %d;\n";
inline constexpr char kLeadLegend[] =
    "kovra_lead_cosim: 1 = True, Kovra does lead cosim; 0 = False";
inline constexpr char kLead[] = "kovra_lead_cosim = %d;\n";
inline constexpr char kNumStates[] = "num_states = %d;\n";
inline constexpr char kTimePlain[] = "time = %f;\n";
inline constexpr char kTimeIndexed[] = "time(%d)=%23.17e;\n";
inline constexpr char kRepar[] = "repar_flag = %d;\n";
// Indexed value lines: the name, the run's call number, the value's number.
inline constexpr char kIndexedValue[] = "%s(%d,%d) = %23.17e;\n";
inline constexpr char kPlantInput[] = "PLANT_INPUT";
inline constexpr char kPlantOutput[] = "PLANT_OUTPUT";
inline constexpr char kStates[] = "STATES";
inline constexpr char kU[] = "U";
inline constexpr char kX[] = "X";
inline constexpr char kY[] = "Y";
inline constexpr char kXD[] = "XD";

}  // namespace kplant::text
