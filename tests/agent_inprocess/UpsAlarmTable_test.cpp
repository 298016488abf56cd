// The alarm table of the standard UPS MIB as the facade changes it: indexes
// only grow, upsAlarmsPresent counts the rows present, and each row answers
// its index and the engine's description and time for that index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mibmodules/UpsMib.h"
#include "agent/ZelvoSnmp.h"
#include "agent_inprocess/AgentFixture.h"
#include "support/SnmpTools.h"

namespace {

const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};

std::vector<std::string> walkAlarms() {
    const gwtest::Finished walk = agenttest::tool("snmpwalk", kReader, {".1.3.6.1.2.1.33.1.6"});
    EXPECT_EQ(walk.exitStatus, 0) << walk.err;
    std::vector<std::string> lines;
    for (const gwtest::VarBind& vb : gwtest::parseVarBinds(walk.out)) {
        lines.push_back(vb.oid.substr(std::string("1.3.6.1.2.1.33.1.6.").size()) + "=" + vb.value);
    }
    return lines;
}

TEST(UpsAlarmTable, IndexesGrowAndTheCountFollowsTheRows) {
    // The agent registered the standard UPS MIB with its own MIB.
    ASSERT_NE(ups_alarm_entry::instance, nullptr);
    CZelvoSnmp facade;
    facade.SnmpAddAlarm(1);
    facade.SnmpAddAlarm(1);
    facade.SnmpAddAlarm(1);
    facade.SnmpDeleteAlarm(1, 2);
    facade.SnmpDeleteAlarm(1, 7);  // no such row: neither rows nor count change
    // Rows 1 and 3, counted 2; the engine knows no alarm of these indexes, so the
    // description is empty and the time 0.
    EXPECT_EQ(walkAlarms(), (std::vector<std::string>{"1.0=2", "2.1.1.1=1", "2.1.1.3=3", "2.1.2.1=\"\"",
                                                       "2.1.2.3=\"\"", "2.1.3.1=0", "2.1.3.3=0"}));
    facade.SnmpAddAlarm(1);
    facade.SnmpDeleteAlarm(1, 1);
    facade.SnmpDeleteAlarm(1, 3);
    EXPECT_EQ(walkAlarms(), (std::vector<std::string>{"1.0=1", "2.1.1.4=4", "2.1.2.4=\"\"", "2.1.3.4=0"}));
    facade.SnmpDeleteAlarm(1, 4);
    EXPECT_EQ(walkAlarms(), (std::vector<std::string>{"1.0=0"}));
}

}  // namespace
