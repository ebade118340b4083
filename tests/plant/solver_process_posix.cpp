#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "solver_process.h"

extern char** environ;

namespace planttest {

std::string SolverProcess::processTag() { return std::to_string(getpid()); }

bool SolverProcess::spawn(const std::string& tag, bool) {
    std::string launcher = (installation() / "ozr").string();
    std::vector<std::string> args = {launcher, "-c", "controls", "ru-ss", "-p", tag, "exit"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, launcher.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    pid_ = rc == 0 ? pid : -1;
    return rc == 0;
}

int SolverProcess::wait(int seconds) {
    // Polls every 10 ms, so there are seconds * 100 tries: 10 seconds gives 1000 checks before -1
    // comes back.
    for (int i = 0; pid_ > 0 && i < seconds * 100; ++i) {
        int status;
        if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal maps past 128, so a SIGKILL gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    return -1;
}

void SolverProcess::stop() {
    if (pid_ <= 0) return;
    kill(static_cast<pid_t>(pid_), SIGKILL);
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    pid_ = -1;
}

}  // namespace planttest
