// Stand-in host daemon kovra_daemon: "kovra_daemon [HOST:]PORT". For each
// connection it takes the hand-shake of a TCP start-up (solver letter,
// environment assignments, working folder, start command; one byte of
// acknowledgement after each), starts the solver through the installation's
// launcher and answers with the five digits of the port the solver listens
// on. Journal as the solver's (prefix DAEMON); faults in
// KOVRA_STANDIN_DAEMON_FAULT: close-after-letter, close-before-port,
// port=<5 chars>, dead-port, silent, slow-solver=<ms>. Ends after
// KOVRA_STANDIN_DAEMON_IDLE_TIMEOUT seconds (default 120) without a
// connection. The daemon's own settings (its port file, fault and idle time)
// stay with it: the solvers it starts get their own (KOVRA_STANDIN_IDLE_TIMEOUT
// is the solver's), and report their port to the daemon only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin_journal.h"
#include "standin_net.h"
#include "standin_wire.h"

using namespace standin;

namespace {

Journal* journal = nullptr;
std::string fault;

// The daemon's own settings, never handed to a solver it starts.
const char* const kDaemonSettings[] = {"KOVRA_STANDIN_PORT_FILE", "KOVRA_STANDIN_DAEMON_FAULT",
                                       "KOVRA_STANDIN_DAEMON_IDLE_TIMEOUT"};

bool hasFault(const char* name) { return fault.compare(0, std::strlen(name), name) == 0; }

// One message of the hand-shake: texts carry no length, so take what one
// read gives and what follows within 20 ms (the client waits for the ack).
bool receiveMessage(int fd, std::string& text) {
    text.clear();
    std::vector<char> buffer(65536);
    int timeout = 30000;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, timeout);
        if (ready <= 0) return !text.empty();
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) return !text.empty();
        text.append(buffer.data(), static_cast<std::size_t>(got));
        timeout = 20;
    }
}

bool isAssignment(const std::string& t) {
    for (const char* name : {"QEL_KOVRA_THREAD_AFFINITY_SET0", "QEL_KOVRA_THREAD_AFFINITY_SET1",
                             "QEL_KOVRA_REAL_TIME", "OZR_KOVRA_FORCE_NTHREAD"}) {
        std::string prefix = std::string(name) + "=";
        if (t.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

void ack(int fd) {
    char one = 1;
    writeAll(fd, &one, 1);
}

// A port that nothing listens on.
int deadPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Starts the solver detached; its port comes back through a pipe once it listens.
int startSolver(const std::string& inst, char letter, const std::vector<std::string>& assignments,
                const std::string& dir, const std::string& command) {
    int ports[2];
    if (::pipe(ports) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(ports[0]);
        ::setsid();
        for (const char* name : kDaemonSettings) ::unsetenv(name);
        for (const std::string& a : assignments) {
            std::size_t eq = a.find('=');
            ::setenv(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str(), 1);
        }
        ::setenv("QEL_CONTROLS_SOLVER_SELECT", letter == 'F' ? "F77" : "CXX", 1);
        ::setenv("QEL_REMOTE_KOVRA_SOLVER", "0", 1);
        ::setenv("KOVRA_STANDIN_PORT_FD", std::to_string(ports[1]).c_str(), 1);
        if (hasFault("slow-solver="))
            ::setenv("KOVRA_STANDIN_START", ("delay=" + fault.substr(12)).c_str(), 1);
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::chdir(dir.c_str()) != 0) _exit(126);
        std::string line = "exec " + inst + "/ozr -c " + command;
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(ports[1]);
    journal->linef("STARTED pid=%d", static_cast<int>(pid));
    std::string digits;
    char c;
    pollfd p{ports[0], POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0 && ::read(ports[0], &c, 1) == 1 && c != '\n') digits += c;
    ::close(ports[0]);
    return digits.empty() ? -1 : std::atoi(digits.c_str());
}

void serve(int fd, const std::string& inst) {
    std::string letter;
    if (!receiveMessage(fd, letter)) return;
    journal->line("LETTER " + letter);
    if (hasFault("silent")) {
        ::pause();
        return;
    }
    ack(fd);
    if (hasFault("close-after-letter")) return;
    std::vector<std::string> assignments;
    std::string text, dir;
    for (;;) {
        if (!receiveMessage(fd, text)) return;
        ack(fd);
        if (!isAssignment(text)) break;
        journal->line("ASSIGN " + text);
        assignments.push_back(text);
    }
    dir = text;
    journal->line("DIR " + dir);
    std::string command;
    if (!receiveMessage(fd, command)) return;
    journal->line("COMMAND " + command);
    if (hasFault("close-before-port")) return;
    std::string reply;
    if (hasFault("port=")) {
        reply = fault.substr(5);
    } else {
        int port = hasFault("dead-port") ? deadPort()
                                         : startSolver(inst, letter.empty() ? 'C' : letter[0],
                                                       assignments, dir, command);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d", port < 0 ? 0 : port);
        reply = digits;
    }
    journal->line("PORT " + reply);
    writeAll(fd, reply.data(), reply.size());
}

}  // namespace

int main(int argc, char** argv) {
    Journal j("DAEMON");
    journal = &j;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_IGN);  // started solvers are reaped by the system
    if (const char* f = std::getenv("KOVRA_STANDIN_DAEMON_FAULT")) fault = f;
    std::string where = argc > 1 ? argv[1] : "30001";
    std::string host = "127.0.0.1";
    std::size_t colon = where.rfind(':');
    if (colon != std::string::npos) {
        host = where.substr(0, colon);
        where = where.substr(colon + 1);
    }
    int port = std::atoi(where.c_str());
    // The installation is the folder above the one this program lies in.
    char self[PATH_MAX];
    ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string inst = len > 0 ? std::string(self, static_cast<std::size_t>(len)) : ".";
    inst = inst.substr(0, inst.rfind('/'));
    inst = inst.substr(0, inst.rfind('/'));

    int bound = 0;
    int listener = listenOn(host, port, bound);
    if (listener < 0) {
        j.linef("START-ERROR %s:%d errno=%d", host.c_str(), port, errno);
        return 3;
    }
    j.linef("START port=%d inst=%s fault=%s", bound, inst.c_str(), fault.c_str());
    reportPort(bound);
    const char* idleText = std::getenv("KOVRA_STANDIN_DAEMON_IDLE_TIMEOUT");
    int idle = idleText ? std::atoi(idleText) : 120;
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, (idle > 0 ? idle : 120) * 1000) <= 0) {
            j.line("END idle");
            return 2;
        }
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        serve(fd, inst);
        ::close(fd);
    }
}
