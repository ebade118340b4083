// The stand-in host daemon as a test starts it: its own process, listening
// on a free loopback port, killed at the end of the scenario.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plant_test_util.h"

extern char** environ;

namespace planttest {

class Daemon {
public:
    explicit Daemon(const char* fault = nullptr) {
        int ports[2];
        if (pipe(ports) != 0) return;
        testmaster::setEnv("KOVRA_STANDIN_PORT_FD", std::to_string(ports[1]).c_str());
        testmaster::setEnv("KOVRA_STANDIN_DAEMON_FAULT", fault);
        std::string prog = (installation() / kCpu / "kovra_daemon").string();
        std::vector<char*> argv = {&prog[0], const_cast<char*>("127.0.0.1:0"), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, ports[0]);
        posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        testmaster::setEnv("KOVRA_STANDIN_PORT_FD", nullptr);
        testmaster::setEnv("KOVRA_STANDIN_DAEMON_FAULT", nullptr);
        close(ports[1]);
        std::string digits;
        char c;
        while (read(ports[0], &c, 1) == 1 && c != '\n') digits += c;
        close(ports[0]);
        port_ = digits.empty() ? 0 : std::stoi(digits);
    }
    ~Daemon() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    // True once the daemon has ended by itself (reaped), within `ms`.
    bool endsWithin(int ms) {
        for (int waited = 0; pid_ > 0; waited += 50) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
            else if (waited >= ms) break;
            else usleep(50 * 1000);
        }
        return pid_ < 0;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace planttest
