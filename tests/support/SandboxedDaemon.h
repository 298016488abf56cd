// gwsda under test, in a sandbox of its own (private mount and network
// namespaces from gw-sandbox), with the means to talk to it: commands inside
// its namespaces and Net-SNMP's tools against its agent port.
//
// The sandbox is held open by a small holder process, so it exists before
// the daemon starts (files can be placed, a TrapCatcher can listen) and after
// it stops (files it wrote can be read, and start() runs it again in the
// same sandbox). The daemon is started with nsenter into the holder's
// namespaces; nsenter replaces itself with gwsda, so pid() is the daemon's.
// It runs in console mode from a configuration file written here, with the
// test support's bin folder (the recording stand-in shutdown) first on PATH.
//
// Everything (temporary folders, namespaces, ports) is private to the
// object, so tests run in parallel. Not thread-safe: use it from the test's
// thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Namespaces.h"
#include "support/Process.h"
#include "support/SnmpTools.h"

namespace gwtest {

// A file placed into the sandbox before the daemon's first start.
struct SandboxFile {
    std::string path;  // inside the sandbox, e.g. /var/zelvoware/gridwarden/data/x.dat
    std::string contents;
};

struct DaemonOptions {
    std::string consoleLevel = "debug";
    // More "key = value" lines for the configuration file; a key given again
    // here wins over the defaults (daemonize = false, syslog.level = NONE).
    std::string extraConfiguration;
    // More command-line options for gwsda, e.g. "--port=4000".
    std::vector<std::string> arguments;
    std::vector<SandboxFile> files;
    // More environment entries ("NAME=value") for the daemon.
    std::vector<std::string> environment;
    // After the main loop is entered, wait until sysUpTime.0 answers.
    bool waitForSnmp = true;
    std::vector<std::string> readinessOptions = {"-v2c", "-c", "wicket"};
    int startTimeoutMs = 30000;
};

class SandboxedDaemon {
public:
    explicit SandboxedDaemon(DaemonOptions options = {});
    ~SandboxedDaemon();
    SandboxedDaemon(const SandboxedDaemon&) = delete;
    SandboxedDaemon& operator=(const SandboxedDaemon&) = delete;

    // Creates the sandbox and places the option's files; start() does it
    // when needed. True when the sandbox is ready.
    bool openSandbox();
    // Starts gwsda and waits until it is in its main loop (and answers SNMP
    // when waitForSnmp). False on failure; diagnostics() tells why. After
    // stop() it starts again in the same sandbox.
    bool start();
    // Sends `signal` and waits at most timeoutMs for the end. Returns the
    // exit status, 128 plus the signal number when a signal ended it, or -1
    // when it was never started or had to be killed with SIGKILL after the
    // limit (that also fails the current test).
    int stop(int signal = SIGTERM, int timeoutMs = 30000);
    bool running();

    pid_t pid() const;           // the daemon's, -1 when not started
    pid_t namespacePid() const;  // any process of the sandbox: the holder's
    int port() const;            // from --port= or -p= in the options, else 3664
    std::string agentAddress() const { return "127.0.0.1:" + std::to_string(port()); }
    const std::string& configurationPath() const { return confPath; }

    // Console output of the current (or last) run, and its standard error.
    std::string log() const;
    std::string errors() const;
    bool waitForLog(const std::string& text, int timeoutMs);
    // Log, errors and the reason of the last failed start, for messages.
    std::string diagnostics() const;

    // Polls sysUpTime.0 with the readiness options until `agent` (default:
    // the daemon's) answers, at most timeoutMs; the wait for the daemon's
    // own agent gives up early when the daemon has ended.
    bool waitUntilAnswering(int timeoutMs, const std::string& agent = "");

    // Commands inside the sandbox (opened when needed), with the Net-SNMP
    // tool environment and the daemon's PATH; they work before the daemon
    // starts and after it stops.
    CommandResult exec(const std::vector<std::string>& argv, int timeoutMs = 30000);
    CommandResult sh(const std::string& script, int timeoutMs = 30000);
    // Starts a long-running helper (a stand-in peer, a subagent) inside.
    std::unique_ptr<Process> spawn(const std::vector<std::string>& argv);
    bool putFile(const std::string& path, const std::string& contents);
    // A file's contents inside the sandbox; empty when it cannot be read.
    std::string sandboxFile(const std::string& path);

    // Net-SNMP tools against `agent` (default agentAddress()), numeric
    // output, -t 1 -r 1; `options` carry version and community or user,
    // `args` the OIDs (or OID TYPE VALUE for snmpset).
    CommandResult snmp(const std::string& tool, const std::vector<std::string>& options,
                       const std::vector<std::string>& args, const std::string& agent = "");
    CommandResult snmpget(const std::vector<std::string>& options, const std::vector<std::string>& args,
                          const std::string& agent = "");
    CommandResult snmpgetnext(const std::vector<std::string>& options, const std::vector<std::string>& args,
                              const std::string& agent = "");
    CommandResult snmpwalk(const std::vector<std::string>& options, const std::vector<std::string>& args,
                           const std::string& agent = "");
    CommandResult snmpbulkwalk(const std::vector<std::string>& options, const std::vector<std::string>& args,
                               const std::string& agent = "");
    CommandResult snmpset(const std::vector<std::string>& options, const std::vector<std::string>& args,
                          const std::string& agent = "");

    const std::vector<std::string>& toolEnvironment() const { return toolEnv; }

private:
    DaemonOptions opts;
    std::string workDir;
    std::string confPath;
    std::string pathEntry;
    std::vector<std::string> toolEnv;
    std::string failure;
    std::unique_ptr<Process> holder;
    std::unique_ptr<Process> daemon;

    bool fail(const std::string& why);
};

}  // namespace gwtest
