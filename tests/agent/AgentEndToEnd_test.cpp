// The daemon as an SNMP agent, end to end with Net-SNMP's tools: protocol
// versions and access control, the standard groups, the boot counter, a
// second instance, AgentX sub-agents and the coldStart trap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/TrapCatcher.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;

// OIDs and the sandbox boot-counter path that several tests share.
const std::string kSysDescr = ".1.3.6.1.2.1.1.1.0";
const std::string kSysName = ".1.3.6.1.2.1.1.5.0";
const std::string kEngineId = ".1.3.6.1.6.3.10.2.1.1.0";
const std::string kEngineBoots = ".1.3.6.1.6.3.10.2.1.2.0";
const std::string kBootFile = "/var/zelvoware/gridwarden/data/snmp_boot_counter.txt";

// Builds SNMPv3 tool options. The -a/-A and -x/-X pairs are added only when a protocol is named,
// so user("nobody", "noAuthNoPriv") yields just -v3 -u nobody -l noAuthNoPriv.
std::vector<std::string> user(const std::string& name, const std::string& level, const std::string& auth = "",
                              const std::string& authPass = "", const std::string& priv = "",
                              const std::string& privPass = "") {
    std::vector<std::string> options = {"-v3", "-u", name, "-l", level};
    if (!auth.empty()) options.insert(options.end(), {"-a", auth, "-A", authPass});
    if (!priv.empty()) options.insert(options.end(), {"-x", priv, "-X", privPass});
    return options;
}

// One access check: the tool options, the operation, whether it should succeed, and a text it must
// print.
struct AccessCase {
    const char* name;
    std::vector<std::string> options;
    bool set;           // snmpset of sysName, else snmpget of sysDescr
    bool succeeds;
    std::string expect;  // in the output (success) or the error (failure)
};

