// The platform seam of the TCP classes: BSD sockets on POSIX, Windows
// Sockets 1.1 on Win32. One source file per platform, chosen by CMake; the
// classes above it (tcp_ip.cpp) are one text for both builds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tcpsock {

// A socket as the classes keep it: a descriptor (POSIX) or a SOCKET handle
// (Win32), widened; kNone (-1, all bits set) when there is none.
using Socket = std::intptr_t;
constexpr Socket kNone = -1;

// Where the two builds behave differently.
struct Flavour {
    bool checks_socket;    // a failed socket() is reported at once (Win32: at bind/connect)
    bool sets_options;     // SO_REUSEADDR and TCP_NODELAY are set (Win32: neither)
    bool numbered_errors;  // read/send failures name the error and count (Win32: a fixed text)
};
const Flavour& flavour();

// Starts the socket layer where the build needs it (Win32, once); false with
// the start-up call's result in `code`. The text for that result is
// start_error_text().
bool start(int& code);
const char* start_error_text();

// The protocol number for TCP sockets.
int tcp_protocol();

Socket open_stream(int protocol);
bool set_reuse_address(Socket s);
bool set_no_delay(Socket s);
// Receives on `s` give up after `seconds` (at least 1) without data.
bool set_receive_timeout(Socket s, int seconds);
bool bind_any(Socket s, std::uint16_t port);
bool listen_on(Socket s, int backlog);
Socket accept_one(Socket s);
// Reads a dotted IPv4 text into an address in network order.
bool parse_dotted(const char* text, std::uint32_t& address);
bool connect_to(Socket s, std::uint32_t address, std::uint16_t port);

// One call each: bytes moved, 0 (receive: the peer closed), or -1. A send to
// a peer that is gone fails; it never raises a signal.
long receive(Socket s, char* buffer, std::size_t count);
long transmit(Socket s, const char* buffer, std::size_t count);
// Waits at most `ms` for `s` to have data or an end: 1 ready, 0 the time ran
// out, -1 failed (last_error(); interrupted() ones are repeated by the caller).
int wait_readable(Socket s, long ms);
// Shuts both directions down and closes.
void shut_and_close(Socket s);

int last_error();
void clear_error();
// True for an error after which the call is simply repeated (POSIX EINTR).
bool interrupted(int error);
// The build's own name and sentence for an error code, or NULL (POSIX: none).
const char* error_name(int error);

// Host-name look-up: no entry; an entry that is not an IPv4 one (or has no
// address); or found, with its first address (four bytes, network order).
enum class Lookup { NoEntry, NotIPv4, Found };
Lookup lookup(const char* name, unsigned char address[4]);

// Reads a host entry (the struct hostent of either build).
template <class HostEntry>
Lookup read_host_entry(const HostEntry* h, int ipv4_family, unsigned char address[4]) {
    if (!h) return Lookup::NoEntry;
    if (h->h_addrtype != ipv4_family || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0])
        return Lookup::NotIPv4;
    for (int i = 0; i < 4; ++i) address[i] = static_cast<unsigned char>(h->h_addr_list[0][i]);
    return Lookup::Found;
}

}  // namespace tcpsock
