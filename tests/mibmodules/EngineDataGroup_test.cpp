// The engine data group (1.3.6.1.4.1.32473.10.1) end to end with Net-SNMP's
// tools: which objects it serves, in which order and syntax, which of them
// accept SETs, and the values the engine already answers.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

const std::string kGroup = "1.3.6.1.4.1.32473.10.1";
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::vector<std::string> kWriterV1 = {"-v1", "-c", "harborkey"};

// The syntax as the tools print it: INTEGER, STRING or IpAddress.
struct Scalar {
    const char* suffix;  // below the group, with the trailing .0
    const char* syntax;
    bool writable;
};

// Every scalar of the group, in OID order.
const std::vector<Scalar> kScalars = {
    {"1.0", "INTEGER", false},         // zwEngineOnline
    {"2.1.0", "IpAddress", false},     // zwEngineIPAddr
    {"2.2.0", "INTEGER", false},       // zwEngineType
    {"2.3.0", "STRING", false},        // zwEngineSoftwareVersion
    {"2.4.0", "INTEGER", true},        // zwEngineReadConfig
    {"2.5.0", "INTEGER", true},        // zwEngineShutdownReq
    {"2.6.0", "STRING", false},        // zwEngineMACAddr
    {"2.7.1.0", "INTEGER", true},      // zwEngineEnableBroadcastLoc
    {"2.7.2.0", "INTEGER", true},      // zwEngineEnableBroadcastNet
    {"2.7.3.0", "INTEGER", true},      // zwEngineEnableBroadcastIPLoc
    {"2.7.4.0", "STRING", true},       // zwEngineBroadcastIPAddr
    {"2.7.5.0", "INTEGER", true},      // zwEngineEnableBroadcast
    {"2.8.0", "INTEGER", true},        // zwEngineEnableShutdownTimer
    {"2.9.0", "INTEGER", false},       // zwEngineEvtSupportedMask
    {"2.10.0", "STRING", false},       // zwEngineDriverVersion
    {"2.11.0", "INTEGER", true},       // zwEngineWriteExtValues
    {"2.12.0", "INTEGER", true},       // zwEngineAutoUpdateTrapMinutes
    {"2.14.0", "INTEGER", true},       // zwEngineWriteConfig
    {"2.15.0", "STRING", true},        // zwEngineLocalCommunity
    {"2.17.0", "INTEGER", false},      // zwEngineCriticalStates
    {"2.18.1.0", "INTEGER", false},    // zwEngineAttributesSupported
    {"2.18.2.0", "INTEGER", false},    // zwEngineAttributesHttpPort
    {"2.18.3.0", "INTEGER", false},    // zwEngineAttributesHttpsPort
    {"2.18.4.0", "INTEGER", false},    // zwEngineAttributesTelnetPort
    {"2.18.5.0", "INTEGER", false},    // zwEngineAttributesFtpPort
    {"2.19.0", "IpAddress", true},     // zwEngineLastLocalIpAddress
    {"3.1.0", "INTEGER", true},        // zwEnginePowerSchemeType
    {"3.2.1.0", "INTEGER", true},      // zwEngineHomeShutdownType
    {"4.1.0", "INTEGER", false},       // zwEngineCanHibernate
    {"4.2.0", "INTEGER", true},        // zwEngineHibernateEnable
    {"5.1.0", "INTEGER", true},        // zwEngineAutoDiscoverEnable
    {"5.2.0", "INTEGER", true},        // zwEngineForceAutoDiscover
    {"5.3.1.0", "INTEGER", true},      // zwEngineAddDeviceProtocol
    {"5.3.2.0", "STRING", true},       // zwEngineAddDevicePort
    {"5.3.3.0", "INTEGER", true},      // zwEngineAddDeviceForce
    {"5.4.0", "INTEGER", true},        // zwEngineAutoDiscoverAtStartup
    {"6.1.0", "STRING", true},         // zwEngineSMTPServer
    {"6.2.0", "STRING", true},         // zwEngineSMTPFrom
    {"6.3.0", "INTEGER", true},        // zwEngineSMTPPort
    {"6.4.0", "INTEGER", true},        // zwEngineSMTPAuth
    {"6.5.0", "STRING", true},         // zwEngineSMTPLogin
    {"6.6.0", "STRING", true},         // zwEngineSMTPPasswd
    {"7.1.0", "STRING", true},         // zwEngineModemPort
    {"9.1.0", "INTEGER", false},       // zwNumProtocols (protocol table .9.2 has no rows)
    {"10.1.0", "INTEGER", false},      // zwNumPorts (port table .10.2 has no rows)
    {"11.1.0", "STRING", true},        // zwEngineIpAutoDiscoverNetworkIp
    {"11.2.0", "INTEGER", true},       // zwEngineIpAutoDiscoverNumCommunities
    {"11.3.0", "STRING", true},        // zwEngineIpAutoDiscoverCommStr
    {"11.4.0", "INTEGER", true},       // zwEngineForceIpAutoDiscover
    {"11.5.0", "INTEGER", true},       // zwEngineCancelIpAutoDiscover
    {"12.1.0", "STRING", true},        // zwEngineMassConfigRefContact
    {"12.2.0", "INTEGER", true},       // zwEngineMassConfigNumRemContacts
    {"12.3.0", "STRING", true},        // zwEngineMassConfigRemContacts
    {"12.4.0", "STRING", true},        // zwEngineMassConfigQueueData
    {"12.5.0", "INTEGER", true},       // zwEngineMassConfigProcessData
    {"12.6.0", "INTEGER", true},       // zwEngineMassConfigForce
    {"12.7.0", "INTEGER", true},       // zwEngineMassConfigCancel
    {"12.8.0", "INTEGER", true},       // zwEngineMassConfigTrap
    {"12.9.0", "INTEGER", true},       // zwEngineMassConfigRequest
    {"12.10.0", "INTEGER", true},      // zwEngineMassConfigProcessMultiData
    {"13.1.0", "INTEGER", false},      // zwEngineMaxRemoteNodes
    {"13.2.0", "INTEGER", true},       // zwEngineRemoteTrapPort
    {"13.3.0", "INTEGER", true},       // zwEngineRemoteLoopbackDelay
    {"13.4.0", "INTEGER", true},       // zwEngineRemoteThreadCount
    {"13.5.0", "STRING", true},        // zwEngineRemoteMacAddress
    {"13.6.1.1.0", "INTEGER", true},   // zwRemoteAlarmConfigSnmpCategory
    {"13.6.1.2.0", "INTEGER", true},   // zwRemoteAlarmConfigSnmpContacts
    {"13.6.2.1.0", "INTEGER", true},   // zwRemoteAlarmConfigEmailCategory
    {"13.6.2.2.0", "INTEGER", true},   // zwRemoteAlarmConfigEmailContacts
    {"13.7.0", "INTEGER", true},       // zwEngineRemoteAllowReconfiguration
    {"13.8.0", "INTEGER", true},       // zwEngineRemoteResetHeartbeat
    {"13.9.0", "STRING", true},        // zwEngineRemoteTrapIpAndPort
};

