// Shared pieces of the channel tests: a working directory of its own, the
// two ends (pipe tag or TCP port), the peer process and the captured texts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "channel_pattern.h"
#include "kp_comm.h"
#include "peer_process.h"
#include "test_master.h"

namespace channeltest {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr bool kWindows = true;
constexpr const char* kInPipeBase = "\\\\.\\pipe\\KPPClient2Server";
#else
constexpr bool kWindows = false;
constexpr const char* kInPipeBase = "KPCInput";
#endif

inline fs::path peerProgram() { return CHANNEL_PEER; }

enum class Transport { Pipe, Tcp };

inline const char* transportName(Transport t) { return t == Transport::Tcp ? "tcp" : "pipe"; }
inline void PrintTo(Transport t, std::ostream* os) { *os << transportName(t); }

// A pipe tag or a TCP port text no other test process uses.
inline std::string freshTag(Transport t) {
    static int counter = 0;
    if (t == Transport::Tcp) return std::to_string(freeLoopbackPort());
    return "t" + std::to_string(processId()) + "_" + std::to_string(counter++);
}

inline int openClient(Transport t, const std::string& tag) {
    testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", nullptr);
    return Kpc_Init(1, t == Transport::Tcp ? "127.0.0.1" : nullptr, tag.c_str());
}

inline int openServer(Transport t, const std::string& tag) {
    testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", t == Transport::Tcp ? tag.c_str() : nullptr);
    return Kpc_Init(0, nullptr, tag.c_str());
}

// Runs in a fresh directory that is also the working directory, and leaves
// it again at the end.
class InTempDir {
public:
    InTempDir() : home_(fs::current_path()) { changeDirectory(dir_.path()); }
    ~InTempDir() { changeDirectory(home_); }
    const fs::path& path() const { return dir_.path(); }
    // What the peer wrote, for failure messages.
    std::string peerTexts() const {
        std::string s;
        for (const char* f : {"peer.out", "peer.err"})
            if (fs::exists(dir_.path() / f))
                s += std::string(f) + ": [" + testmaster::readFile(dir_.path() / f) + "]\n";
        return s;
    }

private:
    fs::path home_;
    testmaster::TempDir dir_;
};

// The TCP error log of a directory ("" when there is none), line ends as
// "\n" (the Windows build appends in text mode).
inline std::string errorLog(const fs::path& dir) {
    const fs::path p = dir / "QEL_TCPErrorLog.txt";
    if (!fs::exists(p)) return "";
    std::string s = testmaster::readFile(p), t;
    for (char c : s)
        if (c != '\r') t += c;
    return t;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sends n pattern bytes in `pieces` calls of Kpc_Put.
inline bool putPieces(const std::vector<char>& data, std::size_t pieces) {
    std::size_t n = data.size();
    std::vector<char> copy = data;
    if (n == 0) return Kpc_Put(copy.data(), 0) == 1;
    if (pieces > n) pieces = n;
    for (std::size_t k = 0; k < pieces; ++k) {
        std::size_t a = pieceStart(n, pieces, k), b = pieceEnd(n, pieces, k);
        if (Kpc_Put(copy.data() + a, static_cast<int>(b - a)) != 1) return false;
    }
    return true;
}

}  // namespace channeltest
