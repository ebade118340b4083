/*
 * Opens an IPv4 listening socket and announces its port. listenOn binds and reads back the port
 * the kernel actually chose. reportPort then writes that number to a descriptor named in the
 * environment, if one is given, and to the port file.
 */
#include "standin_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "standin_wire.h"

namespace standin {

int listenOn(const std::string& host, int port, int& bound) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    // SO_REUSEADDR lets a restarted process bind the same port while connections from an earlier
    // run still linger.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 10) != 0) {
        ::close(s);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // For port 0 the kernel picks a free port, and getsockname reads it back into the address.
    bound = ntohs(a.sin_port);
    return s;
}

void reportPort(int port) {
    std::string digits = std::to_string(port) + "\n";
    if (const char* fd = std::getenv("KOVRA_STANDIN_PORT_FD")) {
        // The descriptor is closed and the variable unset afterwards, so a later call in this
        // process does not write to the closed descriptor again.
        int to = std::atoi(fd);
        writeAll(to, digits.data(), digits.size());
        ::close(to);
        ::unsetenv("KOVRA_STANDIN_PORT_FD");
    }
    reportPortFile(port);
}

}  // namespace standin
