// Running commands inside another process's mount and network namespaces
// (nsenter --target PID --mount --net). The process id names the sandbox, so
// tests can reach any sandbox they know a process of, several at once.
// Every entry first checks that the target's namespaces are not the test's
// own, so a stale or wrong process id never runs a command on the host.
// Plain functions without shared state: safe from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"

namespace gwtest {

// Result of a command run to its end. status is the exit status, 128 plus
// the signal number when a signal ended it, or -1 when it could not start or
// was killed at its time limit (err then says so).
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// True when `pid` lives in a mount and a network namespace other than ours.
bool hasPrivateNamespaces(pid_t pid);

// The nsenter prefix for `pid`, followed by `command`.
std::vector<std::string> inNamespacesOf(pid_t pid, const std::vector<std::string>& command);

// Runs `argv` (at most timeoutMs, then kill -9) and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         int timeoutMs);

// Runs `argv` to its end inside the namespaces of `pid`.
CommandResult runInNamespacesOf(pid_t pid, const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment, int timeoutMs);

// Starts `argv` inside the namespaces of `pid`; nsenter replaces itself with
// the command, so the returned process id is the command's. Null when the
// namespaces are not private or the start failed.
std::unique_ptr<Process> startInNamespacesOf(pid_t pid, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment);

}  // namespace gwtest
