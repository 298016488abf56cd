// The engine log (1.3.6.1.4.1.32473.10.4), shutdown (.10.5) and console
// (.11) groups end to end with Net-SNMP's tools: their objects in OID order
// with their syntaxes, the console settings each manager keeps for itself
// with the values the engine refuses or limits, a manager becoming a
// console by any access to a console object, the engine's traps as a
// console's trap receiver sees them and when it receives them, and requests
// answered at once while hundreds of consoles are notified.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/TrapArrivals.h"
#include "support/TrapCatcher.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

const std::string kEnterprise = "1.3.6.1.4.1.32473";
const std::string kLog = kEnterprise + ".10.4";
const std::string kShutdown = kEnterprise + ".10.5";
const std::string kConsole = kEnterprise + ".11";
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};

// A manager at another local address (the loopback answers every 127/8
// address inside the sandbox).
std::vector<std::string> from(const std::string& address, const std::vector<std::string>& options = kWriter) {
    std::vector<std::string> result = options;
    result.push_back("--clientaddr=" + address);
    return result;
}

struct Scalar {
    const char* name;
    std::string oid;
    const char* syntax;  // as the tools print it
    bool writable;
};

const std::vector<Scalar> kLogScalars = {
    {"zwEngineDataLogMaxSize", kLog + ".1.1.0", "INTEGER", false},
    {"zwEngineDataLogInterval", kLog + ".1.2.0", "INTEGER", true},
    {"zwEngineDataLogDuration", kLog + ".1.3.0", "INTEGER", true},
    {"zwEngineDataLogTextFile", kLog + ".1.4.0", "INTEGER", true},
    {"zwEngineDataLogAppend", kLog + ".1.5.0", "INTEGER", true},
    {"zwEngineEventLogMaxSize", kLog + ".2.1.0", "INTEGER", true},
    {"zwEngineEventLogTextFile", kLog + ".2.2.0", "INTEGER", true},
    {"zwEngineEventLogAppend", kLog + ".2.3.0", "INTEGER", true},
    {"zwEngineEventLogEmailFreq", kLog + ".2.4.1.0", "INTEGER", true},
    {"zwEngineEventLogEmailTime", kLog + ".2.4.2.0", "INTEGER", true},
    {"zwEngineEventLogEmailContacts", kLog + ".2.4.3.0", "INTEGER", true},
    {"zwEngineEventLogEmailMaxSize", kLog + ".2.4.4.0", "INTEGER", true},
    {"zwEngineEventLogEmailFreqParam", kLog + ".2.4.5.0", "INTEGER", true},
};

const std::vector<Scalar> kShutdownScalars = {
    {"zwEngineSecsBeforeShutdown", kShutdown + ".1.0", "INTEGER", false},
};

const std::vector<Scalar> kConsoleScalars = {
    {"zwConDeviceIndex", kConsole + ".1.0", "INTEGER", true},
    {"zwConDataLogRetrieve", kConsole + ".2.1.1.0", "INTEGER", true},
    {"zwConDataLogClear", kConsole + ".2.1.2.0", "INTEGER", true},
    {"zwConDataLogFilterMask", kConsole + ".2.1.3.1.0", "INTEGER", true},
    {"zwConDataLogFilterMaxRecords", kConsole + ".2.1.3.2.0", "INTEGER", true},
    {"zwConDataLogFilterStartDate", kConsole + ".2.1.3.3.0", "STRING", true},
    {"zwConDataLogFilterEndDate", kConsole + ".2.1.3.4.0", "STRING", true},
    {"zwConDataLogFilterStartTime", kConsole + ".2.1.3.5.0", "STRING", true},
    {"zwConDataLogFilterEndTime", kConsole + ".2.1.3.6.0", "STRING", true},
    {"zwConEventLogRetrieve", kConsole + ".2.2.1.0", "INTEGER", true},
    {"zwConEventLogClear", kConsole + ".2.2.2.0", "INTEGER", true},
    {"zwConEventLogFilterMask", kConsole + ".2.2.3.1.0", "INTEGER", true},
    {"zwConEventLogFilterMaxRecords", kConsole + ".2.2.3.2.0", "INTEGER", true},
    {"zwConEventLogFilterStartDate", kConsole + ".2.2.3.3.0", "STRING", true},
    {"zwConEventLogFilterEndDate", kConsole + ".2.2.3.4.0", "STRING", true},
    {"zwConEventLogFilterCategory", kConsole + ".2.2.3.5.0", "INTEGER", true},
    {"zwConEventLogFilterGroup", kConsole + ".2.2.3.6.0", "INTEGER", true},
    {"zwConSettingsGauge1", kConsole + ".3.1.1.0", "INTEGER", true},
    {"zwConSettingsGauge2", kConsole + ".3.1.2.0", "INTEGER", true},
    {"zwConSettingsType", kConsole + ".3.2.1.0", "INTEGER", true},
    {"zwConSettingsTrapPort", kConsole + ".3.2.2.0", "INTEGER", true},
    {"zwConSettingsQueryPort", kConsole + ".3.2.3.0", "INTEGER", true},
    {"zwConSettingsCommunity", kConsole + ".3.2.4.0", "STRING", true},
    {"zwConTrapPort", kConsole + ".4.0", "INTEGER", true},
};

