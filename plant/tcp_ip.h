// One blocking TCP connection over IPv4 for the plant link: a server that
// accepts one client, a client that connects to a dotted address, both moving
// exactly n bytes per call. Failures are written to standard error and
// appended to the TCP error log. Callers outside the solver link use the flat
// TCP_* functions (tcp_ip_wrap.h), which catch every exception.
#pragma once

#include <cstddef>
#include <exception>

#include "tcp_socket.h"

// The failure of a constructor; owns a copy of its text.
class TCPException : public std::exception {
public:
    explicit TCPException(const char* text);
    TCPException(const TCPException& other);
    TCPException& operator=(const TCPException&) = delete;
    ~TCPException() override;
    const char* what() const noexcept override;

private:
    char* message;
};

class TCPConnection {
public:
    enum Conn_Type { Server = 0, Client = 1 };

    TCPConnection(unsigned short port, bool verbose, Conn_Type type);
    virtual ~TCPConnection();
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    // count after exactly count bytes moved, -1 on failure (logged).
    long recv(char* buffer, std::size_t count);
    // The same within `limitSeconds` for the whole count (below 0: no
    // limit); a limit that runs out sets timedOut, logs nothing, returns -1.
    long recv(char* buffer, std::size_t count, int limitSeconds, bool& timedOut);
    long send(const char* buffer, std::size_t count);
    // Later receives fail after `seconds` (at least 1) without data.
    bool set_receive_timeout(int seconds);

    // Host name or dotted address in; dotted address written over it. The
    // buffer must hold 16 bytes as well as the name. 1 resolved, 0 not.
    static int From_Name_To_IP(char* name);
    // Writes the text to standard error and appends it to the error log.
    static void log_error(const char* text);
    static void log_std_error(int error);
    // The error's text, in a buffer of the unit (valid until the next text).
    static const char* get_std_error(int error);

protected:
    // Logs the current socket error and throws `text`.
    [[noreturn]] void fail(const char* text);

    unsigned short port;
    tcpsock::Socket sock;
    tcpsock::Socket connection;
    bool verbose;
    int protocol;
    Conn_Type conn_type;
};

// Listens on a port and returns with one accepted client.
class TCPServer : public TCPConnection {
public:
    TCPServer(unsigned short port, bool verbose);
    ~TCPServer() override;
};

// Connects to a dotted IPv4 address; names are not resolved here.
class TCPClient : public TCPConnection {
public:
    TCPClient(const char* host, unsigned short port, bool verbose);
    ~TCPClient() override;

private:
    char host[1024];
};
