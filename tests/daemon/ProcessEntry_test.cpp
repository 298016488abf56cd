// End-to-end tests of the built gwsda: options, root check, configuration
// file, console and background modes, and the signal policy. Every run is
// inside the sandbox (private mount and network namespaces).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"

namespace {

using gwtest::Process;
using gwtest::sandboxed;

const std::string kUsageLast = "   -f=CONFIG | --file=CONFIG              Configuration file name and path\n\n";
const std::string kVersion = "\nGridwarden Version:  12.04.0053\n";

std::string repoConf() { return "--file=" + gwtest::sourceDir() + "/etc/gridwarden.conf"; }

// Writes a configuration file into a fresh directory and returns its path.
std::string writeConf(const std::string& text) {
    const std::string path = gwtest::makeTempDir() + "/gridwarden.conf";
    gwtest::writeFile(path, text);
    return path;
}

// A configuration file that detaches or not, logs to the file
// /var/zelvoware/gridwarden/log/<log> and not to syslog.
std::string confWithFileLog(bool detach, const std::string& log) {
    return writeConf(std::string("daemonize = ") + (detach ? "true" : "false") +
                     "\nsyslog.level = NONE\nfilelog.file = /var/zelvoware/gridwarden/log/" + log + "\n");
}

// Runs a shell script in the sandbox with gwsda as $0 and "--file=conf" as
// $1.
gwtest::Finished runScript(const std::string& script, const std::string& conf, int timeoutMs) {
    return gwtest::runToEnd(sandboxed({"sh", "-c", script, gwtest::gwsdaPath(), "--file=" + conf}), timeoutMs);
}

struct ShortRun {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string inOut;      // must appear on standard output
    std::string notInOut;   // must not appear on standard output
};

TEST(ProcessEntry, OptionsThatEndTheProcessAtOnce) {
    const std::string gwsda = gwtest::gwsdaPath();
    const std::vector<ShortRun> cases = {
        {"help", {"--help"}, 0, "\nUsage: " + gwsda + " [OPTIONS]\n\n   Version:  12.04.0053\n", ""},
        {"question mark", {"-?"}, 0, kUsageLast, ""},
        {"short help", {"-h"}, 0, kUsageLast, kVersion},
        {"abbreviated help", {"--he"}, 0, kUsageLast, ""},
        {"help after other options", {"--port=4000", "-n", "--help"}, 0, kUsageLast, ""},
        {"version", {"--version"}, 0, kVersion, "Usage"},
        {"version before help", {"-v", "-h"}, 0, kVersion, "Usage"},
        {"missing configuration file", {"--file=/nonexistent/gridwarden.conf", "-n"}, 2, "", "Usage"},
        {"no default configuration file", {"-n"}, 2, "", ""},
        // A port the agent cannot listen on, including 0 (any free port).
        {"port 0", {repoConf(), "-n", "-p=0"}, 3, "Failed to initialize SNMP get/set port 0", "main application"},
        {"port 70000", {repoConf(), "-n", "--port=70000"}, 3, "Failed to initialize SNMP get/set port 70000",
         "main application"},
    };
    for (const ShortRun& c : cases) {
        std::vector<std::string> argv{gwsda};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const gwtest::Finished result = gwtest::runToEnd(sandboxed(argv));
        EXPECT_EQ(result.exitStatus, c.status) << c.name << "\n" << result.out << result.err;
        if (!c.inOut.empty()) {
            EXPECT_NE(result.out.find(c.inOut), std::string::npos) << c.name << "\n" << result.out;
        }
        if (!c.notInOut.empty()) {
            EXPECT_EQ(result.out.find(c.notInOut), std::string::npos) << c.name;
        }
    }
}

TEST(ProcessEntry, RefusesToRunWithoutRoot) {
    const std::string gwsda = gwtest::gwsdaPath();
    const gwtest::Finished result = gwtest::runToEnd(sandboxed(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", gwsda, "-n", repoConf()}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, gwsda + " must be run with root permission.\n");
    EXPECT_EQ(result.out, "");
}

// Console-mode runs ended by a signal.
struct SignalCase {
    int signal;
    int status;
    const char* line;  // logged before the stop, or null when the process ends at once
};

TEST(ProcessEntry, SignalPolicyInConsoleMode) {
    const std::vector<SignalCase> cases = {
        {SIGTERM, 0, "SIGTERM received by application; shutting down"},
        {SIGINT, 0, "SIGINT received by application; shutting down"},
        {SIGUSR1, 0, nullptr},
        {SIGALRM, 99, nullptr},
        {SIGSEGV, 99, nullptr},
    };
    for (const SignalCase& c : cases) {
        Process daemon(sandboxed({gwtest::gwsdaPath(), repoConf()}));
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForOutput("Entering main application loop", 30000)) << daemon.out() << daemon.err();
        // Ignored signals leave it running.
        for (int ignored : {SIGHUP, SIGPIPE, SIGTSTP}) daemon.signal(ignored);
        daemon.signal(c.signal);
        ASSERT_TRUE(daemon.waitExit(5000)) << strsignal(c.signal);
        EXPECT_EQ(daemon.exitStatus(), c.status) << strsignal(c.signal);
        const std::string out = daemon.out();
        EXPECT_NE(out.find("[INFO] Running in console mode\n"), std::string::npos) << out;
        if (c.line != nullptr) {
            const size_t signalLine = out.find(c.line);
            const size_t complete = out.find("[INFO] Application shutdown complete\n");
            const size_t terminated = out.find("[INFO] Instance terminated\n");
            ASSERT_NE(signalLine, std::string::npos) << out;
            ASSERT_NE(complete, std::string::npos) << out;
            EXPECT_LT(signalLine, complete);
            // Only the console sink's own farewell follows the last line.
            ASSERT_NE(terminated, std::string::npos) << out;
            EXPECT_LT(complete, terminated);
            const std::string rest = out.substr(terminated + std::string("[INFO] Instance terminated\n").size());
            EXPECT_NE(rest.find("[INFO] Stream Logger Shutdown\n"), std::string::npos) << out;
            EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << out;
        } else {
            EXPECT_EQ(out.find("Application shutdown complete"), std::string::npos) << out;
        }
    }
}

TEST(ProcessEntry, ConfigurationFileSetsLogsAndFindsTheStandInShutdown) {
    const std::string conf = writeConf(
        "daemonize = FALSE\n"
        "consolelog.level = debug\n"
        "filelog.file = /var/zelvoware/gridwarden/log/gw-test.log\n"
        "filelog.level = debug\n"
        "shutdown.option = HALT\n");
    const std::string bin = gwtest::supportDir() + "/bin";
    // The file log is read inside the sandbox, before the daemon's tmpfs goes away.
    Process daemon(sandboxed({"sh", "-c",
                              "\"$0\" \"$1\"; status=$?; echo \"--- file log\"; "
                              "cat /var/zelvoware/gridwarden/log/gw-test.log; exit $status",
                              gwtest::gwsdaPath(), "--file=" + conf}),
                   {"PATH=" + bin + ":/usr/sbin:/usr/bin:/sbin:/bin"});
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForOutput("Entering main application loop", 30000)) << daemon.out() << daemon.err();
    // The shell is the sandbox's process; the daemon is its child.
    ASSERT_EQ(system(("pkill -TERM -P " + std::to_string(daemon.pid()) + " gwsda").c_str()), 0);
    ASSERT_TRUE(daemon.waitExit(5000));
    EXPECT_EQ(daemon.exitStatus(), 0);
    const std::string out = daemon.out();
    EXPECT_NE(out.find("[DEBUG] Using '" + bin + "/shutdown' as shutdown excutable\n"), std::string::npos) << out;
    const std::string fileLog = out.substr(out.find("--- file log"));
    EXPECT_NE(fileLog.find("[INFO] Running in console mode\n"), std::string::npos) << fileLog;
    EXPECT_NE(fileLog.find("[INFO] Application shutdown complete\n"), std::string::npos) << fileLog;
}

TEST(ProcessEntry, DetachesWhenTheFileSaysSo) {
    const std::string conf = confWithFileLog(true, "gw-bg.log");
    // Inside the sandbox: start the daemon, check that the starting process
    // ended with 0 while a detached copy runs in a new session with "/" as
    // its directory, then stop that copy and show its log.
    const std::string script = R"SH(
        "$0" "$1"; echo "foreground status $?"
        me=$(readlink /proc/self/ns/mnt)
        for i in $(seq 1 50); do
            for p in $(pgrep -x gwsda); do
                [ "$(readlink /proc/$p/ns/mnt)" = "$me" ] && pid=$p
            done
            [ -n "$pid" ] && grep -q "Entering main application loop" /var/zelvoware/gridwarden/log/gw-bg.log 2>/dev/null && break
            sleep 0.2
        done
        [ -n "$pid" ] || { echo "no detached daemon"; exit 1; }
        echo "cwd $(readlink /proc/$pid/cwd)"
        [ "$(ps -o sid= -p $pid | tr -d ' ')" = "$pid" ] && echo "session leader"
        kill -TERM $pid
        while kill -0 $pid 2>/dev/null; do sleep 0.1; done
        echo "--- file log"; cat /var/zelvoware/gridwarden/log/gw-bg.log
    )SH";
    const gwtest::Finished result = runScript(script, conf, 30000);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("foreground status 0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("cwd /\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("session leader\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[INFO] Running in background\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[INFO] SIGTERM received by application; shutting down\n"), std::string::npos);
    EXPECT_NE(result.out.find("[INFO] Instance terminated\n"), std::string::npos) << result.out;
}

