// POSIX side of the TCP seam: BSD sockets.
#include "tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tcpsock {

namespace {
// The protocol number IANA gives TCP: what the database says when it is there.
constexpr int kTcpProtocolNumber = 6;

// setsockopt takes a pointer to an int, so a local 1 turns the option on. The result is true only
// when the call returns 0.
bool set_flag(Socket s, int level, int option) {
    int one = 1;
    return setsockopt(static_cast<int>(s), level, option, &one, sizeof one) == 0;
}

sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in a;
    // Zeroing first clears the padding that sockaddr_in carries beyond family, port and address.
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    return a;
}
}  // namespace

const Flavour& flavour() {
    // On POSIX every switch is on: socket() failures are reported at once, both options are set,
    // and read and send errors carry their number.
    static const Flavour f{true, true, true};
    return f;
}

bool start(int& code) {
    // POSIX needs no start-up, so this always succeeds with code 0.
    code = 0;
    return true;
}

const char* start_error_text() { return ""; }

int tcp_protocol() {
    // Without /etc/protocols the database has no entry; TCP is 6 regardless.
    const protoent* p = getprotobyname("tcp");
    return p ? p->p_proto : kTcpProtocolNumber;
}

Socket open_stream(int protocol) { return socket(AF_INET, SOCK_STREAM, protocol); }

bool set_reuse_address(Socket s) { return set_flag(s, SOL_SOCKET, SO_REUSEADDR); }

bool set_no_delay(Socket s) { return set_flag(s, IPPROTO_TCP, TCP_NODELAY); }

bool set_receive_timeout(Socket s, int seconds) {
    timeval t{};
    // A zero timeval would mean no timeout at all, so any value of 0 or less becomes 1 second.
    t.tv_sec = seconds > 0 ? seconds : 1;
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) == 0;
}

bool bind_any(Socket s, std::uint16_t port) {
    // INADDR_ANY binds the port on every local interface.
    sockaddr_in a = ipv4(htonl(INADDR_ANY), port);
    return bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool listen_on(Socket s, int backlog) { return listen(static_cast<int>(s), backlog) == 0; }

Socket accept_one(Socket s) {
    int c;
    do {
        c = accept(static_cast<int>(s), nullptr, nullptr);
    } while (c < 0 && errno == EINTR);
    return c;
}

bool parse_dotted(const char* text, std::uint32_t& address) {
    in_addr a;
    // inet_pton returns 1 only for a well-formed dotted address; 0 and -1 both count as failure.
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    address = a.s_addr;
    return true;
}

bool connect_to(Socket s, std::uint32_t address, std::uint16_t port) {
    sockaddr_in a = ipv4(address, port);
    return connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

long receive(Socket s, char* buffer, std::size_t count) {
    // The return passes through unchanged: 0 means the peer closed and -1 leaves the reason in
    // errno.
    return static_cast<long>(recv(static_cast<int>(s), buffer, count, 0));
}

long transmit(Socket s, const char* buffer, std::size_t count) {
    // A peer that is gone gives EPIPE instead of killing the process.
    return static_cast<long>(send(static_cast<int>(s), buffer, count, MSG_NOSIGNAL));
}

int wait_readable(Socket s, long ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // poll takes an int, so a larger wait is clamped to INT_MAX. A negative ms passes through, and
    // poll then waits with no limit.
    int n = poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    // Any positive count becomes 1 because only one descriptor is polled.
    return n > 0 ? 1 : n;
}

void shut_and_close(Socket s) {
    // Shutting down before closing sends the peer its end of stream even if the descriptor is
    // shared.
    shutdown(static_cast<int>(s), SHUT_RDWR);
    close(static_cast<int>(s));
}

int last_error() { return errno; }

void clear_error() { errno = 0; }

bool interrupted(int error) { return error == EINTR; }

// POSIX has no table of names, so callers always get null here.
const char* error_name(int) { return nullptr; }

Lookup lookup(const char* name, unsigned char address[4]) {
    return read_host_entry(gethostbyname(name), AF_INET, address);
}

}  // namespace tcpsock
