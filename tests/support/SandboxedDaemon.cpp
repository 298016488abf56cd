/*
 * Runs the daemon inside a sandbox that a long-lived holder process keeps open. Commands, file
 * copies and SNMP tools all enter the holder's namespaces through nsenter. openSandbox starts the
 * holder once, checks that its namespaces are private and places the configured files; start, exec
 * and spawn call it themselves. start writes a configuration into a private work directory,
 * launches the daemon in the sandbox, waits for its main-loop line and can also wait until its
 * agent answers. failure keeps the last reason for diagnostics. The destructor removes the daemon,
 * then the holder, then the work directory.
 */
#include "support/SandboxedDaemon.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace gwtest {

namespace {

// The holder's shell prints this line once it runs inside the sandbox; openSandbox waits for it.
const char* const kSandboxReady = "gwtest sandbox ready";
// start waits for this console line of the daemon before it counts start-up as done.
const char* const kMainLoop = "Entering main application loop";
// sysUpTime.0. An answer to it shows that the agent is serving requests.
const char* const kSysUpTime = "1.3.6.1.2.1.1.3.0";

}  // namespace

SandboxedDaemon::SandboxedDaemon(DaemonOptions options) : opts(std::move(options)) {
    // The work directory holds the configuration, the tool settings and put.tmp, and is removed
    // with the object.
    workDir = makeTempDir();
    confPath = workDir + "/gridwarden.conf";
    // The support bin directory comes first, so its programs take precedence over the system's.
    // Both the daemon and the tools get this PATH.
    pathEntry = "PATH=" + supportDir() + "/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    toolEnv = snmpToolEnvironment(workDir + "/tools");
    toolEnv.push_back(pathEntry);
}

SandboxedDaemon::~SandboxedDaemon() {
    // Process kills and reaps what still runs: the daemon first, then the
    // holder, which ends the sandbox unless a helper still lives in it.
    daemon.reset();
    holder.reset();
    std::error_code ignored;
    std::filesystem::remove_all(workDir, ignored);
}

bool SandboxedDaemon::fail(const std::string& why) {
    failure = why;
    return false;
}

bool SandboxedDaemon::openSandbox() {
    // An open sandbox is reused. One whose holder has ended is not reopened; that is reported as a
    // failure.
    if (holder && holder->running()) return true;
    if (holder) return fail("the sandbox's holder process has ended");
    // The holder ends by itself when the test process goes away.
    holder = std::make_unique<Process>(sandboxed(
        {"/bin/sh", "-c", std::string("echo '") + kSandboxReady + "'; exec tail -f /dev/null --pid=\"$0\"",
         std::to_string(getpid())}));
    if (!holder->start()) return fail("cannot start gw-sandbox");
    // The marker appears only after gw-sandbox has run the shell, so the namespaces exist once it
    // is seen.
    if (!holder->waitForOutput(kSandboxReady, 30000)) {
        return fail("the sandbox did not come up: " + holder->out() + holder->err());
    }
    // This second check makes sure a wrapper that did not separate the namespaces never lets files
    // or commands reach the host.
    if (!hasPrivateNamespaces(holder->pid())) return fail("the sandbox has no private namespaces");
    for (const SandboxFile& file : opts.files) {
        if (!putFile(file.path, file.contents)) return fail("cannot place " + file.path);
    }
    return true;
}

bool SandboxedDaemon::start() {
    // Clearing failure first means diagnostics show only this attempt's reason.
    failure.clear();
    if (daemon && daemon->running()) return fail("the daemon is already running");
    if (!openSandbox()) return false;
    // daemonize = false keeps gwsda as the child being watched. Console output goes to the file
    // that waitForOutput polls.
    const std::string conf = "daemonize = false\n"
                             "syslog.level = NONE\n"
                             "consolelog.level = " + opts.consoleLevel + "\n" + opts.extraConfiguration + "\n";
    if (!writeFile(confPath, conf)) return fail("cannot write " + confPath);

    std::vector<std::string> argv{gwsdaPath(), "--file=" + confPath};
    argv.insert(argv.end(), opts.arguments.begin(), opts.arguments.end());
    std::vector<std::string> environment{pathEntry};
    environment.insert(environment.end(), opts.environment.begin(), opts.environment.end());
    // Process adds PATH and the options' environment on top of the test's own environment.
    daemon = startInNamespacesOf(holder->pid(), argv, environment);
    if (!daemon) return fail("cannot start gwsda in the sandbox");

    // The deadline is taken before the main-loop wait, so the SNMP wait gets only the time left.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.startTimeoutMs);
    if (!daemon->waitForOutput(kMainLoop, opts.startTimeoutMs)) {
        return fail(daemon->running() ? "no main loop in time" : "gwsda ended during start-up");
    }
    if (opts.waitForSnmp) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // The agent always gets at least 2 s. With a 10000 ms limit and the main loop seen at 9500
        // ms, 500 ms are left, so it waits 2000 ms.
        if (!waitUntilAnswering(std::max<int>(static_cast<int>(left.count()), 2000))) {
            return fail("the agent did not answer sysUpTime.0 at " + agentAddress());
        }
    }
    return true;
}

int SandboxedDaemon::stop(int signal, int timeoutMs) {
    if (!daemon) return -1;
    daemon->signal(signal);
    if (!daemon->waitExit(timeoutMs)) {
        daemon->signal(SIGKILL);
        daemon->waitExit(5000);
        // ADD_FAILURE marks the test failed without ending it, and the diagnostics are attached.
        ADD_FAILURE() << "gwsda did not end within " << timeoutMs << " ms after signal " << signal
                      << "; killed\n"
                      << diagnostics();
        return -1;
    }
    // The same shell-style status as runCommand: 128 plus the signal number, else the exit status.
    return daemon->termSignal() != 0 ? 128 + daemon->termSignal() : daemon->exitStatus();
}

