/*
 * Implements the blocking IPv4 link. The TCPConnection constructor starts the socket layer and
 * takes the protocol number. The TCPServer or TCPClient constructor then opens and configures a
 * socket and either accepts one client or connects, throwing TCPException through fail after
 * logging the socket error. Once built, recv and send loop on `connection` until exactly count
 * bytes have moved. Every formatted failure text goes through the one static buffer msg, so a text
 * from format or get_std_error holds only until the next one.
 */
#include "tcp_ip.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tcp_ip_texts.h"

namespace {

// Listen backlog of the server.
constexpr int kBacklog = 10;

// The unit's text buffer: every failure text is formatted here before it is
// logged. One thread at a time uses the classes.
char msg[1024];

// Truncates to 1023 characters plus the terminator and returns msg itself.
__attribute__((format(printf, 1, 2))) const char* format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    return msg;
}

// Null in gives null out; a failed malloc also gives null, which what() turns into an empty text.
char* copy_text(const char* text) {
    if (!text) return nullptr;
    std::size_t n = std::strlen(text) + 1;
    char* c = static_cast<char*>(std::malloc(n));
    if (c) std::memcpy(c, text, n);
    return c;
}

}  // namespace

TCPException::TCPException(const char* text) : message(copy_text(text)) {}

// Copies the text rather than the pointer, so each exception frees only its own copy.
TCPException::TCPException(const TCPException& other)
    : std::exception(other), message(copy_text(other.message)) {}

TCPException::~TCPException() { std::free(message); }

const char* TCPException::what() const noexcept { return message ? message : ""; }

