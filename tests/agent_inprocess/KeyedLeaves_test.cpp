// The keyed leaves answered by the engine server through its keyed get and
// set, end to end with Net-SNMP's tools.
#include "mib/KeyedLeaves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_inprocess/AgentFixture.h"
#include "mib/MibGroup.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/Server.h"
#include "support/Process.h"

namespace {

struct Case {
    const char* name;
    std::string tool;
    std::vector<std::string> args;
    bool succeeds;
    std::string expect;
};

TEST(KeyedLeaves, AnswerFromTheEngineAndHandSetsToIt) {
    const std::string base = ".1.3.6.1.4.1.32473.999.";
    const std::vector<Case> cases = {
        {"integer from the constants group", "snmpget", {base + "10.0"}, true, base + "10.0 = INTEGER: 5"},
        {"key 0 always reads 0", "snmpget", {base + "11.0"}, true, base + "11.0 = INTEGER: 0"},
        {"engine version text", "snmpget", {base + "12.0"}, true, base + "12.0 = STRING: \"12.04.0053\""},
        {"MAC text before start-up", "snmpget", {base + "13.0"}, true, "STRING: \"00.00.00.00.00.00\""},
        {"gauge of another key reads 0", "snmpget", {base + "14.0"}, true, base + "14.0 = Gauge32: 0"},
        {"alarm count without alarms", "snmpget", {base + "15.0"}, true, base + "15.0 = Gauge32: 0"},
        {"address, first octet lowest", "snmpget", {base + "16.0"}, true, base + "16.0 = IpAddress: 255.0.0.0"},
        {"empty group text", "snmpget", {base + "18.0"}, true, base + "18.0 = \"\""},
        {"integer SET reported as success", "snmpset", {base + "10.0", "i", "77"}, true, "INTEGER: 77"},
        {"the engine still answers its value", "snmpget", {base + "10.0"}, true, "INTEGER: 5"},
        {"string SET of zero octets", "snmpset", {base + "12.0", "s", ""}, true, base + "12.0 = \"\""},
        {"address SET", "snmpset", {base + "16.0", "a", "10.0.0.5"}, true, "IpAddress: 10.0.0.5"},
        {"read-only refuses a SET", "snmpset", {base + "13.0", "s", "x"}, false, "notWritable"},
        {"wrong type never reaches the engine", "snmpset", {base + "10.0", "s", "x"}, false, "wrongType"},
    };
    for (const Case& c : cases) {
        const gwtest::Finished result = agenttest::tool(c.tool, {"-v2c", "-c", "harborkey"}, c.args);
        EXPECT_EQ(result.exitStatus == 0, c.succeeds) << c.name << "\n" << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.expect), std::string::npos)
            << c.name << "\n" << result.out << result.err;
    }
}

// A SET of key 67 rewrites the engine configuration file at the request's
// commit, on the agent's thread, and answers what came of it: noError once
// the file is in place, commitFailed when it cannot be replaced. Nothing is
// left to the system queue.
TEST(KeyedLeaves, SetOfKey67RewritesTheConfigurationAndAnswersItsResult) {
    const std::string oid = ".1.3.6.1.4.1.32473.999.17.0";
    const std::string dir = gwtest::makeTempDir();
    const std::string saved = g_szCfgFile;
    const size_t queued = g_pServer->GetSystemQueue().GetCount();

    const std::string file = dir + "/gwconfig.ini";
    setPath(g_szCfgFile, file.c_str());
    const gwtest::Finished written = agenttest::tool("snmpset", {"-v2c", "-c", "harborkey"}, {oid, "i", "1"});
    EXPECT_EQ(written.exitStatus, 0) << written.err;
    EXPECT_NE(gwtest::readFile(file).find("[GW_Engine]\n"), std::string::npos) << "written before the answer";

    // A directory in its place cannot be replaced.
    const std::string blocked = dir + "/blocked";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    setPath(g_szCfgFile, blocked.c_str());
    const gwtest::Finished refused = agenttest::tool("snmpset", {"-v2c", "-c", "harborkey"}, {oid, "i", "1"});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.err.find("commitFailed"), std::string::npos) << refused.out << refused.err;
    struct stat status {};
    EXPECT_EQ(::stat(blocked.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));

    setPath(g_szCfgFile, saved.c_str());
    EXPECT_EQ(g_pServer->GetSystemQueue().GetCount(), queued);
    std::filesystem::remove_all(dir);
}

// Values the engine refuses as such are refused in the prepare phase, with
// the error that says why, before any varbind of the request is applied;
// SNMPv1 managers see badValue. The engine here has no record loaded, so a
// community it accepts changes nothing.
TEST(KeyedLeaves, ValuesTheEngineRefusesAreRefusedBeforeAnyIsApplied) {
    const std::string base = ".1.3.6.1.4.1.32473.996.";
    static const bool registered = [] {
        MibGroup* group = new MibGroup("1.3.6.1.4.1.32473.996", "keyedRefusalGroup");
        // The file version name: a text the engine keeps without a record
        // loaded.
        group->add(new zelvoware_keyed_stroid("1.3.6.1.4.1.32473.996.1.0", READWRITE, 82));
        group->add(new zelvoware_keyed_stroid("1.3.6.1.4.1.32473.996.2.0", READWRITE, 17));  // the community
        return agenttest::registerGroup(group) == 0;
    }();
    ASSERT_TRUE(registered);
    const std::vector<Case> cases = {
        {"127 bytes", "snmpset", {base + "2.0", "s", std::string(127, 'c')}, true, "STRING"},
        {"128 bytes", "snmpset", {base + "2.0", "s", std::string(128, 'c')}, false, "wrongLength"},
        {"a NUL byte first", "snmpset", {base + "2.0", "x", "00616263"}, false, "wrongValue"},
        {"a NUL byte inside", "snmpset", {base + "2.0", "x", "61006263"}, false, "wrongValue"},
        {"a good varbind first", "snmpset", {base + "1.0", "s", "first", base + "2.0", "x", "00"}, false,
         "wrongValue"},
        {"the good varbind was never applied", "snmpget", {base + "1.0"}, true, base + "1.0 = \"\""},
        {"alone it is", "snmpset", {base + "1.0", "s", "alone"}, true, "STRING: \"alone\""},
        {"as the engine says", "snmpget", {base + "1.0"}, true, base + "1.0 = STRING: \"alone\""},
    };
    for (const Case& c : cases) {
        const gwtest::Finished result = agenttest::tool(c.tool, {"-v2c", "-c", "harborkey"}, c.args);
        EXPECT_EQ(result.exitStatus == 0, c.succeeds) << c.name << "\n" << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.expect), std::string::npos)
            << c.name << "\n" << result.out << result.err;
    }
    const gwtest::Finished v1 = agenttest::tool("snmpset", {"-v1", "-c", "harborkey"}, {base + "2.0", "x", "00"});
    EXPECT_NE(v1.exitStatus, 0);
    EXPECT_NE((v1.out + v1.err).find("badValue"), std::string::npos) << v1.out << v1.err;
}

}  // namespace
