// The device group (1.3.6.1.4.1.32473.10.2) in the daemon: registered
// between the console group and the group table, and, with no remote
// engine to mirror devices from, its count alone: the tables hold no row
// and a manager cannot make one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kGroup = "1.3.6.1.4.1.32473.10.2";

TEST(DeviceGroup, WithoutDevicesItIsItsCountAlone) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();

    // Each walk tool runs in turn and must give the same single varbind: the count at .1.0, typed
    // INTEGER, with value 0.
    for (const char* walker : {"snmpwalk", "snmpbulkwalk"}) {
        const CommandResult walk = std::string(walker) == "snmpwalk" ? daemon.snmpwalk(kReader, {"." + kGroup})
                                                                      : daemon.snmpbulkwalk(kReader, {"." + kGroup});
        ASSERT_EQ(walk.status, 0) << walker << "\n" << walk.err;
        const std::vector<VarBind> vbs = gwtest::parseVarBinds(walk.out);
        // Exactly one varbind: any row in the tables under .2 or .3 would raise this size and fail
        // here, before the value checks.
        ASSERT_EQ(vbs.size(), 1u) << walker << "\n" << walk.out;
        EXPECT_EQ(vbs[0].oid, kGroup + ".1.0");
        EXPECT_EQ(vbs[0].type, "INTEGER");
        EXPECT_EQ(vbs[0].value, "0");
    }
    // The empty tables are passed over: after the count comes the group
    // table's count.
    const CommandResult next = daemon.snmpgetnext(kReader, {"." + kGroup + ".1.0"});
    // The output is searched for the whole next object and value; npos means that line is absent.
    EXPECT_NE(next.out.find("1.3.6.1.4.1.32473.10.3.1.0 = INTEGER: 13"), std::string::npos) << next.out << next.err;

    // One refused set: its snmpset arguments and the error name that must appear in its stderr.
    struct SetCase {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    // The row-status values 4, 5 and 6 fail at commit, plain cells at absent devices fail with
    // noCreation, and the count itself is notWritable.
    const std::vector<SetCase> cases = {
        {"createAndGo of a device", {"." + kGroup + ".2.1.2.1", "i", "4"}, "commitFailed"},
        {"createAndWait of a device", {"." + kGroup + ".2.1.2.1", "i", "5"}, "commitFailed"},
        {"destroy of an absent device", {"." + kGroup + ".2.1.2.1", "i", "6"}, "commitFailed"},
        {"a name at an absent device", {"." + kGroup + ".2.1.10.1", "s", "x"}, "noCreation"},
        {"an event at an absent device", {"." + kGroup + ".3.2.1.7.1.1", "i", "1"}, "noCreation"},
        {"a control at an absent device", {"." + kGroup + ".3.3.1.3.1.1", "i", "1"}, "noCreation"},
        {"a load at an absent device", {"." + kGroup + ".3.5.1.4.1.1", "i", "1"}, "noCreation"},
        {"a schedule of an absent device", {"." + kGroup + ".3.6.1.2.1.1", "i", "4"}, "commitFailed"},
        {"a load group of an absent device", {"." + kGroup + ".3.7.1.2.1.1", "i", "5"}, "commitFailed"},
        {"zwNumDevices", {"." + kGroup + ".1.0", "i", "3"}, "notWritable"},
    };
    for (const SetCase& c : cases) {
        const CommandResult result = daemon.snmpset(kWriter, c.args);
        // A non-zero exit status is required as well as the error text.
        EXPECT_NE(result.status, 0) << c.name << "\n" << result.out;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.name << " expected " << c.error << "\n"
                                                               << result.out << result.err;
    }
    const CommandResult after = daemon.snmpwalk(kReader, {"." + kGroup});
    EXPECT_EQ(gwtest::parseVarBinds(after.out).size(), 1u) << after.out;
    // The daemon must still be running after every refused set.
    EXPECT_TRUE(daemon.running());
}

}  // namespace
