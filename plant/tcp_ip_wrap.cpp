/*
 * Gives C callers the TCP classes through extern "C" functions that never let an exception out.
 * Each one hands its work as a lambda to guarded, which writes any exception with the function's
 * name to standard error and returns a fixed failure value instead: null for the constructors, -1
 * for reads and writes, and 0 for the look-up. The deleters return nothing, so their failures show
 * only on standard error.
 */
#include "tcp_ip_wrap.h"

#include <cstdio>
#include <exception>

#include "tcp_ip.h"
#include "tcp_ip_texts.h"

namespace {

// Runs `call`; whatever it throws is written with the wrapper's name and
// turned into `failure`.
template <class Result, class Call>
Result guarded(const char* name, Result failure, Call call) {
    // TCPException is caught before std::exception so that it gets its own text.
    try {
        return call();
    } catch (const TCPException& e) {
        std::fprintf(stderr, TCP_CAUGHT_TCP, e.what(), name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, TCP_CAUGHT_STD, e.what(), name);
    } catch (...) {
        std::fprintf(stderr, TCP_CAUGHT_OTHER, name);
    }
    return failure;
}

}  // namespace

extern "C" {

TCPServer* TCP_new_server(unsigned short port, int verbose) {
    return guarded<TCPServer*>("TCP_new_server", nullptr,
                               [&] { return new TCPServer(port, verbose != 0); });
}

void TCP_delete_server(TCPServer* server) {
    // guarded needs a result type, so the deleters return a dummy 0 that is then dropped.
    guarded<int>("TCP_delete_server", 0, [&] {
        delete server;
        return 0;
    });
}

TCPClient* TCP_new_client(const char* host, unsigned short port, int verbose) {
    return guarded<TCPClient*>("TCP_new_client", nullptr,
                               [&] { return new TCPClient(host, port, verbose != 0); });
}

void TCP_delete_client(TCPClient* client) {
    guarded<int>("TCP_delete_client", 0, [&] {
        delete client;
        return 0;
    });
}

long TCP_read_connection(TCPConnection* connection, char* buffer, std::size_t count) {
    return guarded<long>("TCP_read_connection", -1L, [&] {
        // A null connection gives -1 without any call, and nothing is written to standard error.
        return connection ? connection->recv(buffer, count) : -1L;
    });
}

long TCP_write_connection(TCPConnection* connection, char* buffer, std::size_t count) {
    return guarded<long>("TCP_write_connection", -1L, [&] {
        return connection ? connection->send(buffer, count) : -1L;
    });
}

int From_Name_To_IP(char* name) {
    return guarded<int>("From_Name_To_IP", 0, [&] { return TCPConnection::From_Name_To_IP(name); });
}

}  // extern "C"
