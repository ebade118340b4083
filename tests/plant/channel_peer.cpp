// The other end of the channel tests, in a process of its own:
//
//   channel_peer <tcp|pipe> <client|server> <tag or port> <script> [start delay ms]
//
// opens the channel in the given role (TCP server: on the given port; pipes:
// named after the tag, in the working directory), then runs the script, steps
// separated by ',':
//   echo:N:P:D   read N bytes, send them back in P pieces, D ms apart
//   send:N:P:D   send N pattern bytes in P pieces, D ms apart
//   recv:N       read N bytes and check them against the pattern
//   sleep:D      pause D ms
//   exit         end at once, without closing the channel
//   term         close the channel
// Its standard streams go to peer.out and peer.err in the working directory.
// Exit codes: 0 done, 1 a channel call failed, 2 the channel did not open,
// 3 wrong bytes, 4 bad arguments, 5 watchdog.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel_pattern.h"
#include "kp_comm.h"
#include "test_master.h"

namespace {

constexpr int kWatchdogSeconds = 90;

void pause(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string p;
    while (std::getline(in, p, sep)) parts.push_back(p);
    return parts;
}

long number(const std::vector<std::string>& f, std::size_t i, long fallback) {
    return i < f.size() ? std::strtol(f[i].c_str(), nullptr, 10) : fallback;
}

int sendPieces(std::vector<char>& data, long pieces, long gap) {
    std::size_t n = data.size(), p = pieces > 0 ? static_cast<std::size_t>(pieces) : 1;
    if (n == 0) return Kpc_Put(data.data(), 0) ? 0 : 1;
    if (p > n) p = n;
    for (std::size_t k = 0; k < p; ++k) {
        std::size_t a = channeltest::pieceStart(n, p, k), b = channeltest::pieceEnd(n, p, k);
        if (k > 0) pause(gap);
        if (!Kpc_Put(data.data() + a, static_cast<int>(b - a))) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 4;
    std::freopen("peer.out", "w", stdout);
    std::freopen("peer.err", "w", stderr);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(kWatchdogSeconds));
        std::_Exit(5);
    }).detach();

    const std::string transport = argv[1], role = argv[2], tag = argv[3];
    if (argc > 5) pause(std::strtol(argv[5], nullptr, 10));
    const bool client = role == "client";
    int opened = 0;
    if (transport == "tcp" && client) {
        opened = Kpc_Init(1, "127.0.0.1", tag.c_str());
    } else if (transport == "tcp") {
        testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", tag.c_str());
        opened = Kpc_Init(0, nullptr, "unused");
    } else {
        testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", nullptr);
        opened = Kpc_Init(client ? 1 : 0, nullptr, tag.c_str());
    }
    if (!opened) return 2;

    for (const std::string& step : split(argv[4], ',')) {
        std::vector<std::string> f = split(step, ':');
        if (f.empty()) continue;
        const std::string& op = f[0];
        if (op == "echo" || op == "recv") {
            std::vector<char> data(static_cast<std::size_t>(number(f, 1, 0)));
            if (!Kpc_Get(data.data(), static_cast<int>(data.size()))) return 1;
            if (data != channeltest::pattern(data.size())) return 3;
            if (op == "echo" && sendPieces(data, number(f, 2, 1), number(f, 3, 0))) return 1;
        } else if (op == "send") {
            std::vector<char> data = channeltest::pattern(static_cast<std::size_t>(number(f, 1, 0)));
            if (sendPieces(data, number(f, 2, 1), number(f, 3, 0))) return 1;
        } else if (op == "sleep") {
            pause(number(f, 1, 0));
        } else if (op == "exit") {
            std::fflush(nullptr);
            std::_Exit(0);
        } else if (op == "term") {
            Kpc_Term();
        } else {
            return 4;
        }
    }
    return 0;
}
