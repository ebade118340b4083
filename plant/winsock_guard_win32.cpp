/*
 * Starts Windows Sockets 1.1 at most once per guard and keeps the start-up call's result, which
 * get_startup_error turns into text. The guard's destructor cleans up only what was started. The
 * start-up call can be swapped for tests, and From_Addr_To_IP formats four-byte IPv4 addresses.
 */
#include "winsock_guard.h"

#include <winsock.h>

#include <cstdio>

#include "tcp_ip.h"
#include "tcp_ip_texts.h"

namespace winsock {

namespace {
constexpr unsigned short kVersion11 = 0x0101;
constexpr int kFamilyIPv4 = 2;

int real_startup(unsigned short version) {
    // The WSADATA that WSAStartup fills in is discarded once the call returns.
    WSADATA data;
    return WSAStartup(version, &data);
}

StartupCall startup_call = real_startup;

struct StartupText {
    int code;
    const char* text;
};
const StartupText kStartupTexts[] = {
    {0, "No errors found."},
    {10014, "Invalid WSADATA parameter."},
    {10036, "Blocking operation in progress."},
    {10067, "Reached limit of number of tasks."},
    {10091, "Underlying network system is not ready"},
    {10092, "Winsock version not supported."},
};
const char* const kUnknownStartupError = "Unknown error code.";
}  // namespace

WinsockGuard guard;
int startup_result = 0;

WinsockGuard::WinsockGuard() : started(0) {}

WinsockGuard::~WinsockGuard() {
    // Cleanup runs only after a successful start, so every WSACleanup has a matching WSAStartup.
    if (started) WSACleanup();
}

bool start_winsock(WinsockGuard& g) {
    if (g.started) return true;
    startup_result = startup_call(kVersion11);
    // A failure leaves started at 0, so the next call tries the start-up again.
    if (startup_result != 0) return false;
    g.started = 1;
    return true;
}

const char* get_startup_error() {
    for (const StartupText& t : kStartupTexts)
        if (t.code == startup_result) return t.text;
    return kUnknownStartupError;
}

StartupCall set_startup_call(StartupCall call) {
    StartupCall previous = startup_call;
    // Passing null restores the real WSAStartup call.
    startup_call = call ? call : real_startup;
    return previous;
}

}  // namespace winsock

char* From_Addr_To_IP(int family, const unsigned char* address, char* out) {
    if (family != winsock::kFamilyIPv4) {
        TCPConnection::log_error(TCP_UNSUPPORTED_FAMILY);
        return nullptr;
    }
    std::snprintf(out, 16, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return out;
}