std::string syntaxOf(const VarBind& vb) { return vb.type.empty() && vb.value == "\"\"" ? "STRING" : vb.type; }

std::string valueOf(SandboxedDaemon& daemon, const std::string& oid,
                    const std::vector<std::string>& options = kReader) {
    const CommandResult result = daemon.snmpget(options, {"." + oid});
    const std::vector<VarBind> vbs = gwtest::parseVarBinds(result.out);
    return vbs.size() == 1 && vbs[0].oid == oid ? vbs[0].value : "(no answer) " + result.out + result.err;
}

CommandResult set(SandboxedDaemon& daemon, const std::string& oid, const std::string& type, const std::string& value,
                  const std::vector<std::string>& options = kWriter) {
    return daemon.snmpset(options, {"." + oid, type, value});
}

TEST(ConsoleGroups, WalksListEachGroupsObjectsInOrderWithTheirSyntax) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    struct Group {
        std::string root;
        const std::vector<Scalar>* scalars;
    };
    for (const Group& group : {Group{kLog, &kLogScalars}, Group{kShutdown, &kShutdownScalars},
                               Group{kConsole, &kConsoleScalars}}) {
        for (const std::vector<std::string>& options : {kReader, std::vector<std::string>{"-v1", "-c", "wicket"}}) {
            const CommandResult walk = daemon.snmpwalk(options, {"." + group.root});
            ASSERT_EQ(walk.status, 0) << group.root << "\n" << walk.err;
            const std::vector<VarBind> vbs = gwtest::parseVarBinds(walk.out);
            ASSERT_EQ(vbs.size(), group.scalars->size()) << group.root << "\n" << walk.out;
            for (size_t i = 0; i < vbs.size(); ++i) {
                const Scalar& scalar = (*group.scalars)[i];
                EXPECT_EQ(vbs[i].oid, scalar.oid) << scalar.name;
                EXPECT_EQ(syntaxOf(vbs[i]), scalar.syntax) << scalar.name;
            }
        }
    }
    // Access: read-only objects refuse a SET, writable ones one of another
    // syntax.
    for (const std::vector<Scalar>* scalars : {&kLogScalars, &kShutdownScalars, &kConsoleScalars}) {
        for (const Scalar& scalar : *scalars) {
            const bool text = std::string(scalar.syntax) == "STRING";
            const bool ownSyntax = !scalar.writable;
            const CommandResult result =
                set(daemon, scalar.oid, text == ownSyntax ? "s" : "i", text == ownSyntax ? "x" : "1");
            EXPECT_NE(result.status, 0) << scalar.name;
            EXPECT_NE(result.err.find(scalar.writable ? "wrongType" : "notWritable"), std::string::npos)
                << scalar.name << "\n" << result.err;
        }
    }
    EXPECT_EQ(valueOf(daemon, kShutdown + ".1.0"), "0") << "no shutdown is scheduled";
    EXPECT_EQ(set(daemon, kLog + ".2.1.0", "i", "5000").status, 0) << "zwEngineEventLogMaxSize accepts a SET";
}