std::string oidOf(const Scalar& scalar) { return kGroup + "." + scalar.suffix; }

// The tools print an empty OCTET STRING as "" without its type.
std::string syntaxOf(const VarBind& vb) {
    if (vb.type.empty() && vb.value == "\"\"") {
        return "STRING";
    }
    return vb.type;
}

// A value of the scalar's own syntax (`matching`) or of another one, as
// snmpset's type letter and value.
std::vector<std::string> setValue(const Scalar& scalar, bool matching) {
    const std::string syntax = scalar.syntax;
    if ((syntax == "STRING") == matching) {
        return {"s", "gw"};
    }
    return syntax == "IpAddress" && matching ? std::vector<std::string>{"a", "10.0.0.5"}
                                             : std::vector<std::string>{"i", "1"};
}

std::string valueOf(SandboxedDaemon& daemon, const std::string& oid) {
    const CommandResult result = daemon.snmpget(kReader, {"." + oid});
    const std::vector<VarBind> vbs = gwtest::parseVarBinds(result.out);
    return vbs.size() == 1 && vbs[0].oid == oid ? vbs[0].value : "(no answer) " + result.out + result.err;
}

TEST(EngineDataGroup, WalksListEveryScalarInOrderWithItsSyntax) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    struct Walk {
        const char* name;
        CommandResult result;
    };
    const std::vector<Walk> walks = {
        {"v2c walk", daemon.snmpwalk(kReader, {"." + kGroup})},
        {"v2c bulk walk", daemon.snmpbulkwalk(kReader, {"." + kGroup})},
        {"v1 walk", daemon.snmpwalk({"-v1", "-c", "wicket"}, {"." + kGroup})},
    };
    for (const Walk& walk : walks) {
        ASSERT_EQ(walk.result.status, 0) << walk.name << "\n" << walk.result.err;
        const std::vector<VarBind> vbs = gwtest::parseVarBinds(walk.result.out);
        ASSERT_EQ(vbs.size(), kScalars.size()) << walk.name << "\n" << walk.result.out;
        for (size_t i = 0; i < kScalars.size(); ++i) {
            EXPECT_EQ(vbs[i].oid, oidOf(kScalars[i])) << walk.name << " #" << i;
            EXPECT_EQ(syntaxOf(vbs[i]), kScalars[i].syntax) << walk.name << " " << vbs[i].oid;
        }
    }

    // Past the empty protocol and port tables, and out of the group after
    // its last object.
    const CommandResult next =
        daemon.snmpgetnext(kReader, {"." + kGroup + ".9.1.0", "." + kGroup + ".10.1.0", "." + kGroup + ".13.9.0"});
    const std::vector<VarBind> vbs = gwtest::parseVarBinds(next.out);
    ASSERT_EQ(vbs.size(), 3u) << next.out << next.err;
    EXPECT_EQ(vbs[0].oid, kGroup + ".10.1.0");
    EXPECT_EQ(vbs[1].oid, kGroup + ".11.1.0");
    EXPECT_NE(vbs[2].oid.compare(0, kGroup.size() + 1, kGroup + "."), 0) << vbs[2].oid;
}