// Opens and closes the log on every call, appending.
void TCPConnection::log_error(const char* text) {
    std::fputs(text, stderr);
    // The text is already on standard error when the log cannot be opened.
    if (std::FILE* f = std::fopen(TCP_ERROR_LOG_FILE, "a")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

const char* TCPConnection::get_std_error(int error) {
    if (const char* name = tcpsock::error_name(error)) return format("%s\n", name);
    return format(TCP_STD_ERROR, error, std::strerror(error));
}

void TCPConnection::log_std_error(int error) { log_error(get_std_error(error)); }

// Both sockets start as kNone, so the destructor closes only what a derived constructor opened. A
// failed start throws before any socket exists.
TCPConnection::TCPConnection(unsigned short port_, bool verbose_, Conn_Type type)
    : port(port_), sock(tcpsock::kNone), connection(tcpsock::kNone), verbose(verbose_),
      protocol(0), conn_type(type) {
    int code = 0;
    if (!tcpsock::start(code)) {
        // The start-up call's own result says why; the socket layer's last
        // error means nothing before it is up.
        log_std_error(code);
        throw TCPException(TCP_THROW_WINSOCK_START);
    }
    protocol = tcpsock::tcp_protocol();
}

TCPConnection::~TCPConnection() {
    if (sock != tcpsock::kNone) tcpsock::shut_and_close(sock);
    // A client's connection is its sock, so this test keeps it from being closed twice.
    if (connection != tcpsock::kNone && connection != sock) tcpsock::shut_and_close(connection);
}

void TCPConnection::fail(const char* text) {
    log_std_error(tcpsock::last_error());
    throw TCPException(text);
}

long TCPConnection::recv(char* buffer, std::size_t count) {
    bool timedOut = false;
    return recv(buffer, count, -1, timedOut);
}

// The deadline is fixed once for the whole count. Example: with a 5 s limit and a first piece
// after 3 s, the next wait is at most about 2000 ms, and 0 once the deadline has passed. Without a
// limit the loop relies on receive blocking.
long TCPConnection::recv(char* buffer, std::size_t count, int limitSeconds, bool& timedOut) {
    timedOut = false;
    const bool bounded = limitSeconds >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bounded ? limitSeconds : 0);
    const char* side = conn_type == Server ? TCP_SIDE_SERVER : TCP_SIDE_CLIENT;
    // A count of 0 is refused and logged before any socket call.
    if (count < 1) {
        log_error(format(TCP_READ_REFUSED, static_cast<int>(count)));
        return -1;
    }
    tcpsock::clear_error();
    std::size_t done = 0;
    while (done < count) {
        if (bounded) {
            // Each piece waits only for what is left of the limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int ready = tcpsock::wait_readable(connection, left.count() > 0 ? left.count() : 0);
            if (ready == 0) {
                timedOut = true;
                return -1;
            }
            // An interrupted wait is retried; any other failed wait falls through to receive,
            // which then reports the error.
            if (ready < 0 && tcpsock::interrupted(tcpsock::last_error())) continue;
        }
        long n = tcpsock::receive(connection, buffer + done, count - done);
        if (n < 0) {
            int error = tcpsock::last_error();
            if (tcpsock::interrupted(error)) continue;
            log_std_error(error);
            if (tcpsock::flavour().numbered_errors)
                log_error(format(TCP_READ_ERROR, error, static_cast<int>(count), side));
            else
                log_error(TCP_READ_SOCKET_ERROR);
            return -1;
        }
        // The peer closed before count bytes came; bytes already stored stay in the buffer, but
        // the call still fails.
        if (n == 0) {
            log_error(format(TCP_READ_EOF, static_cast<int>(count), side));
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(count);
}

bool TCPConnection::set_receive_timeout(int seconds) {
    return tcpsock::set_receive_timeout(connection, seconds);
}

long TCPConnection::send(const char* buffer, std::size_t count) {
    const char* side = conn_type == Server ? TCP_SIDE_SERVER : TCP_SIDE_CLIENT;
    if (count < 1) {
        log_error(format(TCP_SEND_REFUSED, static_cast<int>(count)));
        return -1;
    }
    tcpsock::clear_error();
    std::size_t done = 0;
    while (done < count) {
        long n = tcpsock::transmit(connection, buffer + done, count - done);
        if (n < 0) {
            int error = tcpsock::last_error();
            if (tcpsock::interrupted(error)) continue;
            log_std_error(error);
            if (tcpsock::flavour().numbered_errors)
                log_error(format(TCP_SEND_ERROR, error, static_cast<int>(count), side));
            else
                log_error(TCP_SEND_SOCKET_ERROR);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(count);
}

// Starts the socket layer itself, as it is static and may run before any connection exists. On any
// failure the name is left untouched.
int TCPConnection::From_Name_To_IP(char* name) {
    if (!name) return 0;
    int code = 0;
    if (!tcpsock::start(code)) {
        std::fputs(tcpsock::start_error_text(), stderr);
        return 0;
    }
    unsigned char a[4];
    switch (tcpsock::lookup(name, a)) {
    case tcpsock::Lookup::NoEntry:
        log_std_error(tcpsock::last_error());
        log_error(format(TCP_LOOKUP_FAILED, name));
        return 0;
    case tcpsock::Lookup::NotIPv4:
        log_error(format(TCP_RESOLVE_FAILED, name));
        return 0;
    case tcpsock::Lookup::Found:
        break;
    }
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    std::memcpy(name, dotted, std::strlen(dotted) + 1);
    return 1;
}

// Flavour decides per platform whether the socket is checked and options are set. A throw here
// still runs ~TCPConnection, which closes sock when it was opened. The constructor blocks in
// accept_one until a client arrives.
TCPServer::TCPServer(unsigned short port_, bool verbose_)
    : TCPConnection(port_, verbose_, Server) {
    const tcpsock::Flavour& f = tcpsock::flavour();
    if (verbose) std::fprintf(stderr, TCP_SERVER_CREATING, protocol);
    sock = tcpsock::open_stream(protocol);
    if (f.checks_socket && sock == tcpsock::kNone) fail(TCP_THROW_SERVER_SOCKET);
    if (f.sets_options && !tcpsock::set_reuse_address(sock)) fail(TCP_THROW_REUSEADDR);
    if (verbose) std::fprintf(stderr, TCP_SERVER_BINDING, port);
    if (!tcpsock::bind_any(sock, port)) fail(TCP_THROW_SERVER_BIND);
    if (f.sets_options && !tcpsock::set_no_delay(sock)) fail(TCP_THROW_SERVER_NODELAY);
    if (verbose) std::fputs(TCP_SERVER_LISTEN, stderr);
    if (!tcpsock::listen_on(sock, kBacklog)) fail(TCP_THROW_SERVER_LISTEN);
    if (verbose) std::fputs(TCP_SERVER_WAITING, stderr);
    connection = tcpsock::accept_one(sock);
    // A server exists only connected: a failed accept is a failed server.
    if (connection == tcpsock::kNone) fail(TCP_THROW_SERVER_ACCEPT);
    if (verbose)
        std::fprintf(stderr, TCP_SERVER_ACCEPTED, static_cast<unsigned long>(connection));
}

TCPServer::~TCPServer() {
    if (verbose) std::fputs(TCP_SERVER_DISCONNECT, stderr);
}

TCPClient::TCPClient(const char* host_, unsigned short port_, bool verbose_)
    : TCPConnection(port_, verbose_, Client) {
    // A null host becomes empty and a longer one is cut to 1023 characters. parse_dotted then
    // needs a dotted address, so a name must be turned into one with From_Name_To_IP first.
    std::snprintf(host, sizeof host, "%s", host_ ? host_ : "");
    const tcpsock::Flavour& f = tcpsock::flavour();
    if (verbose) std::printf(TCP_CLIENT_CREATING, host, port, protocol);
    sock = tcpsock::open_stream(protocol);
    if (f.checks_socket && sock == tcpsock::kNone) fail(TCP_THROW_CLIENT_SOCKET);
    std::uint32_t address = 0;
    if (!tcpsock::parse_dotted(host, address)) fail(TCP_THROW_CLIENT_ADDRESS);
    if (f.sets_options && !tcpsock::set_no_delay(sock)) fail(TCP_THROW_CLIENT_NODELAY);
    if (!tcpsock::connect_to(sock, address, port)) fail(TCP_THROW_CLIENT_CONNECT);
    // From here the destructor sees connection equal to sock and closes it once.
    connection = sock;
    if (verbose) std::printf(TCP_CLIENT_ACCEPTED, static_cast<unsigned long>(connection));
}

// Like ~TCPServer, only prints; the base destructor then closes the one socket.
TCPClient::~TCPClient() {
    if (verbose) std::fputs(TCP_CLIENT_DISCONNECT, stdout);
}