bool SandboxedDaemon::running() { return daemon && daemon->running(); }

pid_t SandboxedDaemon::pid() const { return daemon ? daemon->pid() : -1; }

pid_t SandboxedDaemon::namespacePid() const { return holder ? holder->pid() : -1; }

int SandboxedDaemon::port() const {
    // 3664 unless an argument says otherwise, and the last matching argument wins. {"--port=5000",
    // "-p=6000"} gives 6000.
    int found = 3664;
    for (const std::string& argument : opts.arguments) {
        for (const char* prefix : {"--port=", "-p="}) {
            const std::string p = prefix;
            if (argument.compare(0, p.size(), p) == 0) found = std::atoi(argument.c_str() + p.size());
        }
    }
    return found;
}

std::string SandboxedDaemon::log() const { return daemon ? daemon->out() : std::string(); }

std::string SandboxedDaemon::errors() const { return daemon ? daemon->err() : std::string(); }

bool SandboxedDaemon::waitForLog(const std::string& text, int timeoutMs) {
    return daemon && daemon->waitForOutput(text, timeoutMs);
}

std::string SandboxedDaemon::diagnostics() const {
    std::string text;
    if (!failure.empty()) text += "start failed: " + failure + "\n";
    text += "--- gwsda console output\n" + log();
    const std::string err = errors();
    if (!err.empty()) text += "--- gwsda standard error\n" + err;
    return text;
}

bool SandboxedDaemon::waitUntilAnswering(int timeoutMs, const std::string& agent) {
    const std::string target = agent.empty() ? agentAddress() : agent;
    // The caller's readiness options come first, then a 0.5 s timeout with no retries.
    std::vector<std::string> options = opts.readinessOptions;
    // Short tries, many of them, within the caller's bound.
    for (const char* o : {"-t", "0.5", "-r", "0"}) options.push_back(o);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const CommandResult answer = snmp("snmpget", options, {kSysUpTime}, target);
        // Status 0 alone is not enough; the output must show the object as Timeticks.
        if (answer.status == 0 && answer.out.find(std::string(".") + kSysUpTime + " = Timeticks:") != std::string::npos) {
            return true;
        }
        // A daemon that has ended gives up only the wait for its own agent
        // (a peer in the sandbox may start while the daemon is stopped).
        if (agent.empty() && daemon && !daemon->running()) return false;
        // The deadline is checked after an attempt, so even a zero timeout tries once.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

CommandResult SandboxedDaemon::exec(const std::vector<std::string>& argv, int timeoutMs) {
    if (!openSandbox()) {
        CommandResult none;
        none.err = "gwtest: no sandbox: " + failure + "\n";
        return none;
    }
    // Tools run with toolEnv: the SNMP tool settings under workDir/tools plus the sandbox PATH.
    return runInNamespacesOf(holder->pid(), argv, toolEnv, timeoutMs);
}

CommandResult SandboxedDaemon::sh(const std::string& script, int timeoutMs) {
    return exec({"/bin/sh", "-c", script}, timeoutMs);
}

std::unique_ptr<Process> SandboxedDaemon::spawn(const std::vector<std::string>& argv) {
    if (!openSandbox()) return nullptr;
    return startInNamespacesOf(holder->pid(), argv, toolEnv);
}

bool SandboxedDaemon::putFile(const std::string& path, const std::string& contents) {
    // Through a file of our own: the test's /tmp is visible inside.
    const std::string source = workDir + "/put.tmp";
    if (!writeFile(source, contents)) return false;
    const CommandResult copied =
        exec({"/bin/sh", "-c", "mkdir -p \"$(dirname \"$1\")\" && cp \"$0\" \"$1\"", source, path}, 10000);
    // Every call uses the same put.tmp name, so calls must not overlap.
    unlink(source.c_str());
    return copied.status == 0;
}

std::string SandboxedDaemon::sandboxFile(const std::string& path) {
    // "--" stops a path that starts with '-' from being read as an option. Only standard output is
    // returned, so a missing file gives an empty string.
    return exec({"cat", "--", path}, 10000).out;
}

CommandResult SandboxedDaemon::snmp(const std::string& tool, const std::vector<std::string>& options,
                                    const std::vector<std::string>& args, const std::string& agent) {
    // Each tool gets 60 s and the daemon's own agent unless another agent is given.
    return exec(snmpToolCommand(tool, options, agent.empty() ? agentAddress() : agent, args), 60000);
}

CommandResult SandboxedDaemon::snmpget(const std::vector<std::string>& options, const std::vector<std::string>& args,
                                       const std::string& agent) {
    return snmp("snmpget", options, args, agent);
}

CommandResult SandboxedDaemon::snmpgetnext(const std::vector<std::string>& options,
                                           const std::vector<std::string>& args, const std::string& agent) {
    return snmp("snmpgetnext", options, args, agent);
}

CommandResult SandboxedDaemon::snmpwalk(const std::vector<std::string>& options, const std::vector<std::string>& args,
                                        const std::string& agent) {
    return snmp("snmpwalk", options, args, agent);
}

CommandResult SandboxedDaemon::snmpbulkwalk(const std::vector<std::string>& options,
                                            const std::vector<std::string>& args, const std::string& agent) {
    return snmp("snmpbulkwalk", options, args, agent);
}

CommandResult SandboxedDaemon::snmpset(const std::vector<std::string>& options, const std::vector<std::string>& args,
                                       const std::string& agent) {
    return snmp("snmpset", options, args, agent);
}

}  // namespace gwtest
