// Our MIB layer served through Net-SNMP: GET, GETNEXT, GETBULK and the SET
// phases with their errors, for v1 and v2c managers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_inprocess/AgentFixture.h"

namespace {

using agenttest::tool;

// status is only ever 0 or 2, because the check maps every non-zero exit of a tool to 2.
struct Case {
    const char* name;
    std::string tool;
    std::vector<std::string> options;
    std::vector<std::string> args;
    int status;
    std::string expect;  // expected in standard output or error
};

TEST(MibLayer, RequestsAndErrorsThroughNetSnmp) {
    const std::string base = ".1.3.6.1.4.1.32473.999";
    const std::vector<std::string> v2 = {"-v2c", "-c", "harborkey"};
    const std::vector<std::string> v1 = {"-v1", "-c", "harborkey"};
    // The cases run in order and depend on one another: "read back" expects the 9 set just before,
    // and "value kept after undo" expects that same 9 to survive the failed two-varbind SET.
    const std::vector<Case> cases = {
        {"get gauge", "snmpget", v2, {base + ".1.0"}, 0, base + ".1.0 = Gauge32: 42"},
        {"get text", "snmpget", v2, {base + ".2.0"}, 0, base + ".2.0 = STRING: \"read only\""},
        {"get absent instance", "snmpget", v2, {base + ".2.1"}, 0, "No Such Instance"},
        {"get absent object", "snmpget", v2, {base + ".9.0"}, 0, "No Such Instance"},
        {"v1 get absent", "snmpget", v1, {base + ".9.0"}, 2, "noSuchName"},
        {"next from the group", "snmpgetnext", v2, {base}, 0, base + ".1.0 = Gauge32: 42"},
        {"next between leaves", "snmpgetnext", v2, {base + ".1.0"}, 0, base + ".2.0 = STRING"},
        {"next inside a leaf", "snmpgetnext", v2, {base + ".2"}, 0, base + ".2.0 = STRING"},
        {"next past the plain leaves", "snmpgetnext", v2, {base + ".3.0"}, 0, base + ".10.0 = INTEGER"},
        {"next past the group", "snmpgetnext", v2, {base + ".99"}, 0, ".1.3.6.1.6.3.1.1.6.1.0 = INTEGER"},
        {"bulk in order", "snmpbulkget", v2, {"-Cr3", base}, 0,
         base + ".1.0 = Gauge32: 42\n" + base + ".2.0 = STRING: \"read only\"\n" + base + ".3.0 = INTEGER: 7"},
        {"set read-write", "snmpset", v2, {base + ".3.0", "i", "9"}, 0, base + ".3.0 = INTEGER: 9"},
        {"read back", "snmpget", v2, {base + ".3.0"}, 0, base + ".3.0 = INTEGER: 9"},
        {"set read-only", "snmpset", v2, {base + ".2.0", "s", "x"}, 2, "notWritable"},
        {"v1 set read-only", "snmpset", v1, {base + ".2.0", "s", "x"}, 2, "noSuchName"},
        {"set wrong type", "snmpset", v2, {base + ".3.0", "s", "x"}, 2, "wrongType"},
        {"v1 set wrong type", "snmpset", v1, {base + ".3.0", "s", "x"}, 2, "badValue"},
        {"set absent instance", "snmpset", v2, {base + ".3.1", "i", "1"}, 2, "noCreation"},
        {"set absent object", "snmpset", v2, {base + ".9.0", "i", "1"}, 2, "noCreation"},
        // One bad varbind undoes the good one.
        {"set two, one bad", "snmpset", v2, {base + ".3.0", "i", "11", base + ".2.0", "s", "x"}, 2, "notWritable"},
        {"value kept after undo", "snmpget", v2, {base + ".3.0"}, 0, base + ".3.0 = INTEGER: 9"},
    };
    // One tool run per case. The expected text may appear in either stream, so standard output and
    // standard error are searched together.
    for (const Case& c : cases) {
        const gwtest::Finished result = tool(c.tool, c.options, c.args);
        EXPECT_EQ(result.exitStatus == 0 ? 0 : 2, c.status) << c.name << "\n" << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.expect), std::string::npos)
            << c.name << "\n" << result.out << result.err;
    }
}

// A walk from the enterprise root must pass through the test group with its leaves in ascending
// order. Only the first is asserted, since npos would also make later comparisons meaningless.
TEST(MibLayer, WalkCrossesIntoTheStandardGroupsInOrder) {
    const gwtest::Finished result =
        tool("snmpwalk", {"-v2c", "-c", "wicket"}, {".1.3.6.1.4.1.32473"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const size_t first = result.out.find(".1.3.6.1.4.1.32473.999.1.0");
    const size_t second = result.out.find(".1.3.6.1.4.1.32473.999.2.0");
    const size_t third = result.out.find(".1.3.6.1.4.1.32473.999.3.0");
    ASSERT_NE(first, std::string::npos) << result.out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST(MibLayer, LeavesSeeTheManagerAddress) {
    // Answering this leaf records the requesting manager's address, which lastManagerAddress then
    // returns.
    const gwtest::Finished result = tool("snmpget", {"-v2c", "-c", "wicket"}, {".1.3.6.1.4.1.32473.999.3.0"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // 127.0.0.1 with the first octet in the lowest byte.
    EXPECT_EQ(agenttest::lastManagerAddress(), 0x0100007Fu);
}

}  // namespace
