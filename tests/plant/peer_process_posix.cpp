// POSIX side of the channel test helpers.
#include "peer_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace channeltest {

namespace {
sockaddr_in loopback(unsigned short port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}  // namespace

bool PeerProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into the strings of `all`, which stay alive in this frame. After
    // fork the child's copy of the frame still holds them when execvp runs.
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // In the child, a failed chdir exits with 126 and a failed exec with 127, so wait reports
        // those codes. _exit also keeps the child from running on as a copy of the test process.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    id_ = pid;
    return true;
}

int PeerProcess::wait() {
    if (id_ < 0) return -1;
    int status = 0;
    pid_t r;
    // Retries while a signal interrupts waitpid. id_ is reset whatever the result, so a second
    // wait or the destructor does nothing.
    do {
        r = waitpid(static_cast<pid_t>(id_), &status, 0);
    } while (r < 0 && errno == EINTR);
    id_ = -1;
    // A child ended by a signal, such as the destructor's SIGKILL, yields -1, not a code.
    if (r < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

PeerProcess::~PeerProcess() {
    if (id_ > 0) {
        kill(static_cast<pid_t>(id_), SIGKILL);
        // Reaping after the kill leaves no zombie behind the test.
        wait();
    }
}

// The socket is closed before returning, so the port was only free at that moment and another
// process may bind it first. 0 means bind or getsockname failed.
unsigned short freeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t n = sizeof a;
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

PortHolder::PortHolder(unsigned short port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    socket_ = s;
    // Without SO_REUSEADDR, a bind of the same port elsewhere fails while this object lives.
    // listening() tells whether the port is really held.
    listening_ = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 listen(s, 1) == 0;
}

PortHolder::~PortHolder() {
    if (socket_ >= 0) close(static_cast<int>(socket_));
}

long long processId() { return getpid(); }

void changeDirectory(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }

}  // namespace channeltest