TEST(AgentEndToEnd, VersionsCommunitiesAndUsers) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const std::string descr = "STRING: \"Gridwarden v12.04.0053\"";
    // The read-only failures differ by version: v1 reports noSuchName and v2c noAccess. An unknown
    // community is never answered, so the tool times out.
    const std::vector<AccessCase> cases = {
        {"v1 read-only reads", {"-v1", "-c", "wicket"}, false, true, descr},
        {"v2c read-only reads", {"-v2c", "-c", "wicket"}, false, true, descr},
        {"v1 read-only cannot write", {"-v1", "-c", "wicket"}, true, false, "noSuchName"},
        {"v2c read-only cannot write", {"-v2c", "-c", "wicket"}, true, false, "noAccess"},
        {"v1 read-write", {"-v1", "-c", "harborkey"}, true, true, "STRING: \"gw-test\""},
        {"v2c read-write", {"-v2c", "-c", "harborkey"}, true, true, "STRING: \"gw-test\""},
        {"peer engines' community writes", {"-v2c", "-c", "dockyard"}, true, true, "STRING: \"gw-test\""},
        {"unknown community gets no answer", {"-v2c", "-c", "public"}, false, false, "Timeout"},
        {"unsecureUser without authentication", user("unsecureUser", "noAuthNoPriv"), true, true, "gw-test"},
        {"MD5", user("MD5", "authNoPriv", "MD5", "UhpdwKnofKsqlhdNxy3"), true, true, "gw-test"},
        {"SHA", user("SHA", "authNoPriv", "SHA", "LyyvdHdovBunytsVvi3"), true, true, "gw-test"},
        {"MD5DES", user("MD5DES", "authPriv", "MD5", "DhlamVkuiRogplsCbigc04", "DES", "VgzrfBmocFfldyfHufxn62"),
         true, true, "gw-test"},
        {"SHADES", user("SHADES", "authPriv", "SHA", "GlcwsSqrgAwpnzxCuyf672", "DES", "EjuszFvfdSvbiryEdrd722"),
         false, true, descr},
        {"IDEA user, authentication only", user("MD5IDEA", "authNoPriv", "MD5", "IfkecVxibBkgbimZkkh4887"), false,
         true, descr},
        {"wrong password", user("SHA", "authNoPriv", "SHA", "NotThePassword1"), false, false, "uthentication"},
        {"unknown user", user("nobody", "noAuthNoPriv"), false, false, "Unknown user name"},
    };
    for (const AccessCase& c : cases) {
        // Each case sets sysName to "gw-test" or reads sysDescr, depending on its set flag.
        const CommandResult result = c.set ? daemon.snmpset(c.options, {kSysName, "s", "gw-test"})
                                           : daemon.snmpget(c.options, {kSysDescr});
        // Success is judged by the tool's exit status. The expected text is looked for in stdout
        // on success and in stderr on failure.
        EXPECT_EQ(result.status == 0, c.succeeds) << c.name << "\n" << result.out << result.err;
        EXPECT_NE((c.succeeds ? result.out : result.err).find(c.expect), std::string::npos)
            << c.name << "\n" << result.out << result.err;
    }

    // The system group and the standard groups Net-SNMP provides.
    const CommandResult system = daemon.snmpget({"-v2c", "-c", "wicket"},
                                                {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.7.0", kEngineBoots});
    // On a fresh sandbox's first start, sysObjectID is the private enterprise root, sysServices is
    // 72 and the engine boot count is 1.
    EXPECT_NE(system.out.find(".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.32473\n"), std::string::npos) << system.out;
    EXPECT_NE(system.out.find(".1.3.6.1.2.1.1.7.0 = INTEGER: 72\n"), std::string::npos) << system.out;
    EXPECT_NE(system.out.find(kEngineBoots + " = INTEGER: 1\n"), std::string::npos) << system.out;
    // A bulk walk of the whole tree has to reach a row or leaf of each standard group listed
    // below.
    const CommandResult walk = daemon.snmpbulkwalk({"-v2c", "-c", "wicket"}, {".1.3.6.1"});
    EXPECT_EQ(walk.status, 0) << walk.err;
    for (const char* subtree : {".1.3.6.1.2.1.1.9.1", ".1.3.6.1.2.1.11.1.0", ".1.3.6.1.6.3.1.1.6.1.0",
                                ".1.3.6.1.6.3.10.2.1.3.0", ".1.3.6.1.6.3.11.2.1.1.0", ".1.3.6.1.6.3.12.1.2.1",
                                ".1.3.6.1.6.3.15.1.1.1.0", ".1.3.6.1.6.3.15.1.2.2.1", ".1.3.6.1.6.3.16.1.2.1",
                                ".1.3.6.1.6.3.16.1.4.1", ".1.3.6.1.6.3.16.1.5.2.1"}) {
        EXPECT_NE(walk.out.find(subtree), std::string::npos) << subtree;
    }
    // The user table holds the seven users.
    EXPECT_EQ(gwtest::parseVarBinds(daemon.snmpwalk({"-v2c", "-c", "wicket"}, {".1.3.6.1.6.3.15.1.2.2.1.3"}).out)
                  .size(),
              7u);
    // A clean stop returns status 0.
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Starts the daemon twice in one sandbox. The boot count must equal the start number while the
// engine ID stays the same, and a damaged counter line must stop the third start.
TEST(AgentEndToEnd, BootCounterCountsStartsAndRefusesADamagedLine) {
    SandboxedDaemon daemon;
    std::string engineId;
    for (int boots = 1; boots <= 2; ++boots) {
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        const CommandResult result = daemon.snmpget({"-v2c", "-c", "wicket"}, {kEngineBoots, kEngineId});
        EXPECT_NE(result.out.find(kEngineBoots + " = INTEGER: " + std::to_string(boots)), std::string::npos)
            << result.out;
        // Everything from the engine ID's OID to the end of the output, compared across the two
        // starts.
        const std::string id = result.out.substr(result.out.find(kEngineId));
        if (boots == 1) engineId = id;
        EXPECT_EQ(id, engineId) << "the engine ID stays the same across starts";
        // The boot count is read, written and handed to the SNMPv3 engine
        // before the main loop starts.
        const std::string log = daemon.log();
        // Each log line is searched from where the previous one was found, so order is checked. A
        // missing line leaves the position unchanged, so later lines are still checked.
        size_t at = 0;
        for (const std::string& line : std::vector<std::string>{
                 "[INFO] Initializing SNMPv3 master agent MIB\n",
                 "[INFO] Retrieving SNMPv3 boot count from '" + kBootFile + "'\n",
                 "[INFO] Persisting SNMPv3 boot count '" + std::to_string(boots) + "' in '" + kBootFile + "'\n",
                 "[INFO] Setting SNMPv3 in request list\n",
                 "[INFO] Entering main application loop\n"}) {
            const size_t found = log.find(line, at);
            EXPECT_NE(found, std::string::npos) << "in order: " << line << log;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_EQ(daemon.stop(), 0);
    }
    // After two starts, the counter file's line for this engine ends with " 2".
    std::string file = daemon.sandboxFile(kBootFile);
    ASSERT_NE(file.find(" 2\n"), std::string::npos) << file;

    // The line for our engine ID without its count: the start fails with 3.
    file.replace(file.find(" 2\n"), 3, "\n");
    // The line is now written without its count.
    ASSERT_TRUE(daemon.putFile(kBootFile, file));
    EXPECT_FALSE(daemon.start());
    // The failed start exits with status 3 and logs status -4. It never reaches the main loop.
    EXPECT_EQ(daemon.stop(), 3) << daemon.diagnostics();
    EXPECT_NE(daemon.log().find("[EMERGENCY] Error loading SNMP Engine Boots counter. Status = -4\n"),
              std::string::npos)
        << daemon.log();
    EXPECT_EQ(daemon.log().find("Entering main application loop"), std::string::npos);
}

TEST(AgentEndToEnd, SecondInstanceFailsOnThePortAndLeavesTheFirstAlone) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // The AgentX socket's inode. If it is the same afterwards, the second instance neither removed
    // nor recreated the socket.
    const std::string socketBefore = daemon.exec({"stat", "-c", "%i", "/var/agentx/master"}).out;
    ASSERT_FALSE(socketBefore.empty());

    // Runs the daemon binary directly with the same configuration and a 20-second timeout. The
    // first instance already holds port 3664, so this one exits with 3.
    const CommandResult second = daemon.exec({GW_GWSDA, "--file=" + daemon.configurationPath()}, 20000);
    EXPECT_EQ(second.status, 3) << second.out << second.err;
    EXPECT_NE(second.out.find("[EMERGENCY] Failed to initialize SNMP get/set port 3664: Error code"),
              std::string::npos)
        << second.out;

    EXPECT_EQ(daemon.exec({"stat", "-c", "%i", "/var/agentx/master"}).out, socketBefore);
    // The first instance still answers.
    EXPECT_EQ(daemon.snmpget({"-v2c", "-c", "wicket"}, {kSysDescr}).status, 0);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A Net-SNMP sub-agent joins over each AgentX socket; its object is served
// through gwsda.
TEST(AgentEndToEnd, AgentXSubagentsOnTheUnixSocketAndLocalTcp) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Each socket spec comes with its own object, so an answer shows which sub-agent served it.
    struct Socket {
        const char* spec;
        const char* object;
    };
    for (const Socket& socket : {Socket{"unix:/var/agentx/master", ".1.3.6.1.4.1.99999.1.0"},
                                 Socket{"tcp:127.0.0.1:705", ".1.3.6.1.4.1.99999.2.0"}}) {
        const std::string conf = gwtest::makeTempDir() + "/subagent.conf";
        ASSERT_TRUE(gwtest::writeFile(conf, std::string("agentXSocket ") + socket.spec + "\noverride " +
                                                socket.object + " octet_str \"from subagent\"\n"));
        // -X runs snmpd as an AgentX sub-agent and -C skips its default configuration. -I loads
        // only the override module, and UDP port 0 keeps its own listener out of the way.
        auto subagent = daemon.spawn({"snmpd", "-f", "-Lo", "-X", "-C", "-c", conf, "-I", "override", "udp:127.0.0.1:0"});
        ASSERT_NE(subagent, nullptr);
        bool served = false;
        // Polls up to 50 times, 100 ms apart (about 5 s), while the sub-agent registers.
        for (int attempt = 0; attempt < 50 && !served; ++attempt) {
            served = daemon.snmpget({"-v2c", "-c", "wicket"}, {socket.object}).out.find("\"from subagent\"") !=
                     std::string::npos;
            if (!served) usleep(100000);
        }
        EXPECT_TRUE(served) << socket.spec << "\n" << subagent->out() << subagent->err() << daemon.log();
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    // test -e returns 1 when the path is missing, so the daemon removed its socket on stop.
    EXPECT_EQ(daemon.exec({"test", "-e", "/var/agentx/master"}).status, 1) << "socket removed at stop";
}

TEST(AgentEndToEnd, AgentXThatCannotBindStopsTheDaemonInOrder) {
    gwtest::DaemonOptions options;
    // Start-up is not gated on SNMP answering, since part of the agent is meant to fail.
    options.waitForSnmp = false;
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.openSandbox());
    // Something else holds the AgentX TCP port.
    auto holder = daemon.spawn({"python3", "-c",
                                "import socket,time\n"
                                "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                "s.bind(('127.0.0.1',705)); s.listen(); print('bound', flush=True); time.sleep(120)"});
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->waitForOutput("bound", 30000)) << holder->err();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog("Instance terminated", 30000)) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0);
    const std::string log = daemon.log();
    const size_t warning = log.find("Couldn't open a master agentx socket");
    const size_t loop = log.find("[INFO] Entering main application loop");
    const size_t signal = log.find("[INFO] SIGTERM received by application; shutting down");
    const size_t complete = log.find("[INFO] Application shutdown complete");
    ASSERT_NE(warning, std::string::npos) << log;
    ASSERT_NE(loop, std::string::npos) << log;
    ASSERT_NE(signal, std::string::npos) << log;
    ASSERT_NE(complete, std::string::npos) << log;
    // The bind warning comes before the main loop. The daemon then runs on and shuts down in order
    // when SIGTERM arrives.
    EXPECT_LT(warning, loop);
    EXPECT_LT(loop, signal);
    EXPECT_LT(signal, complete);
}

// The coldStart goes once to 127.0.0.1:3665 through the destination that
// the notification tables show as "defaultV1Trap", tag "v1trap".
TEST(AgentEndToEnd, ColdStartTrapGoesToPort3665WhateverTheTrapPortOption) {
    gwtest::DaemonOptions options;
    // A trap-port option of 9162 must not move the coldStart. A catcher on each port shows where
    // traps go.
    options.arguments = {"--trapport=9162"};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.openSandbox());
    gwtest::TrapCatcher traps(daemon.namespacePid(), 3665);
    gwtest::TrapCatcher other(daemon.namespacePid(), 9162);
    ASSERT_TRUE(traps.start()) << traps.output();
    ASSERT_TRUE(other.start()) << other.output();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(traps.waitFor("Cold Start Trap (0)", 30000)) << traps.output();
    const std::string heard = traps.output();
    EXPECT_NE(heard.find("TRAP, SNMP v1, community wicket"), std::string::npos) << heard;
    EXPECT_NE(heard.find(".1.3.6.1.4.1.32473 Cold Start Trap (0)"), std::string::npos) << heard;
    // Exactly one coldStart on 3665, and none at all on 9162.
    EXPECT_EQ(traps.count("Cold Start Trap (0)"), 1);
    EXPECT_EQ(other.count("Trap"), 0) << other.output();

    // The library counts every trap it sends through its notification
    // tables: the coldStart went out once (no consoles exist yet).
    const CommandResult sent = daemon.snmpget({"-v2c", "-c", "wicket"}, {".1.3.6.1.2.1.11.29.0"});
    // snmpOutTraps (11.29) counts the single coldStart.
    EXPECT_NE(sent.out.find(".1.3.6.1.2.1.11.29.0 = Counter32: 1\n"), std::string::npos) << sent.out << sent.err;

    // A manager reads the destination under its own names: one row
    // "defaultV1Trap" (indexed by its characters) in each table.
    std::string name;
    // A table index made of the row name's characters: 'd' becomes .100, and so on for each
    // character.
    for (char c : std::string("defaultV1Trap")) name += "." + std::to_string(static_cast<int>(c));
    struct Cell {
        std::string oid;
        std::string value;  // in the tool's printed value
    };
    const std::vector<Cell> cells = {
        {"1.3.6.1.6.3.12.1.2.1.2" + name, ".1.3.6.1.6.1.1"},     // snmpTargetAddrTDomain: UDP
        {"1.3.6.1.6.3.12.1.2.1.3" + name, "7F 00 00 01 0E 51"},  // snmpTargetAddrTAddress: 127.0.0.1:3665
        {"1.3.6.1.6.3.12.1.2.1.6" + name, "\"v1trap\""},         // snmpTargetAddrTagList
        {"1.3.6.1.6.3.12.1.2.1.7" + name, "\"defaultV1Trap\""},  // snmpTargetAddrParams
        {"1.3.6.1.6.3.12.1.2.1.9" + name, "1"},                  // snmpTargetAddrRowStatus: active
        {"1.3.6.1.6.3.12.1.3.1.2" + name, "0"},                  // snmpTargetParamsMPModel: SNMPv1
        {"1.3.6.1.6.3.12.1.3.1.3" + name, "1"},                  // snmpTargetParamsSecurityModel: SNMPv1
        {"1.3.6.1.6.3.12.1.3.1.4" + name, "\"wicket\""},         // snmpTargetParamsSecurityName
        {"1.3.6.1.6.3.13.1.1.1.2" + name, "\"v1trap\""},         // snmpNotifyTag
        {"1.3.6.1.6.3.13.1.1.1.3" + name, "1"},                  // snmpNotifyType: trap
    };
    std::vector<gwtest::VarBind> rows;
    for (const char* table : {".1.3.6.1.6.3.12.1.2", ".1.3.6.1.6.3.12.1.3", ".1.3.6.1.6.3.13.1.1"}) {
        const CommandResult walk = daemon.snmpwalk({"-v2c", "-c", "wicket"}, {table});
        EXPECT_EQ(walk.status, 0) << table << "\n" << walk.err;
        const std::vector<gwtest::VarBind> found = gwtest::parseVarBinds(walk.out);
        rows.insert(rows.end(), found.begin(), found.end());
    }
    // Every walked OID must end in that index, so each table holds only the defaultV1Trap row.
    for (const gwtest::VarBind& vb : rows) {
        EXPECT_EQ(vb.oid.compare(vb.oid.size() - name.size(), name.size(), name), 0)
            << "a row other than defaultV1Trap: " << vb.oid << " = " << vb.value;
    }
    // Each expected cell must be among the walked rows, and its printed value must contain the
    // expected text.
    for (const Cell& cell : cells) {
        bool seen = false;
        for (const gwtest::VarBind& vb : rows) {
            if (vb.oid == cell.oid) {
                seen = true;
                EXPECT_NE(vb.value.find(cell.value), std::string::npos) << cell.oid << " = " << vb.value;
            }
        }
        EXPECT_TRUE(seen) << cell.oid;
    }
    EXPECT_EQ(daemon.stop(), 0);
}

