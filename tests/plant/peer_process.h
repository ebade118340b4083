// Helpers of the channel tests: the peer process (tests/plant/channel_peer),
// loopback ports, and a socket that keeps a port busy. One source file per
// platform.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace channeltest {

// A child process, ended (by its own id) if it still runs when destroyed.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts `program` with `args` in `cwd`; false when it could not start.
    bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd);
    // Its exit code (-1 when it was ended by a signal or never started).
    int wait();

private:
    long long id_ = -1;
    void* handle_ = nullptr;
};

// A port on 127.0.0.1 that nobody listened on a moment ago.
unsigned short freeLoopbackPort();

// Listens on 127.0.0.1:port (no address reuse) while it lives.
class PortHolder {
public:
    explicit PortHolder(unsigned short port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool listening() const { return listening_; }

private:
    long long socket_ = -1;
    bool listening_ = false;
};

// This process's id, for names that must not clash between test processes.
long long processId();
void changeDirectory(const std::filesystem::path& dir);

}  // namespace channeltest
