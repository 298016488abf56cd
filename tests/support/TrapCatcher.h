// A trap receiver for end-to-end tests: Net-SNMP's snmptrapd inside the
// namespaces of a given process (a sandbox's), listening on every address of
// that namespace on one UDP port, printing each trap or inform numerically.
// It reads no system configuration (-C, its own file that only disables
// authorization) and does not join an AgentX master (-X). It can run before
// the daemon under test starts (give it SandboxedDaemon::namespacePid() after
// openSandbox()), so the daemon's start-up traps are caught too.
// Stopped on destruction. Not thread-safe: use it from the test's thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/Process.h"

namespace gwtest {

class TrapCatcher {
public:
    // `extraConfiguration` lines are appended to snmptrapd's file (for
    // example createUser lines for SNMPv3 informs).
    explicit TrapCatcher(pid_t namespacePid, int port = 3665, std::string extraConfiguration = "");
    ~TrapCatcher();
    TrapCatcher(const TrapCatcher&) = delete;
    TrapCatcher& operator=(const TrapCatcher&) = delete;

    // Starts snmptrapd and waits (at most timeoutMs) until its socket is
    // bound. False when it could not start or did not bind in time.
    bool start(int timeoutMs = 10000);
    void stop();
    bool running();
    int port() const { return listenPort; }

    // Everything snmptrapd printed so far (standard output and error).
    std::string output() const;
    // Polls until `text` has appeared `occurrences` times, at most timeoutMs.
    bool waitFor(const std::string& text, int timeoutMs, int occurrences = 1);
    int count(const std::string& text) const;

private:
    pid_t targetPid;
    int listenPort;
    std::string extraConf;
    std::string workDir;
    std::unique_ptr<Process> trapd;

    bool listening() const;
};

}  // namespace gwtest
