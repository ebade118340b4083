// Win32 side of the TCP seam: Windows Sockets 1.1, started through the guard.
#include "tcp_socket.h"

#include <winsock.h>

#include <cstring>

#include "winsock_guard.h"

namespace tcpsock {

namespace {
// Windows Sockets has no protocol database look-up here: TCP is 6.
constexpr int kTcpProtocolNumber = 6;

// Zeroing first clears sin_zero. The port goes to network order here, while the address must
// already be in network order.
sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    return a;
}

// Socket is widened to intptr_t, so each call narrows it back to a Winsock SOCKET.
SOCKET handle(Socket s) { return static_cast<SOCKET>(s); }

// One row of the error table: a Winsock error code and the text that error_name returns for it.
struct ErrorName {
    int code;
    const char* text;
};
// The error's symbolic name and a sentence on it.
const ErrorName kErrorNames[] = {
    {10004, "WSAEINTR. A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10013, "WSAEACCES. An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, "WSAEFAULT. The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, "WSAEINVAL. An invalid argument was supplied."},
    {10035, "WSAEWOULDBLOCK. A non-blocking socket operation could not be completed immediately."},
    {10036, "WSAEINPROGRESS. A blocking operation is currently executing."},
    {10038, "WSAENOTSOCK. An operation was attempted on something that is not a socket."},
    {10040, "WSAEMSGSIZE. A message sent on a datagram socket was larger than the internal message buffer or some other network limit."},
    {10045, "WSAEOPNOTSUPP. The attempted operation is not supported for the type of object referenced."},
    {10050, "WSAENETDOWN. A socket operation encountered a dead network."},
    {10052, "WSAENETRESET. The connection has been broken due to keep-alive activity detecting a failure while the operation was in progress."},
    {10053, "WSAECONNABORTED. An established connection was aborted by the software in your host machine."},
    {10054, "WSAECONNRESET. An existing connection was forcibly closed by the remote host."},
    {10055, "WSAENOBUFS. An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full."},
    {10057, "WSAENOTCONN. The socket is not connected."},
    {10058, "WSAESHUTDOWN. A request to send or receive data was disallowed because the socket had already been shut down."},
    {10060, "WSAETIMEDOUT. A connection attempt failed because the connected party did not properly respond after a period of time."},
    {10065, "WSAEHOSTUNREACH. A socket operation was attempted to an unreachable host."},
    {10093, "WSANOTINITIALISED. Either the application has not called WSAStartup, or WSAStartup failed."},
    {11001, "WSAHOST_NOT_FOUND. No such host is known."},
    {11002, "WSATRY_AGAIN. This is usually a temporary error during hostname resolution."},
    {11003, "WSANO_RECOVERY. A non-recoverable error occurred during a database lookup."},
    {11004, "WSANO_DATA. The requested name is valid, but no data of the requested type was found."},
};
}  // namespace

const Flavour& flavour() {
    // All switches are off. A failed socket() only shows at bind or connect, neither option is
    // set, and read and send failures use a fixed text.
    static const Flavour f{false, false, false};
    return f;
}

bool start(int& code) {
    // The shared guard starts Winsock only once. code takes the guard's last start-up result, so
    // after an earlier success it stays 0.
    bool ok = winsock::start_winsock(winsock::guard);
    code = winsock::startup_result;
    return ok;
}

const char* start_error_text() { return winsock::get_startup_error(); }

// With no protocol database look-up, the number is fixed.
int tcp_protocol() { return kTcpProtocolNumber; }

Socket open_stream(int protocol) {
    return static_cast<Socket>(socket(AF_INET, SOCK_STREAM, protocol));
}

// This reports success without setting anything, which matches sets_options being false.
bool set_reuse_address(Socket) { return true; }

// This is also a no-op that reports success.
bool set_no_delay(Socket) { return true; }

bool set_receive_timeout(Socket s, int seconds) {
    // Winsock takes the timeout as a DWORD in milliseconds, not as a timeval. For example, 3
    // seconds becomes 3000, and 0 or less becomes 1000.
    DWORD ms = static_cast<DWORD>(seconds > 0 ? seconds : 1) * 1000;
    return setsockopt(handle(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                      sizeof ms) == 0;
}

bool bind_any(Socket s, std::uint16_t port) {
    sockaddr_in a = ipv4(htonl(INADDR_ANY), port);
    return bind(handle(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool listen_on(Socket s, int backlog) { return listen(handle(s), backlog) == 0; }

// Unlike the POSIX side, accept is not retried; interrupted() is always false here.
Socket accept_one(Socket s) { return static_cast<Socket>(accept(handle(s), nullptr, nullptr)); }

bool parse_dotted(const char* text, std::uint32_t& address) {
    unsigned long a = inet_addr(text);
    if (a == INADDR_NONE) return false;
    address = static_cast<std::uint32_t>(a);
    return true;
}

bool connect_to(Socket s, std::uint32_t address, std::uint16_t port) {
    sockaddr_in a = ipv4(address, port);
    return connect(handle(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

long receive(Socket s, char* buffer, std::size_t count) {
    // recv takes an int length, so larger requests are cut to 0x7fffffff bytes for this one call.
    int n = count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
    return recv(handle(s), buffer, n, 0);
}

long transmit(Socket s, const char* buffer, std::size_t count) {
    // send is clamped the same way. No flag stops signals, because Winsock raises none.
    int n = count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
    return send(handle(s), buffer, n, 0);
}

int wait_readable(Socket s, long ms) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(handle(s), &ready);
    timeval t{};
    // The wait is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    // Winsock ignores select's first argument, so 0 is passed.
    int n = select(0, &ready, nullptr, nullptr, &t);
    // SOCKET_ERROR maps to -1 and a timeout maps to 0.
    return n > 0 ? 1 : (n == 0 ? 0 : -1);
}

void shut_and_close(Socket s) {
    // 2 shuts down both directions before the handle is closed.
    shutdown(handle(s), 2);
    closesocket(handle(s));
}

int last_error() { return WSAGetLastError(); }

void clear_error() { WSASetLastError(0); }

// No Winsock error is treated as one to repeat.
bool interrupted(int) { return false; }

const char* error_name(int error) {
    // This is a linear search of the table; codes that are not listed give null.
    for (const ErrorName& e : kErrorNames)
        if (e.code == error) return e.text;
    return nullptr;
}

Lookup lookup(const char* name, unsigned char address[4]) {
    return read_host_entry(gethostbyname(name), AF_INET, address);
}

}  // namespace tcpsock
