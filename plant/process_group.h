// A program run as the leader of a process group of its own under a
// watcher (POSIX), for the solver start and the products' batch runs alike.
// The watcher is a small process of the caller's (never its child) that
// forks the program and is the only one ever to signal the group: the
// leader stays its unreaped child until no process of the group is left, so
// the group's id cannot pass to another group while it may be signalled.
// Whatever the launcher starts in turn (a launcher may run the product or
// the solver as its child rather than replace itself by it) stays in the
// group and is ended with it.
#pragma once

#include <sys/types.h>

#include "child_start.h"

namespace childstart {

struct GroupRules {
    // The whole group is killed when the caller's process ends (also by
    // SIGKILL) before the group has.
    bool endWithCaller = false;
    // What is left of the group is killed once its leader has ended (a run
    // that is over leaves nothing behind).
    bool endWithLeader = false;
};

// The caller's side of one watched group; move-only.
class WatchedGroup {
public:
    WatchedGroup() = default;
    ~WatchedGroup();
    WatchedGroup(const WatchedGroup&) = delete;
    WatchedGroup& operator=(const WatchedGroup&) = delete;
    WatchedGroup(WatchedGroup&& other) noexcept;
    WatchedGroup& operator=(WatchedGroup&& other) noexcept;

    // Starts the plan as the leader of a group of its own. False with the
    // error number in `error` when it could not be started.
    bool Start(const Plan& plan, const GroupRules& rules, int& error);

    // The leader's id (also the group's), 0 when none was started.
    pid_t leader() const { return leader_; }

    // Waits for the group to be gone and gives the leader's wait status;
    // false when the watcher could not tell it (it was killed).
    bool WaitStatus(int& status);
    // Lets go: the group runs on under its watcher (under GroupRules
    // endWithCaller it is killed at once) and its watcher ends with it.
    void Release();

    // The link alone, for a record that keeps the group as a plain
    // descriptor (its leader's id beside it); this object then forgets it.
    int TakeLink();
    // Asks the watcher of the group held by `link` to send the signal to
    // the group and its leader; nothing once the group is gone.
    static void Signal(int link, int sig);
    // Whether the leader and every process of its group are gone, waiting
    // up to `ms` for it.
    static bool Ended(int link, int ms);

private:
    int link_ = -1;     // the caller's end of the socket to the watcher
    pid_t leader_ = 0;
};

}  // namespace childstart
