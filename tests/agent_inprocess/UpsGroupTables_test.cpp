// The UPS group's tables as the facade changes them: alarm rows in step
// with the standard UPS MIB's alarm table (same numbers, same present
// count), the alarm cells without a known alarm, and the load and
// load-group rows that follow device 1's registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mibmodules/UpsGroup.h"
#include "mibmodules/UpsMib.h"
#include "agent/ZelvoSnmp.h"
#include "agent_inprocess/AgentFixture.h"
#include "support/SnmpTools.h"

namespace {

const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};

std::vector<std::string> walk(const std::string& subtree) {
    const gwtest::Finished result = agenttest::tool("snmpbulkwalk", kReader, {"." + subtree});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> lines;
    // An empty subtree gives one "no such object" line for the subtree
    // itself, which is not an instance.
    for (const gwtest::VarBind& vb : gwtest::parseVarBinds(result.out)) {
        if (vb.oid.compare(0, subtree.size() + 1, subtree + ".") == 0) {
            lines.push_back(vb.oid.substr(subtree.size() + 1) + "=" + vb.value);
        }
    }
    return lines;
}

TEST(UpsGroupTables, AlarmRowsFollowTheStandardTable) {
    ASSERT_NE(zwups_alarm_entry::instance, nullptr);
    ASSERT_NE(ups_alarm_entry::instance, nullptr);
    CZelvoSnmp facade;
    const int first = facade.SnmpAddAlarm(1);
    const int second = facade.SnmpAddAlarm(1);
    ASSERT_EQ(second, first + 1) << "the private table's row number is the alarm's row index";
    facade.SnmpDeleteAlarm(1, static_cast<unsigned int>(first));
    const std::string row = std::to_string(second);
    // One row: number, the null OID, time 0, empty texts, device 0,
    // category 0, and columns 9 and 10 empty (no device knows the alarm).
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.6.2.1"),
              (std::vector<std::string>{"1." + row + "=" + row, "2." + row + "=.0.0",
                                        "3." + row + "=0", "4." + row + "=\"\"", "5." + row + "=0",
                                        "6." + row + "=\"\"", "7." + row + "=\"\"", "8." + row + "=0",
                                        "9." + row + "=\"\"", "10." + row + "=\"\""}));
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.6.1"), (std::vector<std::string>{"0=1"}));
    EXPECT_EQ(walk("1.3.6.1.2.1.33.1.6.1"), (std::vector<std::string>{"0=1"}));
    facade.SnmpDeleteAlarm(1, static_cast<unsigned int>(second));
    EXPECT_TRUE(walk("1.3.6.1.4.1.32473.100.1.6.2.1").empty());
}

TEST(UpsGroupTables, LoadRowsFollowDeviceOne) {
    CZelvoSnmp facade;
    // Device 2 registering changes nothing here; device 1 with 3 loads and
    // 2 load groups gives rows 1..3 and 1..2.
    facade.SnmpRegisterDeviceData(2, 0, 0, 0, 4, 0, 4);
    EXPECT_TRUE(walk("1.3.6.1.4.1.32473.100.1.10.3.1").empty());
    facade.SnmpRegisterDeviceData(1, 0, 0, 0, 3, 0, 2);
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.10.3.1"),
              (std::vector<std::string>{"1.1=1", "1.2=2", "1.3=3", "2.1=0", "2.2=0", "2.3=0"}));
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.10.4.1").size(), 6u);
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.10.2.1").size(), 33u) << "11 columns of 3 loads";
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.11.2.1").size(), 12u) << "6 columns of 2 load groups";
    // Fewer loads later leave no stale rows.
    facade.SnmpRegisterDeviceData(1, 0, 0, 0, 1, 0, 0);
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.10.3.1"), (std::vector<std::string>{"1.1=1", "2.1=0"}));
    EXPECT_TRUE(walk("1.3.6.1.4.1.32473.100.1.11.2.1").empty());
    facade.SnmpRegisterDeviceData(1, 0, 0, 0, 0, 0, 0);
}

// A manager's create or destroy of one of device 1's load groups appends
// or removes one row; the rows stay 1..count and the count never goes
// below 0.
TEST(UpsGroupTables, LoadGroupRowsComeAndGoOneAtATime) {
    zwups_lodgrptable_entry& table = *zwups_lodgrptable_entry::instance;
    CZelvoSnmp facade;
    facade.SnmpRegisterDeviceData(1, 0, 0, 0, 0, 0, 2);
    EXPECT_EQ(table.addrow(), 3);
    struct Case {
        unsigned int row;
        int result;
        unsigned long count;
    };
    const Case cases[] = {
        {0, 0, 3},  // no such row: nothing changes
        {4, 4, 3},
        {1, 1, 2},  // the last row goes, as the device's last load group does
        {2, 2, 1},
        {1, 1, 0},
        {1, 1, 0},  // an empty table stays empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.delrow(c.row), c.result) << c.row;
        EXPECT_EQ(table.count(), c.count) << c.row;
        EXPECT_EQ(table.size(), c.count) << c.row;
    }
    EXPECT_EQ(table.addrow(), 1);
    EXPECT_EQ(walk("1.3.6.1.4.1.32473.100.1.11.2.1.1"), (std::vector<std::string>{"1=0"}));
    facade.SnmpRegisterDeviceData(1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(table.count(), 0u);
}

}  // namespace
