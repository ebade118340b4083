#include "kp_comm.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kp_comm_texts.h"
#include "kp_pipe.h"
#include "port_text.h"
#include "tcp_ip.h"
#include "tcp_ip_wrap.h"

extern "C" {
char in_pipe_name[64];
char out_pipe_name[64];
}

namespace {

// Default server port of the TCP transport.
constexpr unsigned short kDefaultServerPort = 30001;
// Client tries (one second apart) and pipe wait (seconds) without
// KOVRA_CONTROLS_WTIME.
constexpr int kDefaultWaitLimit = 60;

// The channel's process-wide state; the pipe ends belong to kp_pipe_*.
struct Channel {
    int is_server = 0;                 // 1 in the server role
    int use_tcp = 0;                   // 1 TCP, 0 pipes (tcp_use_remote_kovra_solver)
    TCPConnection* tcp = nullptr;      // TCPClient or TCPServer by role (tcp_connection)
    // A read of this run ran out of KOVRA_CONTROLS_RTIME: the stream is out
    // of step with the peer, so every later read fails at once. Kept until
    // the next Kpc_Init.
    int timed_out = 0;
    char timeout_text[160] = {};
    // KOVRA_CONTROLS_RTIME as the last Kpc_Init read it.
    bool reply_bounded = false;
    int reply_seconds = 0;
};
Channel g;

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&s[0], s.size(), format, ap);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// A settings text's leading integer, as atoi reads it, held within int.
int seconds_value(const char* v) {
    long n = std::strtol(v, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

void report_tcp(const char* text) {
    std::printf(g.is_server ? KPC_TCP_ERROR_SERVER : KPC_TCP_ERROR_CLIENT, text);
}

__attribute__((format(printf, 1, 2))) void report_tcp_f(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    report_tcp(text.c_str());
}

// The two names "<base>_<tag>"; false, reported as a failed creation, when
// one does not fit its 64 bytes.
bool build_names(const char* tag) {
    const std::string t = tag ? tag : "";
    const std::string in = std::string(kpc::in_pipe_base()) + "_" + t;
    const std::string out = std::string(kpc::out_pipe_base()) + "_" + t;
    if (in.size() >= sizeof in_pipe_name) {
        kpc::report_pipe_f(KPC_CREATE_IN_FAILED, in.c_str(), ENAMETOOLONG);
        return false;
    }
    if (out.size() >= sizeof out_pipe_name) {
        kpc::report_pipe_f(KPC_CREATE_OUT_FAILED, out.c_str(), ENAMETOOLONG);
        return false;
    }
    std::memcpy(in_pipe_name, in.c_str(), in.size() + 1);
    std::memcpy(out_pipe_name, out.c_str(), out.size() + 1);
    return true;
}

}  // namespace

namespace kpc {

bool is_server() { return g.is_server != 0; }

int wait_limit() {
    const char* v = std::getenv("KOVRA_CONTROLS_WTIME");
    return v ? seconds_value(v) : kDefaultWaitLimit;
}

namespace {
PeerGone g_peerWatch = nullptr;
}  // namespace

void set_peer_watch(PeerGone gone) { g_peerWatch = gone; }
bool peer_gone() { return g_peerWatch && g_peerWatch(); }

bool reply_limit(int& seconds) {
    seconds = g.reply_seconds;
    return g.reply_bounded;
}

void note_read_timeout(int seconds) {
    if (!g.timed_out)
        std::snprintf(g.timeout_text, sizeof g.timeout_text, KPC_READ_TIMED_OUT, seconds);
    g.timed_out = 1;
    read_timed_out();
}

void note_write_timeout(int seconds) {
    if (!g.timed_out)
        std::snprintf(g.timeout_text, sizeof g.timeout_text, KPC_WRITE_TIMED_OUT, seconds);
    g.timed_out = 1;
    read_timed_out();
}

bool read_timed_out() {
    if (!g.timed_out) return false;
    if (g.use_tcp)
        report_tcp(g.timeout_text);
    else
        report_pipe(g.timeout_text);
    return true;
}

void report_pipe(const char* text) {
    std::fprintf(stderr, g.is_server ? KPC_PIPE_ERROR_SERVER : KPC_PIPE_ERROR_CLIENT, text);
}

void report_pipe_f(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    report_pipe(text.c_str());
}

}  // namespace kpc

extern "C" {

int Kpc_Init(int isClient, const char* host, const char* tag) {
    g.timed_out = 0;
    g.timeout_text[0] = '\0';
    // Read once per run, as the wait for the peer is: reads on the caller's
    // background thread then touch no environment.
    const char* limit = std::getenv("KOVRA_CONTROLS_RTIME");
    g.reply_bounded = limit != nullptr;
    g.reply_seconds = limit ? seconds_value(limit) : 0;
    g.is_server = isClient == 0 ? 1 : 0;
    g.use_tcp = isClient ? host != nullptr : std::getenv("QEL_REMOTE_KOVRA_SOLVER") != nullptr;
    if (g.use_tcp) return TCP_InitializeClientServer(isClient, host, tag);
    if (!build_names(tag)) return 0;
    return kpc::pipe_open();
}

int Kpc_Put(char* buffer, int count) {
    // A message without payload (a run without outputs) moves nothing.
    if (count == 0) return 1;
    if (!g.use_tcp) return kpc::pipe_put(buffer, count);
    if (count > 0 && TCP_write_connection(g.tcp, buffer, static_cast<std::size_t>(count)) == count)
        return 1;
    report_tcp(KPC_WRITE_FAILED);
    return 0;
}

int Kpc_Get(char* buffer, int count) {
    if (count == 0) return 1;
    if (kpc::read_timed_out()) return 0;
    if (!g.use_tcp) return kpc::pipe_get(buffer, count);
    int seconds = 0;
    const bool bounded = kpc::reply_limit(seconds);
    bool timed_out = false;
    if (count > 0 && g.tcp &&
        g.tcp->recv(buffer, static_cast<std::size_t>(count), bounded ? seconds : -1,
                    timed_out) == count)
        return 1;
    if (timed_out)
        kpc::note_read_timeout(seconds);
    else
        report_tcp(KPC_READ_FAILED);
    return 0;
}

const char* Kpc_TimeoutText(void) { return g.timed_out ? g.timeout_text : nullptr; }

int Kpc_Term(void) {
    if (g.use_tcp) return TCP_Term();
    return kpc::pipe_term();
}

int Kpc_IsPipeOpen(void) {
    if (g.use_tcp) return g.tcp != nullptr ? 1 : 0;
    return kpc::pipe_is_open();
}

int TCP_InitializeClientServer(int isClient, const char* host, const char* tag) {
    g.tcp = nullptr;
    g.is_server = isClient == 0 ? 1 : 0;
    if (!isClient) {
        unsigned short port = kDefaultServerPort;
        const char* v = std::getenv("QEL_REMOTE_KOVRA_SOLVER");
        if (v && std::strcmp(v, "default") != 0 && !ParsePortText(v, port)) {
            report_tcp_f(KPC_BAD_PORT, v);
            return 0;
        }
        g.tcp = TCP_new_server(port, 1);
        if (g.tcp) return 1;
    } else {
        unsigned short port = 0;
        if (!ParsePortText(tag, port)) {
            report_tcp_f(KPC_BAD_PORT, tag ? tag : "");
            return 0;
        }
        const int tries = kpc::wait_limit();
        unsigned int tried = 0;
        while (tries > 0 && tried < static_cast<unsigned int>(tries)) {
            g.tcp = TCP_new_client(host, port, 1);
            if (g.tcp) return 1;
            ++tried;
            std::printf(KPC_WAITING_FOR_SERVER, tried);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    TCP_Term();
    return 0;
}

int TCP_Term(void) {
    if (g.is_server)
        TCP_delete_server(static_cast<TCPServer*>(g.tcp));
    else
        TCP_delete_client(static_cast<TCPClient*>(g.tcp));
    g.tcp = nullptr;
    return 1;
}

}  // extern "C"