TEST(ConsoleGroups, EachManagerKeepsItsOwnSettingsWithinTheirLimits) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const std::string maxRecords = kConsole + ".2.2.3.2.0";
    const std::string category = kConsole + ".2.2.3.5.0";
    const std::string startDate = kConsole + ".2.2.3.3.0";
    const std::string community = kConsole + ".3.2.4.0";
    const std::string settingsTrapPort = kConsole + ".3.2.2.0";
    const std::string trapPort = kConsole + ".4.0";
    const std::string dataStartDate = kConsole + ".2.1.3.3.0";
    const std::string c63(63, 'a');
    const std::string c64(64, 'b');
    struct Step {
        const char* name;
        std::string oid;
        const char* type;  // null: read only
        std::string value;
        std::string answer;
    };
    const std::vector<Step> steps = {
        {"max records default", maxRecords, nullptr, "", "50"},
        {"max records 500", maxRecords, "i", "500", "500"},
        {"max records 0 ignored", maxRecords, "i", "0", "500"},
        {"max records 1001 ignored", maxRecords, "i", "1001", "500"},
        {"category 16", category, "i", "16", "16"},
        {"category 3 is code 0", category, "i", "3", "1"},
        {"date", startDate, "s", "20240229", "\"20240229\""},
        {"1989 refused", startDate, "s", "19891231", "\"20240229\""},
        {"community default", community, nullptr, "", "\"harborkey\""},
        {"community of 63 bytes", community, "s", c63, "\"" + c63 + "\""},
        {"community of 64 bytes ignored", community, "s", c64, "\"" + c63 + "\""},
        {"trap port default", trapPort, nullptr, "", "3665"},
        {"zwConTrapPort seen through zwConSettingsTrapPort", trapPort, "i", "4100", "4100"},
        {"... and back", settingsTrapPort, nullptr, "", "4100"},
        {"zwConSettingsTrapPort seen through zwConTrapPort", settingsTrapPort, "i", "4200", "4200"},
        {"... and back", trapPort, nullptr, "", "4200"},
        {"data-log dates answer nothing", dataStartDate, "s", "20240101", "\"\""},
        {"no device to select", kConsole + ".1.0", "i", "7", "0"},
    };
    for (const Step& step : steps) {
        if (step.type != nullptr) {
            const CommandResult result = set(daemon, step.oid, step.type, step.value);
            EXPECT_EQ(result.status, 0) << step.name << ": every SET is answered with success\n" << result.err;
        }
        EXPECT_EQ(valueOf(daemon, step.oid), step.answer) << step.name;
    }
    // Another manager has a console of its own, with the defaults.
    const std::vector<std::string> other = from("127.0.0.2", kReader);
    EXPECT_EQ(valueOf(daemon, trapPort, other), "3665");
    EXPECT_EQ(valueOf(daemon, maxRecords, other), "50");
    EXPECT_EQ(valueOf(daemon, trapPort), "4200");

    // The settings are in the console file, and a restarted engine has them.
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    EXPECT_FALSE(daemon.sandboxFile("/var/zelvoware/gridwarden/data/gwcnsext.dat").empty());
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(valueOf(daemon, trapPort), "4200");
    EXPECT_EQ(valueOf(daemon, maxRecords), "500");
    EXPECT_EQ(valueOf(daemon, community), "\"" + c63 + "\"");
    EXPECT_EQ(valueOf(daemon, trapPort, other), "3665");
}

TEST(ConsoleGroups, EveryAccessToAConsoleObjectMakesTheManagerAConsole) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Each console object read (or written) by a manager of its own.
    for (size_t i = 0; i < kConsoleScalars.size(); ++i) {
        const Scalar& scalar = kConsoleScalars[i];
        const std::string address = "127.0.0." + std::to_string(10 + i);
        if (i % 2 == 0) {
            EXPECT_EQ(daemon.snmpget(from(address, kReader), {"." + scalar.oid}).status, 0) << scalar.name;
        } else {
            const bool text = std::string(scalar.syntax) == "STRING";
            EXPECT_EQ(set(daemon, scalar.oid, text ? "s" : "i", text ? "x" : "1", from(address)).status, 0)
                << scalar.name;
        }
        EXPECT_TRUE(daemon.waitForLog("Console Activated at " + address, 30000)) << scalar.name;
    }
    // A walk of the group from a new manager, too.
    EXPECT_EQ(daemon.snmpwalk(from("127.0.0.60", kReader), {"." + kConsole}).status, 0);
    EXPECT_TRUE(daemon.waitForLog("Console Activated at 127.0.0.60", 30000));
    // The other groups' objects are no console objects.
    EXPECT_EQ(daemon.snmpwalk(from("127.0.0.61", kReader), {"." + kLog}).status, 0);
    EXPECT_EQ(daemon.snmpget(from("127.0.0.61", kReader), {"." + kShutdown + ".1.0"}).status, 0);
    EXPECT_EQ(daemon.log().find("Console Activated at 127.0.0.61"), std::string::npos);
}

