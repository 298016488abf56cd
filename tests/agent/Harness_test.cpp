// Tests of the end-to-end harness itself: the sandboxed daemon, commands in
// its namespaces, the trap catcher, and the Net-SNMP tool wrappers and their
// output parser (against Net-SNMP's snmpd as a stand-in agent inside the
// sandbox, so they do not depend on gwsda's own agent).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Namespaces.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/TrapCatcher.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

const char* const kDataDir = "/var/zelvoware/gridwarden/data";

// Returns the default options with waitForSnmp turned off; none of the tests that use it query
// gwsda's own agent.
gwtest::DaemonOptions withoutSnmp() {
    gwtest::DaemonOptions options;
    options.waitForSnmp = false;
    return options;
}

// The error_code overload does not throw: a link that cannot be read gives an empty string, so the
// comparison fails instead of the test stopping.
std::string symlinkTarget(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// The environment gwsda was started with, one "NAME=value" per entry.
std::vector<std::string> environmentOf(pid_t pid) {
    // The file holds entries that each end in a NUL. Each NUL found ends one entry, and start
    // moves past it: "A=1\0B=2\0" gives {"A=1", "B=2"}. An empty read gives no entries, and any
    // text after the last NUL is dropped.
    const std::string raw = gwtest::readFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t end = raw.find('\0'); end != std::string::npos; end = raw.find('\0', start)) {
        entries.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Uses the steady clock, so changes to the wall clock cannot break the time bounds; the result is
// truncated to whole milliseconds.
long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// One parser case: name labels failures, output is raw tool text, and expected lists the varbinds
// in order.
struct ParseCase {
    const char* name;
    std::string output;
    std::vector<VarBind> expected;
};

// The cases pin the parser's rules. The leading dot is stripped from the OID. The type is the text
// before ": ", or empty when the value has no type (an empty string, an exception). The value
// keeps its quotes. Lines that do not begin a varbind continue the previous value with their
// newline kept, even one like ".1.3 = ..." inside a quoted string. Tool notices and timeouts give
// no varbinds.
TEST(Harness, ParsesNumericToolOutput) {
    const std::vector<ParseCase> cases = {
        {"time ticks", ".1.3.6.1.2.1.1.3.0 = Timeticks: (51) 0:00:00.51\n",
         {{"1.3.6.1.2.1.1.3.0", "Timeticks", "(51) 0:00:00.51"}}},
        {"string with a colon and blank", ".1.3.6.1.2.1.1.1.0 = STRING: \"a: b = c\"\n",
         {{"1.3.6.1.2.1.1.1.0", "STRING", "\"a: b = c\""}}},
        {"empty string has no type", ".1.3.6.1.2.1.2.2.1.6.1 = \"\"\n", {{"1.3.6.1.2.1.2.2.1.6.1", "", "\"\""}}},
        {"exceptions", ".1.3.6.1.2.1.1.9.9 = No Such Object available on this agent at this OID\n"
                       ".1.9 = No more variables left in this MIB View (It is past the end of the MIB tree)\n",
         {{"1.3.6.1.2.1.1.9.9", "", "No Such Object available on this agent at this OID"},
          {"1.9", "", "No more variables left in this MIB View (It is past the end of the MIB tree)"}}},
        {"wrapped hex string",
         ".1.3.6.1.6.3.10.2.1.1.0 = Hex-STRING: 80 00 1F 88 80 F7 46 F1 45 AC 5A 1D 6B 00 00 00 \n00 \n"
         ".1.3.6.1.6.3.10.2.1.2.0 = INTEGER: 1\n",
         {{"1.3.6.1.6.3.10.2.1.1.0", "Hex-STRING", "80 00 1F 88 80 F7 46 F1 45 AC 5A 1D 6B 00 00 00 \n00 "},
          {"1.3.6.1.6.3.10.2.1.2.0", "INTEGER", "1"}}},
        {"string over lines, with a blank one and an escaped quote",
         ".1.3.6.1.4.1.32473.1.0 = STRING: \"one\n\n.1.3 = \\\"two\\\"\"\n.1.3.6.1.4.1.32473.2.0 = Gauge32: 7\n",
         {{"1.3.6.1.4.1.32473.1.0", "STRING", "\"one\n\n.1.3 = \\\"two\\\"\""},
          {"1.3.6.1.4.1.32473.2.0", "Gauge32", "7"}}},
        {"tool notices are not varbinds",
         "Created directory: /tmp/x/cert_indexes\n.1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.32473\nEnd of MIB\n",
         {{"1.3.6.1.2.1.1.2.0", "OID", ".1.3.6.1.4.1.32473"}}},
        {"nothing", "Timeout: No Response from 127.0.0.1:3664.\n", {}},
    };
    for (const ParseCase& c : cases) {
        const std::vector<VarBind> parsed = gwtest::parseVarBinds(c.output);
        // ASSERT ends the whole test on a count mismatch, so the loop below never indexes past the
        // end of c.expected.
        ASSERT_EQ(parsed.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].oid, c.expected[i].oid) << c.name;
            EXPECT_EQ(parsed[i].type, c.expected[i].type) << c.name;
            EXPECT_EQ(parsed[i].value, c.expected[i].value) << c.name;
        }
    }
}

