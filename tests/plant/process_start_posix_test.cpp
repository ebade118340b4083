// The POSIX solver start: a real launcher (the probe program, or a script)
// in a folder whose name a shell would misread.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process_start.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

// Polls every 20 ms until the deadline. The probe renames its record into place, so a file that
// exists is already whole. "(no record)" makes a timeout show up as a readable mismatch.
std::string readWhenThere(const fs::path& p, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(p)) {
            std::ifstream f(p);
            std::stringstream s;
            s << f.rdbuf();
            return s.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(no record)";
}

// A child with the given id, leading a process group of its own (so the
// group's id is the same) until it is killed; -1 when the id cannot be had
// (it is taken, or the system does not let this process choose ids).
pid_t childWithId(pid_t id) {
    // set_tid asks clone3 for exactly this pid in the innermost pid namespace, and set_tid_size 1
    // limits it to that one level. Giving SIGCHLD as exit_signal lets the child be reaped by
    // waitpid like a forked one. On failure the result is -1, with errno set for the caller's
    // message.
    pid_t ids[1] = {id};
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(ids);
    args.set_tid_size = 1;
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        // The child leads a group of its own, so the group id equals the chosen id. It then sleeps
        // until a signal kills it.
        setpgid(0, 0);
        for (;;) pause();
    }
    return static_cast<pid_t>(pid);
}

// An id is free only when signal 0 fails with ESRCH both for the process and for the group of that
// id. EPERM, from another user's process, counts as taken.
bool idFree(long id) {
    return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH &&
           kill(static_cast<pid_t>(-id), 0) != 0 && errno == ESRCH;
}

class ProcessStart : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds blanks and a semicolon. A shell reading the command line would
        // split it and run touch, which the tests detect by checking for a file named pwned.
        inst_ = dir_.path() / "inst a b;touch pwned";
        fs::create_directories(inst_);
        record_ = dir_.path() / "record.txt";
        setenv("LAUNCH_PROBE_RECORD", record_.c_str(), 1);
    }
    void installProbe() {
        // owner_all makes the copied probe executable so it can serve as the launcher.
        fs::copy_file(LAUNCH_PROBE_PATH, inst_ / "ozr");
        fs::permissions(inst_ / "ozr", fs::perms::owner_all);
    }
    void writeLauncher(const std::string& text, fs::perms perms) {
        std::ofstream(inst_ / "ozr") << text;
        fs::permissions(inst_ / "ozr", perms);
    }
    std::string command(const char* tail) const { return (inst_ / "ozr").string() + tail; }

    testmaster::TempDir dir_;
    fs::path inst_, record_;
};

TEST_F(ProcessStart, RunsTheLauncherByArgumentVector) {
    installProbe();
    std::string reason;
    // The expected record below shows that only the six words before ">" arrive as arguments. The
    // redirection appears as stdout=/dev/null instead of as argument text.
    ASSERT_TRUE(procstart::StartDetached(command(" -c controls ru-ss -p 12383 exit > /dev/null &"),
                                         false, reason))
        << reason;
    const std::string rec = readWhenThere(record_);
    const std::string expected = "argv[0]=" + (inst_ / "ozr").string() +
                                 "\nargv[1]=-c\nargv[2]=controls\nargv[3]=ru-ss\nargv[4]=-p\n"
                                 "argv[5]=12383\nargv[6]=exit\n"
                                 "stdin=/dev/null\nstdout=/dev/null\n"
                                 "SIGINT=ignored\nSIGQUIT=ignored\n";
    // Only the prefix is compared, because the pid and ppid lines differ on every run.
    EXPECT_EQ(rec.substr(0, expected.size()), expected) << rec;
    // Nothing of the folder's name ran as a command.
    EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ProcessStart, LeavesNoChildBehind) {
    installProbe();
    std::string reason;
    ASSERT_TRUE(procstart::StartDetached(command(" -c controls ru-ss -p 1 &"), false, reason));
    const std::string rec = readWhenThere(record_);
    ASSERT_NE(rec.find("ppid="), std::string::npos) << rec;
    // The launcher's parent must not be this test process. waitpid then failing with ECHILD shows
    // that no child of this process, intermediate or not, was left unreaped.
    EXPECT_EQ(rec.find("ppid=" + std::to_string(getpid()) + "\n"), std::string::npos) << rec;
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessStart, KeepsStandardOutputWithoutTheSuppression) {
    installProbe();
    testmaster::CaptureFd capture(1);
    std::string reason;
    const bool started =
        procstart::StartDetached(command(" -c controls ru-ss -p 1 &"), false, reason);
    const std::string rec = readWhenThere(record_);
    // The capture ends only after the record exists, so the launcher has already inherited the
    // capture file as its stdout.
    capture.finish();
    ASSERT_TRUE(started) << reason;
    EXPECT_NE(rec.find("stdout=/tmp/kovra-capture-"), std::string::npos) << rec;
    EXPECT_NE(rec.find("stdin=/dev/null\n"), std::string::npos) << rec;
}