// A SET of an engine setting that the engine announces (notification 1001
// with the object and the SET's value) reaches the console at its trap
// port, as an SNMPv1 trap by default and as SNMPv2c when the engine was
// started for version 2.
TEST(ConsoleGroups, AnAnnouncedSetReachesTheConsoleAsItsReceiverSeesIt) {
    struct Version {
        const char* name;
        std::vector<std::string> arguments;
    };
    for (const Version& version : {Version{"SNMPv1", {"--community=gwtraps"}},
                                   Version{"SNMPv2c", {"--community=gwtraps", "--snmpversion=2"}}}) {
        SCOPED_TRACE(version.name);
        gwtest::DaemonOptions options;
        options.arguments = version.arguments;
        SandboxedDaemon daemon(options);
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        // SNMPv2c notifications printed with their community, as SNMPv1
        // traps are by default.
        gwtest::TrapCatcher traps(daemon.namespacePid(), 3700, "format2 %B [%b]: %P\\n%v\\n\n");
        ASSERT_TRUE(traps.start()) << traps.output();
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();

        // The manager becomes a console by setting its own trap port and
        // community (the trap carries the engine's community, not this one).
        const std::vector<std::string> manager = from("127.0.0.2");
        ASSERT_EQ(set(daemon, kConsole + ".4.0", "i", "3700", manager).status, 0);
        ASSERT_EQ(set(daemon, kConsole + ".3.2.4.0", "s", "consolecomm", manager).status, 0);
        // A manager that is no console gets nothing.
        ASSERT_EQ(set(daemon, kLog + ".2.1.0", "i", "5000", from("127.0.0.3")).status, 0);
        ASSERT_TRUE(traps.waitFor(kLog + ".2.1.0", 30000)) << traps.output() << daemon.log();
        const std::string heard = traps.output();
        EXPECT_EQ(traps.count(kLog + ".2.1.0"), 1) << heard;
        EXPECT_NE(heard.find("community gwtraps"), std::string::npos) << heard;
        EXPECT_EQ(heard.find("consolecomm"), std::string::npos) << heard;
        EXPECT_NE(heard.find("->[127.0.0.2]:3700"), std::string::npos) << heard;
        // The changed object with the SET's value, then the MAC address last.
        const std::string object = "." + kLog + ".2.1.0 = INTEGER: 5000";
        const std::string mac = "." + kEnterprise + ".10.1.2.6.0 = STRING: ";
        ASSERT_NE(heard.find(object), std::string::npos) << heard;
        ASSERT_NE(heard.find(mac), std::string::npos) << heard;
        EXPECT_LT(heard.find(object), heard.find(mac)) << heard;
        EXPECT_EQ(heard.find("\t", heard.find(mac)), std::string::npos) << "the MAC address is last\n" << heard;
        if (version.arguments.size() == 1) {
            EXPECT_NE(heard.find("TRAP, SNMP v1, community gwtraps"), std::string::npos) << heard;
            EXPECT_NE(heard.find("\t." + kEnterprise + ".15 Enterprise Specific Trap (1001) Uptime"),
                      std::string::npos)
                << heard;
            // The engine's address is the agent address (the sandbox has
            // only the loopback).
            EXPECT_NE(heard.find(" [127.0.0.1] (via UDP: [127.0.0.1]:"), std::string::npos) << heard;
        } else {
            EXPECT_NE(heard.find("TRAP2, SNMP v2c, community gwtraps"), std::string::npos) << heard;
            EXPECT_NE(heard.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: ." + kEnterprise + ".15.0.1001"), std::string::npos)
                << heard;
        }
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// Notifications to one console are paced: raised together (five settings
// in one SET, each announced), their traps arrive at least 50 ms apart, as
// the kernel of the receiving side timed them.
TEST(ConsoleGroups, TrapsToOneConsoleArriveAtLeast50MillisecondsApart) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    const int kTrapPort = 3667;
    gwtest::TrapArrivals arrivals(daemon.namespacePid(), kTrapPort);
    ASSERT_TRUE(arrivals.start());
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();

    // The manager at 127.0.0.5 becomes a console with its own trap port.
    const std::vector<std::string> console = from("127.0.0.5");
    const CommandResult port = daemon.snmpset(console, {"." + kConsole + ".4.0", "i", std::to_string(kTrapPort)});
    ASSERT_EQ(port.status, 0) << port.err;
    // zwEngineSMTPServer, -From, -Login, -Passwd and zwEngineModemPort.
    const std::vector<std::string> settings = {".6.1.0", ".6.2.0", ".6.5.0", ".6.6.0", ".7.1.0"};
    std::vector<std::string> args;
    for (size_t i = 0; i < settings.size(); ++i) {
        args.insert(args.end(), {"." + kEnterprise + ".10.1" + settings[i], "s", "paced-" + std::to_string(i + 1)});
    }
    const CommandResult set = daemon.snmpset(console, args);
    ASSERT_EQ(set.status, 0) << set.err;

    ASSERT_TRUE(arrivals.waitFor("paced-", settings.size(), 30000)) << arrivals.arrivalsOf("paced-").size();
    const std::vector<std::chrono::nanoseconds> times = arrivals.arrivalsOf("paced-");
    ASSERT_EQ(times.size(), settings.size());
    for (size_t i = 1; i < times.size(); ++i) {
        // A lower bound only, with a little room for the clocks' grain.
        const double gap = std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count();
        EXPECT_GE(gap, 45.0) << "between traps " << i << " and " << i + 1;
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Hundreds of consoles do not hold up the agent: a SET that the engine
// announces is answered at once, and so is a GET sent while the traps still
// go out. The traps leave from the consoles' notification thread, one per
// console in the order the consoles were made, 50 ms apart.
TEST(ConsoleGroups, ManyConsolesDoNotHoldUpRequests) {
    const int kConsoles = 300;
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::TrapCatcher traps(daemon.namespacePid(), 3665, "format2 %b: %P\\n%v\\n\n");
    ASSERT_TRUE(traps.start()) << traps.output();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();

    // Each address becomes a console by reading zwEngineOnline.
    const std::string engineOnline = "." + kEnterprise + ".10.1.1.0";
    std::string script;
    for (int i = 0; i < kConsoles; ++i) {
        const std::string address = "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
        script += "snmpget -v2c -c wicket -t 10 -r 1 -On --clientaddr=" + address + " " + daemon.agentAddress() +
                  " " + engineOnline + " >/dev/null && echo made &\n";
    }
    script += "wait\n";
    const CommandResult made = daemon.sh(script, 120000);
    ASSERT_EQ(std::count(made.out.begin(), made.out.end(), '\n'), kConsoles) << made.out << made.err;

    // zwEngineEnableBroadcast: a setting the engine announces.
    const std::string announced = "." + kEnterprise + ".10.1.2.7.5.0";
    using Clock = std::chrono::steady_clock;
    const auto millisecondsSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    const Clock::time_point setAt = Clock::now();
    const CommandResult setResult = daemon.snmpset(kWriter, {announced, "i", "1"});
    const long setMs = millisecondsSince(setAt);
    ASSERT_EQ(setResult.status, 0) << setResult.err;
    const Clock::time_point getAt = Clock::now();
    const CommandResult get = daemon.snmpget(kReader, {engineOnline});
    const long getMs = millisecondsSince(getAt);
    const int heardByThen = traps.count(announced + " = INTEGER: 1");
    EXPECT_EQ(get.status, 0) << get.err;
    // Before the change every console cost the request loop 50 ms (15 s
    // here); the bounds leave ample room for a loaded machine.
    EXPECT_LT(setMs, 5000);
    EXPECT_LT(getMs, 5000);
    EXPECT_LT(heardByThen, kConsoles) << "the GET was answered while the traps still went out";

    // Every console gets its trap, in the order the consoles were made.
    ASSERT_TRUE(traps.waitFor(announced + " = INTEGER: 1", 120000, kConsoles)) << traps.count(announced);
    const long sendingMs = millisecondsSince(setAt);
    EXPECT_GE(sendingMs, (kConsoles - 1) * 50L - 500) << "50 ms between consoles";
    std::vector<std::string> receivers;
    const std::string heard = traps.output();
    // The cold start goes to 127.0.0.1, which also became a console only
    // after the SET, by the GET.
    for (size_t at = heard.find("->["); at != std::string::npos; at = heard.find("->[", at + 3)) {
        const std::string receiver = heard.substr(at + 3, heard.find(']', at) - at - 3);
        if (receiver != "127.0.0.1") receivers.push_back(receiver);
    }
    std::vector<std::string> consoles;
    const std::string log = daemon.log();
    const std::string activated = "Console Activated at ";
    for (size_t at = log.find(activated); at != std::string::npos; at = log.find(activated, at + 1)) {
        const size_t start = at + activated.size();
        const std::string console = log.substr(start, log.find_first_of("\r\n", start) - start);
        if (console != "127.0.0.1") consoles.push_back(console);
    }
    ASSERT_EQ(consoles.size(), static_cast<size_t>(kConsoles));
    EXPECT_EQ(receivers, consoles);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