TEST(Harness, DaemonRunsAloneInItsSandboxAndStopsOnSigterm) {
    gwtest::DaemonOptions options = withoutSnmp();
    // The second file sits in folders that do not exist yet. Its content has an embedded NUL, so
    // the length 3 is given; the const char* constructor would stop at the NUL.
    options.files = {{std::string(kDataDir) + "/placed.txt", "placed before start\n"},
                     {"/var/zelvoware/gridwarden/engine/sub/deeper.bin", std::string("a\0b", 3)}};
    options.arguments = {"--port=4123"};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(daemon.port(), 4123);
    EXPECT_EQ(daemon.agentAddress(), "127.0.0.1:4123");

    // The process id is gwsda's own, in the sandbox's namespaces.
    std::error_code error;
    // The exe link resolves symlinks, so it is compared with the canonical path; a match shows
    // that pid() is gwsda itself and not a process that launched it.
    EXPECT_EQ(symlinkTarget("/proc/" + std::to_string(daemon.pid()) + "/exe"),
              std::filesystem::canonical(gwtest::gwsdaPath(), error).string());
    EXPECT_TRUE(gwtest::hasPrivateNamespaces(daemon.pid()));
    // Equal mount and network namespace links show that commands run through namespacePid() see
    // the same mounts and network as gwsda.
    for (const char* kind : {"/ns/mnt", "/ns/net"}) {
        EXPECT_EQ(symlinkTarget("/proc/" + std::to_string(daemon.pid()) + kind),
                  symlinkTarget("/proc/" + std::to_string(daemon.namespacePid()) + kind));
    }
    // Console mode at debug level, the stand-in shutdown first on PATH.
    EXPECT_NE(daemon.log().find("[INFO] Running in console mode\n"), std::string::npos) << daemon.log();
    EXPECT_NE(daemon.log().find("[DEBUG]"), std::string::npos) << daemon.log();
    // The support bin folder comes first on PATH, so its programs take precedence over the system
    // ones of the same name.
    const std::vector<std::string> environment = environmentOf(daemon.pid());
    EXPECT_NE(std::find(environment.begin(), environment.end(),
                        "PATH=" + gwtest::supportDir() + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
              environment.end());

    // The private network namespace has only loopback: the output starts with "lo " and is exactly
    // one line.
    const CommandResult links = daemon.exec({"ip", "-br", "link"});
    EXPECT_EQ(links.status, 0) << links.err;
    EXPECT_EQ(links.out.rfind("lo ", 0), 0u) << links.out;
    EXPECT_EQ(std::count(links.out.begin(), links.out.end(), '\n'), 1) << links.out;

    // stat -f prints the filesystem type, and && makes the status nonzero if either check fails;
    // "tmpfs" means the data folder is a fresh mount inside the sandbox.
    const CommandResult dataDir = daemon.sh(std::string("stat -f -c %T ") + kDataDir + " && test -d " + kDataDir);
    EXPECT_EQ(dataDir.status, 0) << dataDir.err;
    EXPECT_EQ(dataDir.out, "tmpfs\n");
    EXPECT_EQ(daemon.sandboxFile(std::string(kDataDir) + "/placed.txt"), "placed before start\n");
    EXPECT_EQ(daemon.sandboxFile("/var/zelvoware/gridwarden/engine/sub/deeper.bin"), std::string("a\0b", 3));
    // Nothing of it on the host.
    EXPECT_FALSE(std::filesystem::exists(std::string(kDataDir) + "/placed.txt", error));

    // sh keeps the exit code, stdout and stderr apart.
    const CommandResult status = daemon.sh("echo out; echo err >&2; exit 7");
    EXPECT_EQ(status.status, 7);
    EXPECT_EQ(status.out, "out\n");
    EXPECT_EQ(status.err, "err\n");

    // waitForLog returns true once the text appears. With 200 ms and text that never comes, it
    // returns false at the limit instead of blocking.
    EXPECT_TRUE(daemon.waitForLog("Entering main application loop", 30000));
    EXPECT_FALSE(daemon.waitForLog("never logged", 200));
    // The shutdown log line shows gwsda handled SIGTERM itself and was not killed.
    EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.diagnostics();
    EXPECT_NE(daemon.log().find("[INFO] SIGTERM received by application; shutting down\n"), std::string::npos)
        << daemon.log();
    EXPECT_FALSE(daemon.running());
}

TEST(Harness, StartsAgainInTheSameSandboxWithTheConfiguredLogLevel) {
    gwtest::DaemonOptions options = withoutSnmp();
    // With the console level at info, no [DEBUG] line may appear, unlike the default run in the
    // test above.
    options.consoleLevel = "info";
    options.extraConfiguration = "shutdown.option = HALT\n";
    SandboxedDaemon daemon(options);
    // openSandbox builds the sandbox without running gwsda, so files can be placed before the
    // first start.
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    // Before the daemon runs: commands and files already work.
    ASSERT_TRUE(daemon.putFile(std::string(kDataDir) + "/kept.txt", "kept\n"));
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Kept to show that the second start is a new process in the same sandbox.
    const pid_t first = daemon.pid();
    EXPECT_EQ(daemon.log().find("[DEBUG]"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.stop(SIGINT), 0) << daemon.diagnostics();

    // After it stopped, the sandbox and its files are still there.
    EXPECT_EQ(daemon.sandboxFile(std::string(kDataDir) + "/kept.txt"), "kept\n");
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_NE(daemon.pid(), first);
    EXPECT_EQ(daemon.sh(std::string("cat ") + kDataDir + "/kept.txt").out, "kept\n");
    // A start while gwsda runs returns false; the running process is stopped below with stop()'s
    // default signal.
    EXPECT_FALSE(daemon.start());  // already running
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

TEST(Harness, StopKillsADaemonThatOutlivesItsTimeLimit) {
    SandboxedDaemon daemon(withoutSnmp());
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    // gwsda ignores SIGHUP, so only the kill after the limit ends it.
    EXPECT_NONFATAL_FAILURE(status = daemon.stop(SIGHUP, 500), "did not end within 500 ms");
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(daemon.running());
    // The bound leaves a wide margin over the 500 ms limit and still catches a stop that waits
    // without end.
    EXPECT_LT(millisecondsSince(started), 5000);
}

TEST(Harness, CommandsAreBoundedAndNeverEnterTheHostNamespaces) {
    // The test process shares the host's namespaces, so running a command in them is refused with
    // status -1 instead of running on the host.
    const CommandResult refused = gwtest::runInNamespacesOf(getpid(), {"true"}, {}, 5000);
    EXPECT_EQ(refused.status, -1);
    EXPECT_NE(refused.err.find("no private namespaces"), std::string::npos) << refused.err;

    SandboxedDaemon sandbox(withoutSnmp());
    const auto started = std::chrono::steady_clock::now();
    // exec replaces the shell with sleep. After 500 ms the command is killed, status is -1, and
    // the output written before the kill is kept.
    const CommandResult slow = sandbox.sh("echo begun; exec sleep 30", 500);
    EXPECT_EQ(slow.status, -1);
    EXPECT_EQ(slow.out, "begun\n");
    EXPECT_NE(slow.err.find("killed after 500 ms"), std::string::npos) << slow.err;
    EXPECT_LT(millisecondsSince(started), 10000);
    // A command that dies of a signal reports 128 plus the signal number (137 for SIGKILL), which
    // is distinct from the -1 of a command the limit killed.
    EXPECT_EQ(sandbox.sh("kill -9 $$").status, 128 + SIGKILL);
}

TEST(Harness, TrapCatcherStartedBeforeTheDaemonHearsEveryLocalAddress) {
    SandboxedDaemon daemon(withoutSnmp());
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    // The catcher is started in the sandbox before gwsda, so it already listens when the traps are
    // sent.
    gwtest::TrapCatcher traps(daemon.namespacePid());
    ASSERT_TRUE(traps.start()) << traps.output();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();

    for (const char* address : {"127.0.0.1:3665", "127.0.0.5:3665"}) {
        const CommandResult sent =
            daemon.exec({"snmptrap", "-v1", "-c", "wicket", address, "1.3.6.1.4.1.32473", "", "6", "1001", ""});
        EXPECT_EQ(sent.status, 0) << address << "\n" << sent.err;
    }
    // The final 2 makes waitFor wait until the text has appeared twice, once per address.
    EXPECT_TRUE(traps.waitFor("Enterprise Specific Trap (1001)", 30000, 2)) << traps.output();
    const std::string heard = traps.output();
    EXPECT_EQ(traps.count("Enterprise Specific Trap (1001)"), 2) << heard;
    EXPECT_GE(traps.count("TRAP, SNMP v1, community wicket"), 2) << heard;
    EXPECT_NE(heard.find("->[127.0.0.5]:3665"), std::string::npos) << heard;
    EXPECT_NE(heard.find("\t.1.3.6.1.4.1.32473 Enterprise Specific Trap (1001)"), std::string::npos) << heard;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    traps.stop();
    EXPECT_FALSE(traps.running());
}

// Net-SNMP's snmpd on its own port inside the sandbox answers the wrappers.
TEST(Harness, ToolWrappersTalkToAStandInAgent) {
    SandboxedDaemon sandbox(withoutSnmp());
    ASSERT_TRUE(sandbox.openSandbox()) << sandbox.diagnostics();
    const std::string agent = "127.0.0.1:3701";
    const std::string confDir = gwtest::makeTempDir();
    const std::string conf = confDir + "/snmpd.conf";
    // A read-only community, a write community and an SNMPv3 user with SHA authentication;
    // sysdescr sets the string checked below.
    ASSERT_TRUE(gwtest::writeFile(conf,
                                  "agentaddress udp:" + agent + "\n"
                                  "rocommunity wicket 127.0.0.1\n"
                                  "rwcommunity private 127.0.0.1\n"
                                  "createUser gwuser SHA gwpassword12\n"
                                  "rouser gwuser auth\n"
                                  "sysdescr Stand-in agent\n"));
    // -f keeps snmpd in the foreground, -Lo logs to stdout, -C reads only the file given with -c,
    // and -I -smux leaves out the smux module.
    const auto standIn = sandbox.spawn({"snmpd", "-f", "-Lo", "-C", "-c", conf, "-I", "-smux"});
    ASSERT_NE(standIn, nullptr);
    // Waits up to 10 s for the agent to answer; on failure, snmpd's own output explains why.
    ASSERT_TRUE(sandbox.waitUntilAnswering(10000, agent)) << standIn->out() << standIn->err();

    const std::vector<std::string> v2c = {"-v2c", "-c", "wicket"};
    // The third OID does not exist. SNMPv2c answers it with an exception in place of a value, so
    // the tool still exits 0 and gives three varbinds.
    const CommandResult got =
        sandbox.snmpget(v2c, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.9.9.9"}, agent);
    ASSERT_EQ(got.status, 0) << got.err;
    const std::vector<VarBind> values = gwtest::parseVarBinds(got.out);
    ASSERT_EQ(values.size(), 3u) << got.out;
    EXPECT_EQ(values[0].oid, "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(values[0].type, "STRING");
    EXPECT_EQ(values[0].value, "\"Stand-in agent\"");
    EXPECT_EQ(values[1].type, "Timeticks");
    EXPECT_EQ(values[2].value, "No Such Object available on this agent at this OID");

    // The set uses the write community. The getnext from a prefix returns the first object after
    // it, and the v3 read checks the written value through the configured user.
    const CommandResult set = sandbox.snmpset({"-v2c", "-c", "private"}, {"1.3.6.1.2.1.1.5.0", "s", "gw test"}, agent);
    EXPECT_EQ(set.status, 0) << set.err;
    const CommandResult next = sandbox.snmpgetnext(v2c, {"1.3.6.1.2.1.1.4"}, agent);
    ASSERT_EQ(gwtest::parseVarBinds(next.out).size(), 1u) << next.out << next.err;
    EXPECT_EQ(gwtest::parseVarBinds(next.out)[0].oid, "1.3.6.1.2.1.1.4.0");
    const CommandResult v3 = sandbox.snmpget(
        {"-v3", "-u", "gwuser", "-l", "authNoPriv", "-a", "SHA", "-A", "gwpassword12"}, {"1.3.6.1.2.1.1.5.0"}, agent);
    // Compares the raw output, so the wrappers must print numeric OIDs with their leading dot and
    // nothing else.
    EXPECT_EQ(v3.out, ".1.3.6.1.2.1.1.5.0 = STRING: \"gw test\"\n") << v3.err;

    // A walk and a bulk walk see the same objects.
    const CommandResult walk = sandbox.snmpwalk(v2c, {"1.3.6.1.2.1.1"}, agent);
    const CommandResult bulk = sandbox.snmpbulkwalk(v2c, {"1.3.6.1.2.1.1"}, agent);
    EXPECT_EQ(walk.status, 0) << walk.err;
    EXPECT_EQ(bulk.status, 0) << bulk.err;
    std::vector<std::string> walked;
    std::vector<std::string> bulked;
    for (const VarBind& v : gwtest::parseVarBinds(walk.out)) walked.push_back(v.oid);
    for (const VarBind& v : gwtest::parseVarBinds(bulk.out)) bulked.push_back(v.oid);
    EXPECT_GT(walked.size(), 5u) << walk.out;
    EXPECT_EQ(walked, bulked);

    // The tools kept to their private folders; the configuration one stays empty.
    const std::vector<std::string>& tools = sandbox.toolEnvironment();
    // An empty MIBS keeps the tools from loading MIBs; the next two entries' values, after the
    // first '=', are the folders the tools use.
    ASSERT_EQ(tools[0], "MIBS=");
    const std::string persistent = tools[1].substr(tools[1].find('=') + 1);
    const std::string confPath = tools[2].substr(tools[2].find('=') + 1);
    // The tools create cert_indexes in their persistent folder (the notice in the parser case);
    // the configuration folder must stay empty.
    EXPECT_TRUE(std::filesystem::is_directory(persistent + "/cert_indexes")) << persistent;
    EXPECT_TRUE(std::filesystem::is_empty(confPath)) << confPath;

    // A missing answer fails fast, and so does the readiness wait.
    auto started = std::chrono::steady_clock::now();
    // No community "nobody" is configured, so the agent stays silent; the bound shows the wrappers
    // give up after a short timeout.
    const CommandResult wrong = sandbox.snmpget({"-v2c", "-c", "nobody"}, {"1.3.6.1.2.1.1.3.0"}, agent);
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.err.find("Timeout: No Response from " + agent), std::string::npos) << wrong.err;
    EXPECT_LT(millisecondsSince(started), 6000);
    started = std::chrono::steady_clock::now();
    // Nothing listens on this address, so the wait must return false soon after its 1500 ms limit.
    EXPECT_FALSE(sandbox.waitUntilAnswering(1500, "127.0.0.1:3702"));
    EXPECT_LT(millisecondsSince(started), 5000);
    // Errors are ignored so that cleanup on the host cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(confDir, ignored);
}

}  // namespace
