// The contact, syslog-target and group tables of the private MIB end to
// end: each group answers its count object, its table is registered but
// holds no rows, and nothing a manager writes creates one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

// Options for the Net-SNMP tools (SNMPv2c) with the reading community, used by every walk in this
// file.
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
// The writing community, so that each SET below is refused by the table's own handling and its
// error names what the table refuses.
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};

// One group under test: a walk of its root must return exactly root.1.0, the INTEGER count object.
struct Group {
    const char* name;
    std::string root;
    // Compared with the value as the tools print it.
    std::string count;  // the count object's value
};

// The three groups checked at start and again after the SETs.
const std::vector<Group> kGroups = {
    {"contacts", "1.3.6.1.4.1.32473.14.1", "0"},
    {"syslog targets", "1.3.6.1.4.1.32473.17", "0"},
    // zwNumGroups reads engine property 12, whatever the table holds.
    {"groups", "1.3.6.1.4.1.32473.10.3", "13"},
};

// The ASSERTs here end only this helper, so the test goes on after a failing group; any table row
// under a root would make the walk return more than one varbind and fail the size check.
void expectOnlyTheCount(SandboxedDaemon& daemon, const char* when) {
    for (const Group& group : kGroups) {
        const CommandResult walk = daemon.snmpwalk(kReader, {"." + group.root});
        ASSERT_EQ(walk.status, 0) << group.name << " " << when << "\n" << walk.err;
        const std::vector<VarBind> vbs = gwtest::parseVarBinds(walk.out);
        ASSERT_EQ(vbs.size(), 1u) << group.name << " " << when << "\n" << walk.out;
        EXPECT_EQ(vbs[0].oid, group.root + ".1.0") << group.name;
        EXPECT_EQ(vbs[0].type, "INTEGER") << group.name;
        EXPECT_EQ(vbs[0].value, group.count) << group.name;
    }
}

TEST(EmptyKeyedTables, AnswerTheirCountsAndNeverGainRows) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    expectOnlyTheCount(daemon, "at start");

    struct SetCase {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    // The row-status values 4 and 5 fail at commit, other columns at an absent row answer
    // noCreation, and read-only columns answer notWritable.
    const std::vector<SetCase> cases = {
        {"contact createAndGo", {".1.3.6.1.4.1.32473.14.1.2.1.2.1", "i", "4"}, "commitFailed"},
        {"contact createAndWait", {".1.3.6.1.4.1.32473.14.1.2.1.2.1", "i", "5"}, "commitFailed"},
        {"contact text at an absent row", {".1.3.6.1.4.1.32473.14.1.2.1.3.1", "s", "x"}, "noCreation"},
        {"contact row number", {".1.3.6.1.4.1.32473.14.1.2.1.1.1", "i", "1"}, "notWritable"},
        {"syslog createAndGo", {".1.3.6.1.4.1.32473.17.2.1.2.1", "i", "4"}, "commitFailed"},
        {"syslog port at an absent row", {".1.3.6.1.4.1.32473.17.2.1.4.1", "i", "514"}, "noCreation"},
        {"group name", {".1.3.6.1.4.1.32473.10.3.2.1.2.1", "s", "x"}, "notWritable"},
        {"count object", {".1.3.6.1.4.1.32473.14.1.1.0", "i", "3"}, "notWritable"},
    };
    for (const SetCase& c : cases) {
        const CommandResult result = daemon.snmpset(kWriter, c.args);
        EXPECT_NE(result.status, 0) << c.name << "\n" << result.out;
        // A nonzero status is not enough: the error text must name the expected SNMP error.
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.name << " expected " << c.error << "\n"
                                                               << result.out << result.err;
    }
    // A second walk proves that no refused SET left a row behind.
    expectOnlyTheCount(daemon, "after the SETs");
    EXPECT_TRUE(daemon.running());
}

}  // namespace
