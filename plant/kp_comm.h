// The plant channel: two one-way byte streams between trusk (client role)
// and the Kovra solver (server role), over FIFOs (Linux), named pipes
// (Windows) or one TCP connection. No framing of its own: Kpc_Put writes one
// whole message, Kpc_Get reads exactly the bytes asked for. One channel per
// process, used by one thread at a time.
#pragma once

#include "plant_export.h"

extern "C" {

// isClient non-zero: client role. TCP when a host is given in the client
// role, or QEL_REMOTE_KOVRA_SOLVER is set in the server role; pipes named
// after `tag` otherwise. 1 open, 0 failed.
KOVRA_PLANT_API_LINUX int Kpc_Init(int isClient, const char* host, const char* tag);
// 1 when exactly count bytes moved (0 bytes always do), else 0.
KOVRA_PLANT_API_LINUX int Kpc_Put(char* buffer, int count);
KOVRA_PLANT_API_LINUX int Kpc_Get(char* buffer, int count);
// Closes the channel (pipes: also removes the FIFOs). 1, or 0 when a Windows
// pipe handle would not close.
KOVRA_PLANT_API_LINUX int Kpc_Term(void);
KOVRA_PLANT_API_LINUX int Kpc_IsPipeOpen(void);
// With KOVRA_CONTROLS_RTIME set when Kpc_Init opens the channel, every
// Kpc_Get waits at most that many seconds for its bytes. The time-out text
// once a read of this run ran out (later reads then fail at once), kept
// until the next Kpc_Init; NULL when none did.
KOVRA_PLANT_API_LINUX const char* Kpc_TimeoutText(void);

// The TCP transport: 1 connected, 0 failed.
KOVRA_PLANT_API_LINUX int TCP_InitializeClientServer(int isClient, const char* host,
                                                     const char* tag);
// Deletes the connection; always 1.
KOVRA_PLANT_API_LINUX int TCP_Term(void);

// The pipe the client writes and the server reads, and the one the server
// writes and the client reads.
KOVRA_PLANT_API_LINUX extern char in_pipe_name[64];
KOVRA_PLANT_API_LINUX extern char out_pipe_name[64];

}  // extern "C"
