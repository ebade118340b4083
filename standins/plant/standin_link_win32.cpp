/*
 * The Windows side of the plant channel: two one-way named pipes served for the tag, or one
 * loopback TCP connection, wrapped in PipeLink or SocketLink, which loop until every byte is
 * moved. openTcpLink binds, reports the real port, accepts one client and drops the listener. A
 * socket reset closes with zero linger; on pipes it falls back to close.
 */
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "standin_link.h"
#include "standin_wire.h"

namespace standin {

namespace {

class PipeLink : public Link {
public:
    PipeLink(HANDLE in, HANDLE out) : in_(in), out_(out) {}
    ~PipeLink() override { close(); }
    bool read(void* buffer, std::size_t count) override {
        auto* p = static_cast<char*>(buffer);
        while (count > 0) {
            DWORD got = 0;
            // ReadFile may return fewer bytes than asked, so the loop goes on. got == 0 counts as
            // failure, so a closed peer can't make it spin.
            if (!ReadFile(in_, p, static_cast<DWORD>(count), &got, nullptr) || got == 0)
                return false;
            p += got;
            count -= got;
        }
        return true;
    }
    bool write(const void* buffer, std::size_t count) override {
        auto* p = static_cast<const char*>(buffer);
        while (count > 0) {
            DWORD put = 0;
            if (!WriteFile(out_, p, static_cast<DWORD>(count), &put, nullptr) || put == 0)
                return false;
            p += put;
            count -= put;
        }
        return true;
    }
    void close() override {
        // Each handle is flushed so the client can read what was written, then disconnected and
        // closed. Marking it INVALID_HANDLE_VALUE makes a second close, for example from the
        // destructor, do nothing.
        for (HANDLE* h : {&in_, &out_})
            if (*h != INVALID_HANDLE_VALUE) {
                FlushFileBuffers(*h);
                DisconnectNamedPipe(*h);
                CloseHandle(*h);
                *h = INVALID_HANDLE_VALUE;
            }
    }

private:
    HANDLE in_, out_;
};

class SocketLink : public Link {
public:
    explicit SocketLink(SOCKET s) : s_(s) {}
    ~SocketLink() override { close(); }
    bool read(void* buffer, std::size_t count) override {
        auto* p = static_cast<char*>(buffer);
        while (count > 0) {
            // recv returns 0 when the peer has shut down and a negative value on error; both end
            // the read with false.
            int got = ::recv(s_, p, static_cast<int>(count), 0);
            if (got <= 0) return false;
            p += got;
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool write(const void* buffer, std::size_t count) override {
        auto* p = static_cast<const char*>(buffer);
        while (count > 0) {
            int put = ::send(s_, p, static_cast<int>(count), 0);
            if (put <= 0) return false;
            p += put;
            count -= static_cast<std::size_t>(put);
        }
        return true;
    }
    void close() override {
        if (s_ != INVALID_SOCKET) {
            ::shutdown(s_, SD_BOTH);
            ::closesocket(s_);
            s_ = INVALID_SOCKET;
        }
    }
    void reset() override {
        if (s_ == INVALID_SOCKET) return;
        // Linger on with a time of 0 makes closesocket abort the connection with a reset. No
        // shutdown comes first, since that would send an orderly end.
        linger now{1, 0};
        ::setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
        ::closesocket(s_);
        s_ = INVALID_SOCKET;
    }

private:
    SOCKET s_;
};

HANDLE serve(const std::string& name, DWORD access, std::string& error) {
    // One instance in blocking byte mode. Buffer sizes of 0 leave the sizing to the system, and
    // 60000 ms is the default wait for clients that ask for it.
    HANDLE h = CreateNamedPipeA(name.c_str(), access, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                1, 0, 0, 60000, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "CreateNamedPipeA " + name + " error=" + std::to_string(GetLastError());
        return h;
    }
    // ConnectNamedPipe blocks until a client opens the pipe. ERROR_PIPE_CONNECTED means the client
    // came between creation and this call, which counts as success.
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        error = "ConnectNamedPipe " + name + " error=" + std::to_string(GetLastError());
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

std::unique_ptr<Link> openPipeLink(const std::string& tag, std::string& error) {
    // The inbound pipe is connected before the outbound one is even created, so the client must
    // open its sending pipe first.
    HANDLE in = serve("\\\\.\\pipe\\KPPClient2Server_" + tag, PIPE_ACCESS_INBOUND, error);
    if (in == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE out = serve("\\\\.\\pipe\\KPPServer2Client_" + tag, PIPE_ACCESS_OUTBOUND, error);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return nullptr;
    }
    auto link = std::make_unique<PipeLink>(in, out);
    link->transport = "pipe";
    return link;
}

std::unique_ptr<Link> openTcpLink(int port, std::string& error) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "WSAStartup";
        return nullptr;
    }
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system picks a free port; getsockname below reads back the one actually
    // bound.
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 10) != 0) {
        error = "bind port=" + std::to_string(port) + " error=" + std::to_string(WSAGetLastError());
        return nullptr;
    }
    int len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int bound = ntohs(a.sin_port);
    reportPort(bound);
    // Blocks until one client connects; the listener is closed right after, so no second client is
    // served.
    SOCKET conn = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    if (conn == INVALID_SOCKET) {
        error = "accept error=" + std::to_string(WSAGetLastError());
        return nullptr;
    }
    auto link = std::make_unique<SocketLink>(conn);
    link->transport = "tcp";
    link->port = bound;
    return link;
}

// Named pipes vanish with their last handle.
void removePipeNames() {}

// Windows has no SIGPIPE: a write to a dead peer fails by itself.
void ignoreBrokenPipes() {}

// Only the file report is made here, because the descriptor route is POSIX only.
void reportPort(int port) { reportPortFile(port); }

}  // namespace standin
