/*
 * Runs snmptrapd in another process's namespaces and reads what it prints. start writes a config
 * file into a fresh temporary directory, launches the daemon, then polls the namespace's UDP table
 * through listening until the socket appears. count and waitFor search the collected standard
 * output and error. stop sends SIGTERM, then SIGKILL, and the destructor stops the daemon and
 * removes the directory.
 */
#include "support/TrapCatcher.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/Namespaces.h"
#include "support/SnmpTools.h"

namespace gwtest {

TrapCatcher::TrapCatcher(pid_t namespacePid, int port, std::string extraConfiguration)
    : targetPid(namespacePid), listenPort(port), extraConf(std::move(extraConfiguration)) {}

TrapCatcher::~TrapCatcher() {
    stop();
    if (!workDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(workDir, ignored);
    }
}

bool TrapCatcher::start(int timeoutMs) {
    // A second start while a process object exists returns false and keeps the first one.
    if (trapd) return false;
    workDir = makeTempDir();
    const std::string conf = workDir + "/snmptrapd.conf";
    if (!writeFile(conf, "disableAuthorization yes\n" + extraConf + "\n")) return false;
    const std::vector<std::string> environment = snmpToolEnvironment(workDir + "/tools");
    trapd = startInNamespacesOf(targetPid,
                                {"snmptrapd", "-f", "-Lo", "-n", "-On", "-C", "-c", conf, "-X",
                                 "udp:0.0.0.0:" + std::to_string(listenPort)},
                                environment);
    if (!trapd) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!listening()) {
        // Polling ends early once snmptrapd has exited, since it can no longer bind.
        if (!trapd->running() || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// snmptrapd's own view of its network namespace shows its bound socket: a
// UDP entry with local address 0.0.0.0 and our port.
bool TrapCatcher::listening() const {
    if (!trapd) return false;
    std::istringstream table(readFile("/proc/" + std::to_string(trapd->pid()) + "/net/udp"));
    char wanted[32];
    // The table gives the local address as a hex IP and an uppercase hex port, so port 3665
    // becomes "00000000:0E51".
    std::snprintf(wanted, sizeof wanted, "00000000:%04X", static_cast<unsigned>(listenPort));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        // The first field is the slot number and the second is the local address.
        fields >> slot >> local;
        if (local == wanted) return true;
    }
    return false;
}

void TrapCatcher::stop() {
    if (!trapd) return;
    if (trapd->running()) {
        trapd->signal(SIGTERM);
        if (!trapd->waitExit(3000)) trapd->signal(SIGKILL);
        // After SIGKILL, waits up to another 3000 ms.
        trapd->waitExit(3000);
    }
}

bool TrapCatcher::running() { return trapd && trapd->running(); }

std::string TrapCatcher::output() const { return trapd ? trapd->out() + trapd->err() : std::string(); }

int TrapCatcher::count(const std::string& text) const {
    // An empty search would match at the same place forever, so it counts as zero.
    if (text.empty()) return 0;
    const std::string all = output();
    int found = 0;
    // The search resumes past each match, so overlaps are not counted: "aa" in "aaa" counts once.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++found;
    return found;
}

bool TrapCatcher::waitFor(const std::string& text, int timeoutMs, int occurrences) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (count(text) >= occurrences) return true;
        // Counts once more at the deadline or exit, so output printed just before is still seen.
        if (std::chrono::steady_clock::now() >= until || !running()) return count(text) >= occurrences;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace gwtest
