// Windows Sockets start-up for the Windows build: started once on first use
// (version 1.1), cleaned up at process exit or library unload when started.
// Part of the TCP unit; the Linux build needs no start-up.
#pragma once

namespace winsock {

struct WinsockGuard {
    unsigned char started;
    WinsockGuard();
    ~WinsockGuard();
};

// The guard of this library and the result of its last start-up call
// (0 success, else a Windows Sockets error code).
extern WinsockGuard guard;
extern int startup_result;

// True when the guard started Windows Sockets before or does so now.
bool start_winsock(WinsockGuard& g);
// The text for startup_result.
const char* get_startup_error();

// The start-up call (WSAStartup with a data block that is not kept), for
// tests that make it fail; returns the previous one.
using StartupCall = int (*)(unsigned short version);
StartupCall set_startup_call(StartupCall call);

}  // namespace winsock

// Dotted text of an IPv4 address (family 2, four bytes in network order) into
// out (16 bytes); NULL, logged, for any other family.
char* From_Addr_To_IP(int family, const unsigned char* address, char* out);
