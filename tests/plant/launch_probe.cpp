// Stands in for the launcher in the process-start tests: writes what it was
// started with into the file named by LAUNCH_PROBE_RECORD (written to a
// temporary name and renamed, so a reader sees it whole), then lingers a
// little so its parent is known.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string target(int fd) {
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n < 0) return "(closed)";
    buf[n] = 0;
    return buf;
}

const char* disposition(int sig) {
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler == SIG_IGN ? "ignored" : "default";
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("LAUNCH_PROBE_RECORD");
    if (!record) return 3;
    const std::string tmp = std::string(record) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 4;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "argv[%d]=%s\n", i, argv[i]);
    std::fprintf(f, "stdin=%s\n", target(0).c_str());
    std::fprintf(f, "stdout=%s\n", target(1).c_str());
    std::fprintf(f, "SIGINT=%s\n", disposition(SIGINT));
    std::fprintf(f, "SIGQUIT=%s\n", disposition(SIGQUIT));
    std::fprintf(f, "pid=%ld\n", static_cast<long>(getpid()));
    std::fprintf(f, "ppid=%ld\n", static_cast<long>(getppid()));
    std::fclose(f);
    std::rename(tmp.c_str(), record);
    return 0;
}
