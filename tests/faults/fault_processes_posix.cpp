/*
 * Linux helpers for the fault tests. Liveness comes from the state letter in /proc/<pid>/stat, and
 * a kill is SIGKILL. A free loopback port is one the kernel picks for a socket bound to port 0.
 * startDaemon forks and execs the daemon program, then reads the decimal port it reports through a
 * pipe, while environment() copies environ into a map.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fault_processes.h"

extern char** environ;

namespace faults {

bool processAlive(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The state follows the command name, which may hold blanks and ')'.
    std::size_t paren = stat.rfind(')');
    // The state letter sits two characters past the last ')'; a line too short for that is taken
    // as not running.
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    return state != 'Z' && state != 'X';
}

void killProcess(int pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
}

int freeLoopbackPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // Port 0 lets the kernel choose; the port is free again after close, so another socket may
    // take it before the caller does.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

int startDaemon(const std::filesystem::path& program, const std::filesystem::path& folder, const char* fault,
                int& pid) {
    int ports[2];
    pid = -1;
    if (::pipe(ports) != 0) return 0;
    const std::string prog = program.string(), where = folder.string();
    pid = ::fork();
    if (pid == 0) {
        ::close(ports[0]);
        // Exit codes 126 (chdir failed) and 127 (exec failed) close the write end, so the parent
        // reads end-of-file and returns 0.
        if (::chdir(where.c_str()) != 0) _exit(126);
        ::setenv("KOVRA_STANDIN_PORT_FD", std::to_string(ports[1]).c_str(), 1);
        if (fault) ::setenv("KOVRA_STANDIN_DAEMON_FAULT", fault, 1);
        ::execl(prog.c_str(), prog.c_str(), "127.0.0.1:0", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(ports[1]);
    std::string digits;
    char c;
    while (pid > 0 && ::read(ports[0], &c, 1) == 1 && c != '\n') digits += c;
    ::close(ports[0]);
    // For example, "40123\n" gives 40123; no digits give 0.
    return digits.empty() ? 0 : std::atoi(digits.c_str());
}

void stopDaemon(int pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> out;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Splitting at the first '=' keeps later ones in the value: "A=b=c" maps A to "b=c".
        if (eq) out[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    return out;
}

}  // namespace faults
