// Every text of the plant channel, byte for byte. Macros, so that the
// compiler checks each format against its arguments.
#pragma once

// Pipe failures, on standard error, by role.
#define KPC_PIPE_ERROR_CLIENT "KOVRA Plant communication error in client: %s\n"
#define KPC_PIPE_ERROR_SERVER "KOVRA Plant communication error in server: %s\n"
// TCP failures, on standard output, by role.
#define KPC_TCP_ERROR_CLIENT "KOVRA Plant, client error: %s\n"
#define KPC_TCP_ERROR_SERVER "KOVRA Plant, server error: %s\n"

#define KPC_WRITE_FAILED "Unable to write data"
#define KPC_READ_FAILED "Unable to read data"

// Making the FIFOs (the second text has two blanks and "errno = ").
#define KPC_CREATE_IN_FAILED "Unable to create named pipe, %s, errno= %d\n"
#define KPC_CREATE_OUT_FAILED "Unable to create named pipe,  %s, errno = %d\n"
// A name that exists but is no FIFO of this user (file, link, other owner).
#define KPC_NAME_SQUATTED "Unable to use named pipe, %s: it exists and is not a FIFO of this user\n"

// Opening the client's ends within KOVRA_CONTROLS_WTIME (standard output).
#define KPC_OUT_TIMED_OUT \
    "ERROR:  Could not open output pipe; process timed-out (KOVRA_CONTROLS_WTIME = %d). Pipe name = %s\n"
#define KPC_OUT_OPEN_FAILED "ERROR:  Could not open output pipe: Error = %d.\n"
#define KPC_IN_TIMED_OUT \
    "ERROR:  Could not open input pipe; process timed-out (KOVRA_CONTROLS_WTIME = %d). Pipe name = %s\n"
// The server process the client started ended before it opened its ends
// (standard output).
#define KPC_PEER_ENDED \
    "ERROR:  Could not open %s pipe; the Kovra server process ended before it opened it. Pipe name = %s\n"
#define KPC_IN_OPEN_FAILED "ERROR:  Could not open input pipe: Error = %d.\n"

// A read that got no data within KOVRA_CONTROLS_RTIME (in the role's text).
#define KPC_READ_TIMED_OUT \
    "Timed out: no data from the peer within KOVRA_CONTROLS_RTIME = %d seconds"

// A write the peer did not take within KOVRA_CONTROLS_RTIME (Windows).
#define KPC_WRITE_TIMED_OUT \
    "Timed out: the peer took no data within KOVRA_CONTROLS_RTIME = %d seconds"

// A Windows pipe error number, as decimal text inside the role's text.
#define KPC_PIPE_ERROR_NUMBER "%lu"

// The TCP client's tries (standard output).
#define KPC_WAITING_FOR_SERVER "Waiting for server to start. Try number %u\n"
// A port text that is not a number from 1 to 65535.
#define KPC_BAD_PORT "Invalid TCP port \"%s\": expected a number from 1 to 65535"