// With the library's configuration and persistence switched off, nothing
// of Net-SNMP's system files is opened.
TEST(AgentEndToEnd, ReadsNoSystemSnmpConfiguration) {
    gwtest::DaemonOptions options;
    options.waitForSnmp = false;
    SandboxedDaemon sandbox(options);
    ASSERT_TRUE(sandbox.openSandbox());
    const std::string conf = gwtest::makeTempDir() + "/gridwarden.conf";
    // daemonize = false keeps the daemon in the foreground as the traced child. Logging is
    // switched off.
    ASSERT_TRUE(gwtest::writeFile(conf, "daemonize = false\nsyslog.level = NONE\n"));
    // The script traces file syscalls of the daemon and its children. It waits up to 600 × 0.1 s
    // for the main loop, then asks sysDescr with a 2 s timeout and 5 retries. It stops the forked
    // daemon child if one exists, otherwise the traced process, and prints "none" when grep finds
    // no system SNMP path in the trace.
    const CommandResult traced = sandbox.sh(
        "strace -f -qq -e trace=%file -o /var/zelvoware/trace " GW_GWSDA " --file=" + conf +
        " >/var/zelvoware/out 2>&1 &\n"
        "pid=$!\n"
        // strace -f slows the daemon many times over: up to a minute to start,
        // several tries for the answer.
        "for i in $(seq 1 600); do grep -q 'Entering main' /var/zelvoware/out && break; sleep 0.1; done\n"
        "snmpget -v2c -c wicket -On -t 2 -r 5 127.0.0.1:3664 .1.3.6.1.2.1.1.1.0\n"
        "kill -TERM $(pgrep -P $pid gwsda || echo $pid); wait $pid\n"
        "grep -E '/etc/snmp|/var/lib/snmp|/usr/share/snmp|/\\.snmp' /var/zelvoware/trace || echo none\n",
        180000);
    // The answer shows the agent served the request while traced.
    EXPECT_NE(traced.out.find("Gridwarden v12.04.0053"), std::string::npos) << traced.out << traced.err;
    EXPECT_NE(traced.out.find("none\n"), std::string::npos) << traced.out;
}

}  // namespace

