// Windows side of the channel test helpers.
#include "peer_process.h"

#include <winsock.h>
#include <windows.h>

#include <cstring>

#include "test_master.h"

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

// WSAStartup runs once per process and counts as done only when it succeeded, so a failed start is
// tried again on the next call. 0x0101 asks for Winsock 1.1, the version winsock.h declares.
void startSockets() {
    static bool started = false;
    if (started) return;
    WSADATA d;
    started = WSAStartup(0x0101, &d) == 0;
}
}  // namespace

bool PeerProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd) {
    // Only the program path is quoted, so blanks in it stay inside argv[0]. The args are joined
    // with single blanks and no quoting, so an argument that holds a blank reaches the child as
    // two.
    std::string line = "\"" + testmaster::nativePath(program) + "\"";
    for (const std::string& a : args) line += " " + a;
    std::string dir = testmaster::nativePath(cwd);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // CreateProcessA may write into the command line, so it gets the writable &line[0]. Handles
    // are not inherited, and the child starts in dir.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                        &pi))
        return false;
    // Only the process handle is kept, for wait and the destructor; the thread handle is closed at
    // once.
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    id_ = pi.dwProcessId;
    return true;
}

int PeerProcess::wait() {
    if (!handle_) return -1;
    WaitForSingleObject(handle_, INFINITE);
    DWORD code = 0;
    // The code is returned as it is. After the destructor's TerminateProcess it is 99, not the -1
    // the POSIX side gives for a killed child.
    GetExitCodeProcess(handle_, &code);
    CloseHandle(handle_);
    handle_ = nullptr;
    id_ = -1;
    return static_cast<int>(code);
}

PeerProcess::~PeerProcess() {
    if (handle_) {
        // Ends the child with code 99, then waits so the process handle gets closed.
        TerminateProcess(handle_, 99);
        wait();
    }
}

unsigned short freeLoopbackPort() {
    startSockets();
    // As on POSIX, binding port 0 lets the system pick the port, and the socket is closed before
    // the port is used.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    int n = sizeof a;
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    closesocket(s);
    return port;
}

PortHolder::PortHolder(unsigned short port) {
    startSockets();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    socket_ = static_cast<long long>(s);
    // listening_ is false when the socket, the bind or the listen fails; the socket is still kept
    // for the destructor to close.
    listening_ = s != INVALID_SOCKET &&
                 bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0;
}

PortHolder::~PortHolder() {
    if (socket_ != -1) closesocket(static_cast<SOCKET>(socket_));
}

long long processId() { return static_cast<long long>(GetCurrentProcessId()); }

void changeDirectory(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }

}  // namespace channeltest
