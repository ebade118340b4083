// Every text of the TCP classes and their flat wrappers, byte for byte.
// Macros, so that the compiler checks each format against its arguments.
#pragma once

// The error log, in the working directory, appended to for each text.
#define TCP_ERROR_LOG_FILE "QEL_TCPErrorLog.txt"

// Failures thrown by the constructors.
#define TCP_THROW_WINSOCK_START "Failed Windows Socket API initialization.\n"
#define TCP_THROW_SERVER_SOCKET "Failed to create TCPServer. Call to socket() failed.\n"
#define TCP_THROW_REUSEADDR "Setsockopt failed for SO_REUSEADDR.\n"
#define TCP_THROW_SERVER_BIND "Failed to create TCPServer. Call to bind() failed.\n"
#define TCP_THROW_SERVER_NODELAY "Setsockopt failed for TCP_NODELAY.\n"
#define TCP_THROW_SERVER_LISTEN "Failed to create TCPServer. Call to listen() failed.\n"
#define TCP_THROW_SERVER_ACCEPT "Failed to create TCPServer. Call to accept() failed.\n"
#define TCP_THROW_CLIENT_SOCKET "Failed to create TCPClient. Call to socket() failed.\n"
#define TCP_THROW_CLIENT_ADDRESS                                   \
    "Failed to create TCPClient. Call to inet_pton/inet_aton failed.\n" \
    "Make sure IP is in format xxx.xxx.xxx.xxx\n"
#define TCP_THROW_CLIENT_NODELAY "Setsockopt failed for TCP_NODELAY in TCPClient.\n"
#define TCP_THROW_CLIENT_CONNECT \
    "Failed to create TCPClient. Call to connect() failed. Could not connect to server.\n"

// Progress lines (server: standard error; client: standard output).
#define TCP_SERVER_CREATING "TCPServer: Creating socket with protocol:%d.\n"
#define TCP_SERVER_BINDING "TCPServer: Binding socket to port %d.\n"
#define TCP_SERVER_LISTEN "TCPServer: Listen to connections.\n"
#define TCP_SERVER_WAITING "TCPServer: Waiting to accept...\n"
#define TCP_SERVER_ACCEPTED "TCPServer: Connection to client %lu accepted.\n"
#define TCP_SERVER_DISCONNECT "TCPServer: Disconnecting.\n"
#define TCP_CLIENT_CREATING "TCPClient: Creating socket to host:%s, port:%d, protocol:%d\n"
#define TCP_CLIENT_ACCEPTED "TCPClient: Connection to server %lu accepted.\n"
#define TCP_CLIENT_DISCONNECT "TCPClient: Disconnecting from server.\n"

// Reads and writes.
#define TCP_READ_REFUSED "Trying to read %d bytes is not allowed.\n"
#define TCP_SEND_REFUSED "Trying to send %d bytes is not allowed.\n"
#define TCP_READ_ERROR "Error %d when trying to read %d bytes (%s connection).\n"
#define TCP_SEND_ERROR "Error %d when trying to send %d bytes (%s connection).\n"
#define TCP_READ_EOF "EOF found when trying to read %d bytes (%s connection).\n"
#define TCP_READ_SOCKET_ERROR "Socket error reading data.\n"
#define TCP_SEND_SOCKET_ERROR "Socket error sending data.\n"
#define TCP_SIDE_SERVER "Server"
#define TCP_SIDE_CLIENT "Client"

// System error texts.
#define TCP_STD_ERROR "Standard UNIX error code found: %d%s\n"

// Host-name look-up.
#define TCP_LOOKUP_FAILED "Call to gethostbyname() from From_Name_To_IP() failed to resolve host: %s\n"
#define TCP_RESOLVE_FAILED "From_Name_To_IP() failed to resolve host: %s\n"

// The flat wrappers' texts on standard error, with the wrapper's name.
#define TCP_CAUGHT_TCP "TCPException:\n%s\ncaught in %s.\n"
#define TCP_CAUGHT_STD "Standard exception:\n%s\ncaught in %s.\n"
#define TCP_CAUGHT_OTHER "Unknown exception caught in %s.\n"

// The Winsock guard (Windows build).
#define TCP_UNSUPPORTED_FAMILY "Unsupported TCP/IP version in installed architecture.\n"
