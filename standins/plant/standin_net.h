// Listening sockets of the stand-in processes (POSIX).
#pragma once

#include <string>

namespace standin {

// A socket listening on host:port (port 0: any free one) with SO_REUSEADDR
// and a backlog of 10; -1 on failure. `bound` receives the actual port.
int listenOn(const std::string& host, int port, int& bound);
// Tells whoever started this process (KOVRA_STANDIN_PORT_FD, a pipe's write
// end) the port it listens on, as digits and a line end, then forgets the
// descriptor.
void reportPort(int port);

}  // namespace standin
