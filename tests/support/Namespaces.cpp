/*
 * Runs commands inside another process's mount and network namespaces only after comparing that
 * process's namespace links under /proc with the test's own. runCommand spawns a Process, waits up
 * to the time limit, kills on overrun and folds the outcome into one CommandResult status.
 * runInNamespacesOf and startInNamespacesOf make the check first, then prefix the command with
 * nsenter and run it to its end or leave it running.
 */
#include "support/Namespaces.h"

#include <signal.h>
#include <unistd.h>

#include <string>

namespace gwtest {

namespace {

// The link's target names the namespace, and two processes share one exactly when their targets
// are equal. readlink does not terminate the text, so the string is built from the returned
// length. A missing process or an unreadable link gives an empty string.
std::string namespaceOf(const std::string& process, const char* kind) {
    char target[256];
    const std::string link = "/proc/" + process + "/ns/" + kind;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace

bool hasPrivateNamespaces(pid_t pid) {
    // Zero and negative ids name no single process, so they are refused before any lookup.
    if (pid <= 0) return false;
    const std::string process = std::to_string(pid);
    for (const char* kind : {"mnt", "net"}) {
        const std::string theirs = namespaceOf(process, kind);
        // Both kinds must differ. An empty link (process gone or unreadable) also refuses, so a
        // stale id never reaches nsenter.
        if (theirs.empty() || theirs == namespaceOf("self", kind)) return false;
    }
    return true;
}

std::vector<std::string> inNamespacesOf(pid_t pid, const std::vector<std::string>& command) {
    // "--" ends nsenter's own options, so the command's arguments that start with '-' pass through
    // untouched. Pid 42 with {"ip","addr"} gives nsenter --target 42 --mount --net -- ip addr.
    std::vector<std::string> argv{"nsenter", "--target", std::to_string(pid), "--mount", "--net", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         int timeoutMs) {
    CommandResult result;
    Process process(argv, environment);
    if (!process.start()) {
        result.err = "gwtest: cannot start " + (argv.empty() ? std::string("(nothing)") : argv[0]);
        return result;
    }
    const bool ended = process.waitExit(timeoutMs);
    if (!ended) {
        // After the kill, a further wait of up to 5 s lets the child be reaped before its output
        // files are read.
        process.signal(SIGKILL);
        process.waitExit(5000);
    }
    result.out = process.out();
    result.err = process.err();
    if (!ended) {
        result.err += "\ngwtest: killed after " + std::to_string(timeoutMs) + " ms\n";
    } else if (process.termSignal() != 0) {
        // Same convention as a shell: a run ended by SIGKILL (9) reports 137.
        result.status = 128 + process.termSignal();
    } else {
        result.status = process.exitStatus();
    }
    return result;
}

CommandResult runInNamespacesOf(pid_t pid, const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment, int timeoutMs) {
    // The check comes before any argv is built, so a refused pid starts nothing at all.
    if (!hasPrivateNamespaces(pid)) {
        CommandResult refused;
        refused.err = "gwtest: process " + std::to_string(pid) + " has no private namespaces; not entering\n";
        return refused;
    }
    return runCommand(inNamespacesOf(pid, argv), environment, timeoutMs);
}

std::unique_ptr<Process> startInNamespacesOf(pid_t pid, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment) {
    if (!hasPrivateNamespaces(pid)) return nullptr;
    auto process = std::make_unique<Process>(inNamespacesOf(pid, argv), environment);
    if (!process->start()) return nullptr;
    return process;
}

}  // namespace gwtest
