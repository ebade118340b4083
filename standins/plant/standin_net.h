// Listening sockets of the stand-in processes (POSIX).
#pragma once

#include <string>

#include "standin_link.h"

namespace standin {

// A socket listening on host:port (port 0: any free one) with SO_REUSEADDR
// and a backlog of 10; -1 on failure. `bound` receives the actual port.
int listenOn(const std::string& host, int port, int& bound);

}  // namespace standin
