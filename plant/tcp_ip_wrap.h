// Flat functions over the TCP classes: no exception leaves them. Each writes
// what it caught to standard error and returns its failure value.
#pragma once

#include <cstddef>

#include "plant_export.h"

class TCPConnection;
class TCPServer;
class TCPClient;

extern "C" {

// Listens on the port and accepts one client; NULL on failure.
KOVRA_PLANT_API_LINUX TCPServer* TCP_new_server(unsigned short port, int verbose);
KOVRA_PLANT_API_LINUX void TCP_delete_server(TCPServer* server);
// Connects to a dotted IPv4 address; NULL on failure.
KOVRA_PLANT_API_LINUX TCPClient* TCP_new_client(const char* host, unsigned short port, int verbose);
KOVRA_PLANT_API_LINUX void TCP_delete_client(TCPClient* client);
// count after exactly count bytes, -1 on failure.
KOVRA_PLANT_API_LINUX long TCP_read_connection(TCPConnection* connection, char* buffer,
                                               std::size_t count);
KOVRA_PLANT_API_LINUX long TCP_write_connection(TCPConnection* connection, char* buffer,
                                                std::size_t count);
// Host name in, dotted address written over it; 1 resolved, 0 not.
int From_Name_To_IP(char* name);

}  // extern "C"
