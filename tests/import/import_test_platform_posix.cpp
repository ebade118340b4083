/*
 * Runs a program as a child process and asks the dynamic loader about libraries, on POSIX.
 * run_process forks and, in the child, moves to the given folder, sends stdout and stderr to files
 * of its own, reads stdin from /dev/null, and execs the program. The child's environment is the
 * parent's with the given variables overriding or added. After waiting, take_output gathers the
 * two files into the result. kill_process sends SIGKILL, and config_text returns UTF-8 unchanged.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <atomic>

#include "import_test_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace importtest {

bool library_mapped(const std::string& path) {
    // RTLD_NOLOAD returns a handle only for a library already loaded and raises its reference
    // count, so the dlclose balances that without unloading it.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                          const std::map<std::string, std::string>& env) {
    ProcessResult r;
    // Names of their own, so that children may run side by side in one folder.
    static std::atomic<unsigned> counter{0};
    // For example "-4242-0" for the first child of process 4242.
    const std::string tag = "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const fs::path out = cwd / (".child-stdout" + tag), err = cwd / (".child-stderr" + tag);
    std::vector<std::string> envs;
    // Parent variables are kept unless the map sets the same name. Each variable then appears
    // once, with the map's value.
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        std::string key = s.substr(0, s.find('='));
        if (!env.count(key)) envs.push_back(s);
    }
    for (auto& kv : env) envs.push_back(kv.first + "=" + kv.second);
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // argv and envp are built before fork, so the child only runs chdir, open, dup2, execve and
    // _exit.
    pid_t pid = fork();
    if (pid == 0) {
        // Exit code 126 marks a failed setup in the child, and 127 a failed exec.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0) _exit(126);
        dup2(o, 1), dup2(e, 2), dup2(n, 0);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, e.g. SIGKILL (9) gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    take_output(r, out, err);
    return r;
}

void kill_process(long pid) {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
}

std::string config_text(const std::string& utf8) { return utf8; }

}  // namespace importtest
