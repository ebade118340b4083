#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin_link.h"
#include "standin_net.h"
#include "standin_wire.h"

namespace standin {

namespace {

// Set once before any watchdog can fire; read from it.
char inName[128];
char outName[128];

class FdLink : public Link {
public:
    FdLink(int in, int out) : in_(in), out_(out) {}
    ~FdLink() override { close(); }
    bool read(void* buffer, std::size_t count) override { return readAll(in_, buffer, count); }
    bool write(const void* buffer, std::size_t count) override {
        return writeAll(out_, buffer, count);
    }
    void close() override {
        if (in_ >= 0) ::close(in_);
        // A TCP link uses one descriptor for both directions, so the second close is skipped when
        // they are equal.
        if (out_ >= 0 && out_ != in_) ::close(out_);
        in_ = out_ = -1;
    }
    void reset() override {
        // A linger time of 0 makes the close send a reset instead of the end
        // of data (a no-op on a FIFO).
        linger now{1, 0};
        // Only in_ gets the option, since on TCP in_ and out_ are the same socket.
        if (in_ >= 0) ::setsockopt(in_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close();
    }

private:
    int in_, out_;
};

}  // namespace

std::unique_ptr<Link> openPipeLink(const std::string& tag, std::string& error) {
    std::snprintf(inName, sizeof inName, "KPCInput_%s", tag.c_str());
    std::snprintf(outName, sizeof outName, "KPCOutput_%s", tag.c_str());
    // An existing FIFO (EEXIST) is reused, such as one left behind by a run that ended without
    // removing its names.
    for (const char* name : {inName, outName})
        if (::mknod(name, S_IFIFO | 0600, 0) != 0 && errno != EEXIST) {
            error = std::string("mknod ") + name + " errno=" + std::to_string(errno);
            return nullptr;
        }
    // The server's order: the client opens its writing end first.
    int in = ::open(inName, O_RDONLY);
    // Opening a FIFO blocks until the peer opens the other end, so this order must match the
    // client's, or both sides wait for ever.
    int out = ::open(outName, O_WRONLY);
    if (in < 0 || out < 0) {
        error = "open errno=" + std::to_string(errno);
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        return nullptr;
    }
    auto link = std::make_unique<FdLink>(in, out);
    link->transport = "fifo";
    return link;
}

std::unique_ptr<Link> openTcpLink(int port, std::string& error) {
    int bound = 0;
    int listener = listenOn("127.0.0.1", port, bound);
    if (listener < 0) {
        error = "bind port=" + std::to_string(port) + " errno=" + std::to_string(errno);
        return nullptr;
    }
    reportPort(bound);
    int conn;
    // accept is retried when a signal interrupts it. The listener is then closed, so only this one
    // client is served.
    do {
        conn = ::accept(listener, nullptr, nullptr);
    } while (conn < 0 && errno == EINTR);
    ::close(listener);
    if (conn < 0) {
        error = "accept errno=" + std::to_string(errno);
        return nullptr;
    }
    // TCP_NODELAY sends small replies at once instead of holding them back for coalescing.
    int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto link = std::make_unique<FdLink>(conn, conn);
    link->transport = "tcp";
    link->port = bound;
    return link;
}

void removePipeNames() {
    // Both names stay empty until openPipeLink runs, so on the TCP path this unlinks nothing.
    if (inName[0]) ::unlink(inName);
    if (outName[0]) ::unlink(outName);
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace standin
