// The pipe transport of the channel: FIFOs on POSIX (kp_pipe_posix.cpp),
// named pipes on Win32 (kp_pipe_win32.cpp), chosen by CMake; and what the
// shared part of the channel (kp_comm.cpp) offers them.
#pragma once

namespace kpc {

// Platform part. The base names of the pipe the client writes and of the one
// it reads; the channel appends "_" and the tag.
const char* in_pipe_base();
const char* out_pipe_base();
// Opens both ends named by in_pipe_name and out_pipe_name in the current role;
// 1 open, 0 failed (closed again, with what it made removed).
int pipe_open();
// Exactly count bytes (count > 0 or a failure); failures are reported here.
int pipe_put(const char* buffer, int count);
int pipe_get(char* buffer, int count);
int pipe_term();
int pipe_is_open();

// Shared part.
bool is_server();
// KOVRA_CONTROLS_WTIME's integer value, 60 when unset.
int wait_limit();
// What the client's bounded wait for the server's ends asks between its
// looks: true once the server process the client started has ended, which
// ends the wait at once. None set: the wait runs to its limit.
using PeerGone = bool (*)();
void set_peer_watch(PeerGone gone);
// True when the watch says the server has ended.
bool peer_gone();
// KOVRA_CONTROLS_RTIME's integer value in `seconds`, read as
// KOVRA_CONTROLS_WTIME is, when Kpc_Init opened the channel; false when it
// was unset: reads wait as long as it takes.
bool reply_limit(int& seconds);
// A read found nothing within the limit: reports the time-out text in the
// role's failure text and makes every later read of the run fail at once.
void note_read_timeout(int seconds);
// The same for a write the peer did not take within the limit (Windows: a
// pipe holds no byte the peer has not read).
void note_write_timeout(int seconds);
// True, with the time-out text reported again, after a read of this run ran
// out of time.
bool read_timed_out();
// The text inside the role's pipe failure text, on standard error; any
// length, never cut.
void report_pipe(const char* text);
__attribute__((format(printf, 1, 2))) void report_pipe_f(const char* format, ...);

}  // namespace kpc
