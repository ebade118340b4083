#include <sys/wait.h>

#include <cerrno>

#include "child_start.h"
#include "process_runner.h"

int RunProcess(const std::vector<std::string>& argv, const std::string& cwd, bool* abnormal) {
    if (abnormal) *abnormal = false;
    if (argv.empty() || argv[0].empty()) return -1;
    // The solver start's routine, with its fallback for a launcher script
    // without "#!".
    childstart::Plan plan(argv);
    plan.nullOutput = true;
    plan.cwd = cwd;
    plan.lookUpName = false;
    // A product must not outlive a master that is killed while it waits:
    // it would go on writing the model files beside the next master's run.
    plan.endWithCaller = true;
    int error = 0;
    const pid_t pid = childstart::Start(plan, error);
    if (pid < 0) return -1;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        if (abnormal) *abnormal = true;
        return 128 + WTERMSIG(status);
    }
    return -1;
}
