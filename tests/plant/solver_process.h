// The stand-in solver as a child process of a test, over pipes or TCP, with
// the client's channel opened to it and command 0 sent.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "kp_comm.h"
#include "kplant_c.h"
#include "kplant_run.h"
#include "plant_test_util.h"

namespace planttest {

enum class Transport { Pipes, Tcp };

inline const char* transportName(Transport t) { return t == Transport::Pipes ? "Pipes" : "Tcp"; }
inline void PrintTo(Transport t, std::ostream* os) { *os << transportName(t); }

// One solver per scenario; a left-over one is ended by its own pid.
class SolverProcess {
public:
    SolverProcess() = default;
    SolverProcess(const SolverProcess&) = delete;
    SolverProcess& operator=(const SolverProcess&) = delete;
    ~SolverProcess() { stop(); }

    // Starts the solver (POSIX: through the launcher); over TCP it listens on
    // a free port that it reports once it listens. False when it did not.
    // Without a tag it takes this process's own (named pipes are machine-wide).
    bool start(Transport t, std::string tag = "");
    const std::string& pipeTag() const { return pipeTag_; }

    // Opens the client's channel to the solver and runs command 0.
    int connect(int updateOutput = 1) {
        int mode = transport_ == Transport::Pipes ? 1 : 2;
        if (!Kpc_Init(1, transport_ == Transport::Tcp ? "127.0.0.1" : nullptr, tag_.c_str()))
            return 0;
        kplant_OpenRun(mode);
        kplant_SetUpdateOutput(updateOutput);
        kplant_TraceInitLines("/inst/ozr -c controls ru-ss -p 4242383 exit > /dev/null", 0);
        return kplant_SendInit(0);
    }

    // Waits for the solver to end (at most `seconds`); its exit status, or -1.
    int wait(int seconds = 10);
    void stop();

private:
    bool spawn(const std::string& tag, bool tcp);  // the platform part
    static std::string processTag();                // "<pid>" of this process
    long long pid_ = -1;
    void* handle_ = nullptr;
    std::string tag_;
    std::string pipeTag_;
    Transport transport_ = Transport::Pipes;
};

inline bool SolverProcess::start(Transport t, std::string tag) {
    if (tag.empty()) tag = processTag();
    pipeTag_ = tag;
    fs::path portFile = fs::current_path() / "solver_port.txt";
    std::error_code ec;
    fs::remove(portFile, ec);
    if (t == Transport::Tcp) {
        testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", "0");
        testmaster::setEnv("KOVRA_STANDIN_PORT_FILE", portFile.string().c_str());
    }
    bool started = spawn(tag, t == Transport::Tcp);
    testmaster::setEnv("QEL_REMOTE_KOVRA_SOLVER", nullptr);
    testmaster::setEnv("KOVRA_STANDIN_PORT_FILE", nullptr);
    if (!started) return false;
    transport_ = t;
    tag_ = tag;
    if (t == Transport::Tcp) {
        tag_.clear();
        for (int i = 0; i < 1000 && tag_.empty(); ++i) {
            if (fs::exists(portFile)) {
                std::string text = testmaster::readFile(portFile);
                tag_ = text.substr(0, text.find_first_of("\r\n"));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (tag_.empty()) return false;
    }
    return true;
}

}  // namespace planttest
