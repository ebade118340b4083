// The pieces from which the start of a plant run (Kplant_Init) is made:
// the launcher of each mode composes them in this order:
//   kplant_OpenRun            counter reset, trace file and banner, mode
//   (reach the solver: channel open, or plant library loaded and
//    kplant_BindPlantLibrary at every start)
//   kplant_SetUpdateOutput    the result-output switch of the run
//   kplant_TraceInitLines     the command-0 trace lines
//   kplant_SendInit           command 0 and its status
// kplant_CloseRun ends a run that failed before it reached the plant.
// and kplant_ReportFailure for its own failure texts.
#pragma once

#include "plant_export.h"

// Starts a run of the plant link: the trace counter goes to 0, the trace
// file "kovra_controls_client_debug_info" is created in the working folder
// when DEBUG_CONTROLS is set, and `communicationMode` (1 pipes, 2 TCP, else
// direct) is kept for the run's operations.
void kplant_OpenRun(int communicationMode);
// Whether command 13 is sent in this run (Kplant_UpdateOutput).
void kplant_SetUpdateOutput(int on);
// Binds the eighteen Imp_Kplant_<Op> from ext_lib, each to its symbol or to
// none; all none when ext_lib is absent or not loaded. 1 when ext_lib is loaded.
int kplant_BindPlantLibrary();
// The trace lines that open command 0: the start command and the view mode.
void kplant_TraceInitLines(const char* startCommand, int viewMode);
// Command 0: pipe and TCP mode send it and decode the reply's status; direct
// mode calls Imp_Kplant_Init (unbound: 0, no text; a 0 result sets the
// start-up failure text). 1 on success.
int kplant_SendInit(int viewMode);
// Ends the run's link without a word to the plant: the channel and its
// FIFOs (pipes, TCP), or the entry points and the linker configuration file
// (direct), and the trace. Kplant_Term sends command 9 first.
void kplant_CloseRun();
// Has the linker read its configuration again (Linux; nothing on Windows).
void kplant_RefreshLinkerCache();
// Stores `text` in ERROR_MSG_CTRL and writes it to the trace when it is open.
void kplant_ReportFailure(const char* text);
// Whether the trace file is open.
bool kplant_TraceOpen();
// Writes one text to the trace file when it is open, unchanged.
void kplant_TraceText(const char* text);