TEST_F(ProcessStart, RunsAScriptWithoutInterpreterLineUnderTheShell) {
    // The script has no #! line, yet it must still run under the shell with the same arguments.
    // "$#" is 5 for -c controls ru-ss -p 5, hence "5 -c controls".
    writeLauncher(
        "echo \"$# $1 $2\" > \"$LAUNCH_PROBE_RECORD.tmp\"\n"
        "mv \"$LAUNCH_PROBE_RECORD.tmp\" \"$LAUNCH_PROBE_RECORD\"\n",
        fs::perms::owner_all);
    std::string reason;
    ASSERT_TRUE(procstart::StartDetached(command(" -c controls ru-ss -p 5 &"), false, reason))
        << reason;
    EXPECT_EQ(readWhenThere(record_), "5 -c controls\n");
}

TEST_F(ProcessStart, AMissingLauncherIsReportedAtOnce) {
    std::string reason;
    EXPECT_FALSE(procstart::StartDetached(command(" -c controls ru-ss -p 5 &"), false, reason));
    // The exec error comes back from StartDetached itself, as strerror text, rather than surfacing
    // later from the detached process.
    EXPECT_EQ(reason, std::strerror(ENOENT));
}

TEST_F(ProcessStart, ALauncherThatCannotBeExecutedIsReportedAtOnce) {
    writeLauncher("#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
    // Root may execute any file with an execute bit, none is set here.
    std::string reason;
    EXPECT_FALSE(procstart::StartDetached(command(" -c controls ru-ss -p 5 &"), false, reason));
    EXPECT_EQ(reason, std::strerror(EACCES));
}

// Once the launcher's group has emptied, its id may pass to another
// process group; a stop then finds the solver ended and signals nobody.
TEST_F(ProcessStart, AStopSignalsNoGroupThatTookTheSolversGroupId) {
    // The launcher exits at once, so its process group empties and the id becomes free for reuse.
    writeLauncher("#!/bin/sh\nexit 0\n", fs::perms::owner_all);
    std::string reason;
    procstart::Started started;
    ASSERT_TRUE(procstart::StartDetached(command(" -c controls ru-ss -p 5 &"), false, reason, started))
        << reason;
    const long group = started.group;
    ASSERT_GT(group, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits up to 20 s until no process and no group answers to that id. The same deadline is used
    // again below.
    while (!idFree(group) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(idFree(group)) << "the launcher's group never emptied";
    // Makes a process that takes over the old group id, as both its pid and its group id.
    const pid_t other = childWithId(static_cast<pid_t>(group));
    if (other < 0) {
        procstart::Forget(started);
        GTEST_SKIP() << "a process of a chosen id cannot be made here: " << std::strerror(errno);
    }
    // The child calls setpgid on its own schedule after clone3 returns, so this waits until it
    // really leads its group.
    while (getpgid(other) != other && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (getpgid(other) != other) {
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        procstart::Forget(started);
        FAIL() << "the process of the chosen id never led its group";
    }
    procstart::Stop(started, 1000);
    int status = 0;
    // WNOHANG returning 0 means the child still runs, so Stop sent it no signal.
    const pid_t reaped = waitpid(other, &status, WNOHANG);
    EXPECT_EQ(reaped, 0) << "the group that took the id was signalled";
    kill(other, SIGKILL);
    // Reaps the child only in that case; if it had already ended, waitpid above has reaped it.
    if (reaped == 0) waitpid(other, &status, 0);
}

}  // namespace
