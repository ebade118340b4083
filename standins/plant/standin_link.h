// The stand-in solver's end of the plant channel, behind one seam: FIFOs or
// sockets on POSIX, named pipes or sockets on Windows. Its own small
// transport, apart from the client's channel.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace standin {

class Link {
public:
    virtual ~Link() = default;
    // Exactly `count` bytes; false at end of data or on an error.
    virtual bool read(void* buffer, std::size_t count) = 0;
    // All `count` bytes; false on an error.
    virtual bool write(const void* buffer, std::size_t count) = 0;
    virtual void close() = 0;
    // Ends the link abruptly: a socket is reset (the peer's next read or
    // write fails at once), a pipe is closed.
    virtual void reset() { close(); }
    std::string transport;
    int port = 0;
};

// The server end of the pipe pair of `tag` (made here when missing); waits
// for the client. Absent on failure, with `error` set.
std::unique_ptr<Link> openPipeLink(const std::string& tag, std::string& error);
// Listens on 127.0.0.1:port (0: any free port), reports the port
// (reportPort) and waits for one client.
std::unique_ptr<Link> openTcpLink(int port, std::string& error);
// Removes the pipe names that openPipeLink made (POSIX FIFO files).
void removePipeNames();
// Writes to a dead peer fail instead of ending the process.
void ignoreBrokenPipes();
// Tells whoever started the process the port it listens on: digits and a
// line end through the pipe descriptor KOVRA_STANDIN_PORT_FD (POSIX), and
// into the file KOVRA_STANDIN_PORT_FILE.
void reportPort(int port);

}  // namespace standin