// When the daemon cannot be detached, the process that started it says so:
// here the second fork fails (at most two processes for the starting real
// user, whose limit root's capabilities no longer lift).
TEST(ProcessEntry, AFailedDetachEndsTheStarterWithItsStatus) {
    const std::string conf = confWithFileLog(true, "gw-detach.log");
    const std::string script = R"SH(
        setpriv --ruid 54321 --bounding-set -sys_resource,-sys_admin prlimit --nproc=2 "$0" "$1"
        echo "starter status $?"
        echo "--- file log"; cat /var/zelvoware/gridwarden/log/gw-detach.log
    )SH";
    const gwtest::Finished result = runScript(script, conf, 30000);
    EXPECT_NE(result.out.find("[ERROR] unable to fork second time, code="), std::string::npos) << result.out
                                                                                                << result.err;
    EXPECT_NE(result.out.find("starter status 99\n"), std::string::npos) << result.out << result.err;
}

// No file the daemon writes is writable by others, even when it is started
// with a umask of 0; the user data file and the engine configuration file
// are not readable by others either, and a file it rewrites keeps its mode
// unless that mode is more open than that.
TEST(ProcessEntry, FilesAreNeverOpenToOthers) {
    const std::string conf = confWithFileLog(false, "gw-modes.log");
    const std::string script = R"SH(
        umask 0
        base=/var/zelvoware/gridwarden
        # A configuration file of an earlier run, left wide open; the user
        # data file is new.
        printf '[GW_Engine]\nSMTPPassword=secret\n' > $base/gwconfig.ini; chmod 0664 $base/gwconfig.ini
        "$0" -n "$1" > /dev/null 2>&1 &
        pid=$!
        for i in $(seq 1 100); do
            grep -q "Entering main application loop" $base/log/gw-modes.log 2>/dev/null && break
            sleep 0.2
        done
        before=$(stat -c %Y.%i $base/gwconfig.ini)
        snmpset -v2c -c harborkey -r 5 -t 2 127.0.0.1:3664 1.3.6.1.4.1.32473.10.1.2.14.0 i 1 > /dev/null
        for i in $(seq 1 100); do
            [ "$(stat -c %Y.%i $base/gwconfig.ini)" != "$before" ] && break
            sleep 0.2
        done
        kill -TERM $pid; wait $pid
        echo "--- modes"
        find /var/zelvoware -type f -exec stat -c '%a %n' {} \;
    )SH";
    const gwtest::Finished result = runScript(script, conf, 60000);
    const std::string out = result.out;
    const size_t listed = out.find("--- modes\n");
    ASSERT_NE(listed, std::string::npos) << out << result.err;
    std::map<std::string, unsigned int> modes;
    std::istringstream lines(out.substr(listed + 10));
    std::string mode;
    std::string path;
    while (lines >> mode >> path) {
        modes[path] = static_cast<unsigned int>(std::stoul(mode, nullptr, 8));
    }
    const std::string base = "/var/zelvoware/gridwarden/";
    for (const char* file : {"data/gwusrext.dat", "gwconfig.ini", "log/gw-modes.log", "data/snmp_boot_counter.txt"}) {
        EXPECT_EQ(modes.count(base + file), 1u) << file << "\n" << out;
    }
    for (const auto& one : modes) {
        EXPECT_EQ(one.second & 0002u, 0u) << one.first << " is writable by others";
    }
    EXPECT_EQ(modes[base + "data/gwusrext.dat"], 0600u) << "a new private file";
    EXPECT_EQ(modes[base + "gwconfig.ini"], 0660u) << "the old mode, without access for others";
    EXPECT_EQ(modes[base + "log/gw-modes.log"], 0644u);
    EXPECT_EQ(modes[base + "data/snmp_boot_counter.txt"], 0644u);
}

}  // namespace