TEST(EngineDataGroup, SetsFollowEachObjectsAccessAndSyntax) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // A read-only object refuses even a value of its own syntax; a writable
    // one refuses a value of another syntax. Neither reaches the engine.
    for (const Scalar& scalar : kScalars) {
        std::vector<std::string> args = {"." + oidOf(scalar)};
        const std::vector<std::string> value = setValue(scalar, !scalar.writable);
        args.insert(args.end(), value.begin(), value.end());
        const CommandResult result = daemon.snmpset(kWriter, args);
        EXPECT_NE(result.status, 0) << scalar.suffix << "\n" << result.out;
        const std::string expect = scalar.writable ? "wrongType" : "notWritable";
        EXPECT_NE(result.err.find(expect), std::string::npos) << scalar.suffix << " expected " << expect << "\n"
                                                              << result.out << result.err;
    }

    struct SetCase {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> args;
        bool succeeds;
        std::string expect;  // in the output on success, in the error otherwise
    };
    const std::string maxRemoteNodes = "." + kGroup + ".13.1.0";
    const std::string trapMinutes = "." + kGroup + ".2.12.0";
    const std::string smtpServer = "." + kGroup + ".6.1.0";
    const std::string lastLocalIp = "." + kGroup + ".2.19.0";
    const std::vector<SetCase> cases = {
        {"v1 read-only", kWriterV1, {maxRemoteNodes, "i", "2"}, false, "noSuchName"},
        {"v1 wrong type", kWriterV1, {trapMinutes, "s", "x"}, false, "badValue"},
        {"read-only community", kReader, {trapMinutes, "i", "5"}, false, "noAccess"},
        {"integer", kWriter, {trapMinutes, "i", "5"}, true, trapMinutes + " = INTEGER: 5"},
        {"v1 integer", kWriterV1, {trapMinutes, "i", "6"}, true, trapMinutes + " = INTEGER: 6"},
        {"string", kWriter, {smtpServer, "s", "mail.example"}, true, smtpServer + " = STRING: \"mail.example\""},
        {"empty string", kWriter, {smtpServer, "s", ""}, true, smtpServer + " = \"\""},
        {"address", kWriter, {lastLocalIp, "a", "10.0.0.5"}, true, lastLocalIp + " = IpAddress: 10.0.0.5"},
        // The protocol and port tables are registered with read-only
        // columns and hold no rows: nothing can be written or created.
        {"protocol code", kWriter, {"." + kGroup + ".9.2.1.2.1", "i", "5"}, false, "notWritable"},
        {"protocol name", kWriter, {"." + kGroup + ".9.2.1.3.1", "s", "x"}, false, "notWritable"},
        {"port name", kWriter, {"." + kGroup + ".10.2.1.2.1", "s", "x"}, false, "notWritable"},
    };
    for (const SetCase& c : cases) {
        const CommandResult result = daemon.snmpset(c.options, c.args);
        EXPECT_EQ(result.status == 0, c.succeeds) << c.name << "\n" << result.out << result.err;
        EXPECT_NE((c.succeeds ? result.out : result.err).find(c.expect), std::string::npos)
            << c.name << "\n" << result.out << result.err;
    }
    EXPECT_TRUE(daemon.running());
}

TEST(EngineDataGroup, AnswersTheEnginesValues) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(valueOf(daemon, kGroup + ".2.3.0"), "\"12.04.0053\"");     // zwEngineSoftwareVersion
    EXPECT_EQ(valueOf(daemon, kGroup + ".2.10.0"), "\"00.00.0000.00\"");  // zwEngineDriverVersion
    // zwEngineMACAddr: six two-digit hexadecimal bytes, before start-up
    // completes joined by dots, afterwards by colons.
    const std::string mac = valueOf(daemon, kGroup + ".2.6.0");
    EXPECT_TRUE(std::regex_match(mac, std::regex("\"[0-9a-fA-F]{2}([:.][0-9a-fA-F]{2}){5}\""))) << mac;
    // zwEngineCanHibernate is a truth value.
    const std::string hibernate = valueOf(daemon, kGroup + ".4.1.0");
    EXPECT_TRUE(hibernate == "1" || hibernate == "2") << hibernate;
    // Commands read 0.
    EXPECT_EQ(valueOf(daemon, kGroup + ".2.4.0"), "0");   // zwEngineReadConfig
    EXPECT_EQ(valueOf(daemon, kGroup + ".2.14.0"), "0");  // zwEngineWriteConfig
    EXPECT_EQ(valueOf(daemon, kGroup + ".5.2.0"), "0");   // zwEngineForceAutoDiscover
    // The leaves hold no value of their own: after a SET that the engine
    // ignores, its value is read again.
    const CommandResult set = daemon.snmpset(kWriter, {"." + kGroup + ".5.2.0", "i", "7"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(valueOf(daemon, kGroup + ".5.2.0"), "0");
}

}  // namespace
