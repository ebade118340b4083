#include "process_start.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "child_start.h"
#include "process_group.h"
#include "start_command.h"

namespace procstart {

namespace {

// How long a killed solver is given to be gone.
constexpr int kKillWaitMs = 2000;

int linkOf(const Started& started) { return static_cast<int>(started.handle); }

}  // namespace

bool StartDetached(const std::string& command, bool showWindow, std::string& reason) {
    Started started;
    const bool ok = StartDetached(command, showWindow, reason, started);
    Forget(started);
    return ok;
}

bool StartDetached(const std::string& command, bool /*showWindow*/, std::string& reason,
                   Started& started) {
    started = Started{};
    plantstart::Launch launch;
    if (!plantstart::ParseLaunch(command, launch)) {
        reason = std::strerror(ENOENT);
        return false;
    }
    // As a shell runs a background job: interrupt and quit from the
    // terminal do not reach it, and it reads nothing.
    childstart::Plan p(launch.argv);
    p.nullInput = true;
    p.nullOutput = launch.quiet;
    p.ignoreInterrupts = true;
    // The launcher leads a group of its own under a watcher, which alone
    // signals it, and only while the group's id is still the solver's.
    childstart::WatchedGroup group;
    int error = 0;
    if (!group.Start(p, childstart::GroupRules{}, error)) {
        reason = std::strerror(error);
        return false;
    }
    started.pid = group.leader();
    started.group = group.leader();
    started.handle = group.TakeLink();
    return true;
}

void EndStarted(Started& started, int graceMs) {
    if (started.pid <= 0) return;
    if (!childstart::WatchedGroup::Ended(linkOf(started), graceMs)) {
        childstart::WatchedGroup::Signal(linkOf(started), SIGKILL);
        childstart::WatchedGroup::Ended(linkOf(started), kKillWaitMs);
    }
    Forget(started);
}

bool HasEnded(const Started& started) {
    return started.pid > 0 && childstart::WatchedGroup::Ended(linkOf(started), 0);
}

void Stop(Started& started, int graceMs) {
    if (started.pid <= 0) return;
    if (!childstart::WatchedGroup::Ended(linkOf(started), 0)) {
        childstart::WatchedGroup::Signal(linkOf(started), SIGTERM);
        if (!childstart::WatchedGroup::Ended(linkOf(started), graceMs)) {
            childstart::WatchedGroup::Signal(linkOf(started), SIGKILL);
            childstart::WatchedGroup::Ended(linkOf(started), kKillWaitMs);
        }
    }
    Forget(started);
}

void Forget(Started& started) {
    if (started.handle >= 0) close(static_cast<int>(started.handle));
    started = Started{};
}

// The start needs no interpreter: every launcher path is taken as it is.
bool LauncherAccepted(const std::string&, std::string&) { return true; }

}  // namespace procstart
