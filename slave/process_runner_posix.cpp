#include <sys/wait.h>

#include "child_start.h"
#include "process_group.h"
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
    // A product must not outlive a master that is killed while it waits,
    // nor the run it belongs to: it would go on writing the model files
    // beside the next master's run. The launcher may run the product as its
    // child, so the whole group is ended.
    childstart::GroupRules rules;
    rules.endWithCaller = true;
    rules.endWithLeader = true;
    childstart::WatchedGroup group;
    int error = 0;
    if (!group.Start(plan, rules, error)) return -1;

    int status = 0;
    if (!group.WaitStatus(status)) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        if (abnormal) *abnormal = true;
        return 128 + WTERMSIG(status);
    }
    return -1;
}