namespace {

// The engine address from the [GW_Engine] section, when no user data file
// exists yet: the last valid local address is pinned; a foreign one is not.
TEST(AgentEndToEnd, EngineAddressFromTheConfigurationFile) {
    // Each case writes a [GW_Engine] section and checks the local address of the UDP socket on
    // 3664.
    struct Case {
        const char* name;
        std::string section;
        std::string listening;  // local address of the UDP socket on 3664
    };
    const std::vector<Case> cases = {
        {"second of two local addresses",
         "EngineIPAddress=127.0.0.1\nEngineIPAddress=10.77.0.1\nEngineIPAddress=not-an-address\n", "10.77.0.1:3664"},
        {"address of no interface", "EngineIPAddress=10.99.99.99\n", "0.0.0.0:3664"},
        {"no address", "SMTPPort=25\n", "0.0.0.0:3664"},
    };
    for (const Case& c : cases) {
        gwtest::DaemonOptions options;
        // Only the configuration file is written, so no user data file exists.
        options.files = {{"/var/zelvoware/gridwarden/gwconfig.ini", "[GW_Engine]\n" + c.section}};
        options.waitForSnmp = false;
        SandboxedDaemon daemon(options);
        ASSERT_TRUE(daemon.openSandbox());
        ASSERT_EQ(daemon.exec({"ip", "addr", "add", "10.77.0.1/24", "dev", "lo"}).status, 0);
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        // ss lists listening UDP sockets on source port 3664, numerically and without a header.
        const CommandResult sockets = daemon.exec({"ss", "-Hlun", "sport", "=", ":3664"});
        EXPECT_NE(sockets.out.find(c.listening), std::string::npos) << c.name << "\n" << sockets.out;
        EXPECT_EQ(daemon.stop(), 0);
    }
}

}  // namespace
