// The device group's control, control-data, load, schedule and load-group
// tables (1.3.6.1.4.1.32473.10.2.3.3 to .3.7) in the running agent, through
// Net-SNMP's tools: rows of the stand-in devices in walk order, SETs that
// reach the devices, the row status of the load groups and schedules (with
// the UPS group's load-group table following device 1), and rows that
// follow the devices as they go.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mibmodules/UpsGroup.h"
#include "agent_inprocess/AgentFixture.h"
#include "agent_inprocess/TestTables.h"
#include "mibmodules/DeviceDoubles.h"
#include "mibmodules/DeviceTables.h"
#include "support/LogTestSupport.h"
#include "support/SnmpTools.h"

namespace {

using agenttest::tool;
using devicetest::MoreCounts;
using devicetest::Write;

const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kSubTables = ".1.3.6.1.4.1.32473.10.2.3";
const std::string kControl = kSubTables + ".3.1";
const std::string kControlData = kSubTables + ".4.1";
const std::string kLoad = kSubTables + ".5.1";
const std::string kSchedule = kSubTables + ".6.1";
const std::string kLoadGroup = kSubTables + ".7.1";
const std::string kUpsLoadGroup = ".1.3.6.1.4.1.32473.100.1.11.2.1";

using Rows = std::vector<std::string>;

// The engine's row operations, accepting or refusing as a test says.
struct AcceptingRows : DeviceRowEngine {
    bool accept = true;
    std::vector<uint32_t> keys;
    uint32_t addRow(uint32_t key) override {
        keys.push_back(key);
        return accept ? 1 : 0xFFFFFFFF;
    }
    int deleteRow(uint32_t key) override {
        keys.push_back(key);
        return accept ? 1 : 0;
    }
};

class DeviceSubTablesAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(zw_devtable_entry::instance, nullptr) << "the device group is not registered";
        ASSERT_EQ(zw_devtable_entry::instance->count(), 0u);
        ASSERT_NE(zw_devschedtable_entry::instance, nullptr);
        ASSERT_NE(zw_devlodgrptable_entry::instance, nullptr);
        ASSERT_NE(zwups_lodgrptable_entry::instance, nullptr);
        // Rows other tests registered through the facade for devices that
        // the list does not hold go with a rebuild (no device: no row).
        zw_devctltable_entry::instance->delrow();
        zw_devlodtable_entry::instance->delrow();
        zw_devlodgrptable_entry::instance->delrow();
        zw_devschedtable_entry::instance->delrow();
        zwups_lodgrptable_entry::instance->addrow(0);
    }
    void TearDown() override {
        zw_devschedtable_entry::instance->use_row_engine(nullptr);
        zw_devlodgrptable_entry::instance->use_row_engine(nullptr);
        // Every device goes, so the next test starts with empty tables;
        // the UPS rows of device 1 are left to its next registration.
        CDevices& list = devices();
        {
            ScopedLock<Mutex> guard(list.GetLock());
            while (list.GetCount() > 0) {
                list.Delete(list.GetAt(0), 1);
            }
        }
        zwups_lodgrptable_entry::instance->addrow(0);
    }
    CDevices& devices() { return g_pServer->GetDevices(); }
    void add(uint32_t tag, MoreCounts more) {
        ASSERT_NE(devicetest::addTestDevice(devices(), world, tag, 0, 0, more), nullptr) << tag;
    }
    std::vector<Write> writes() {
        ScopedLock<Mutex> guard(devices().GetLock());
        return world.writes;
    }
    // The instances under `subtree`, without it.
    Rows walk(const std::string& subtree, const std::vector<std::string>& options = kReader,
              const std::string& walker = "snmpwalk") {
        const gwtest::Finished result = tool(walker, options, {subtree});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        Rows oids;
        for (const gwtest::VarBind& vb : gwtest::parseVarBinds(result.out)) {
            const std::string oid = "." + vb.oid;
            if (oid.compare(0, subtree.size() + 1, subtree + ".") == 0) oids.push_back(oid.substr(subtree.size() + 1));
        }
        return oids;
    }

    logtest::TempDir dir;
    devicetest::DeviceFilesIn files{dir.path};
    testtables::AttachedFacade facade;
    devicetest::DeviceWorld world;
};

// Cells column by column, rows in index order within each column.
Rows cells(int columns, const Rows& rows) {
    Rows oids;
    for (int column = 1; column <= columns; ++column) {
        for (const std::string& row : rows) oids.push_back(std::to_string(column) + "." + row);
    }
    return oids;
}

Rows prefixed(const std::string& prefix, const Rows& rows) {
    Rows oids;
    for (const std::string& row : rows) oids.push_back(prefix + "." + row);
    return oids;
}

Rows joined(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(DeviceSubTablesAgent, WalksGoTableByTableColumnByColumn) {
    EXPECT_TRUE(walk(kSubTables).empty());
    world.emptyItems.insert(std::make_tuple(1u, 1u, 2u));
    for (uint32_t item = 3; item <= 6; ++item) world.emptyItems.insert(std::make_tuple(1u, 1u, item));
    for (uint32_t item = 1; item <= 5; ++item) world.emptyItems.insert(std::make_tuple(2u, 1u, item));
    add(1, {1, 2, 1, 0});
    add(2, {1, 0, 0, 2});
    const Rows expected = joined({
        prefixed("3.1", cells(6, {"1.1", "2.1"})),
        prefixed("4.1", cells(6, {"1.1.1", "2.1.6"})),
        prefixed("5.1", cells(12, {"1.1", "1.2"})),
        prefixed("6.1", cells(8, {"1.1"})),
        prefixed("7.1", cells(6, {"2.1", "2.2"})),
    });
    EXPECT_EQ(walk(kSubTables), expected);
    EXPECT_EQ(walk(kSubTables, {"-v2c", "-c", "wicket", "-Cr9"}, "snmpbulkwalk"), expected);
    EXPECT_EQ(walk(kSubTables, {"-v1", "-c", "wicket"}), expected);

    struct Case {
        const char* name;
        std::string tool;
        std::string oid;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"a control's text", "snmpget", kControl + ".2.2.1", "STRING: \"2/10001/2\""},
        {"a control item's text", "snmpget", kControlData + ".4.2.1.6", "STRING: \"2/50001/393220\""},
        {"an empty item has no row", "snmpget", kControlData + ".4.1.1.2", "No Such Instance"},
        {"a load", "snmpget", kLoad + ".2.1.2",
         "INTEGER: " + std::to_string(devicetest::integerCell(1, 0x040002, 2))},
        {"a load group's status", "snmpget", kLoadGroup + ".2.2.2",
         "INTEGER: " + std::to_string(devicetest::integerCell(2, 0x0E0002, 2))},
        {"after the control data the loads", "snmpgetnext", kControlData + ".6.2.1.6",
         kLoad.substr(1) + ".1.1.1 = INTEGER: " + std::to_string(devicetest::integerCell(1, 0x040001, 1))},
        {"after the schedules the load groups", "snmpgetnext", kSchedule + ".8.1.1",
         kLoadGroup.substr(1) + ".1.2.1 = INTEGER: " + std::to_string(devicetest::integerCell(2, 0x0E0001, 1))},
    };
    for (const Case& c : cases) {
        const gwtest::Finished result = tool(c.tool, kReader, {c.oid});
        EXPECT_NE(result.out.find(c.expect), std::string::npos) << c.name << "\n" << result.out << result.err;
    }
}

TEST_F(DeviceSubTablesAgent, SetsReachTheDevices) {
    add(1, {1, 1, 1, 1});
    agenttest::expectSets(kWriter, {
        {"a control", {kControl + ".3.1.1", "i", "2"}, true, "INTEGER: 2"},
        {"a control item", {kControlData + ".3.1.1.4", "i", "7"}, true, "INTEGER: 7"},
        {"a load's name", {kLoad + ".5.1.1", "s", "pump"}, true, "STRING: \"pump\""},
        {"a load group's value", {kLoadGroup + ".6.1.1", "i", "1"}, true, "INTEGER: 1"},
        {"a schedule's text", {kSchedule + ".4.1.1", "s", "daily"}, true, "STRING: \"daily\""},
        {"a control mask is read-only", {kControl + ".4.1.1", "i", "1"}, false, "notWritable"},
        {"a load value is read-only", {kLoad + ".2.1.1", "i", "1"}, false, "notWritable"},
        {"no load row is created", {kLoad + ".4.1.2", "i", "1"}, false, "noCreation"},
        {"a load group's name is a string", {kLoadGroup + ".3.1.1", "i", "1"}, false, "wrongType"},
    });
    const std::vector<Write> expected = {
        {1, 0x010001, 3, KEYED_INTEGER, "2"},          {1, 0x050001, 4 << 16 | 3, KEYED_INTEGER, "7"},
        {1, 0x040001, 5, KEYED_OCTET_STRING, "pump"},  {1, 0x0E0001, 6, KEYED_INTEGER, "1"},
        {1, 0x0B0001, 4, KEYED_OCTET_STRING, "daily"},
    };
    EXPECT_EQ(writes(), expected);
}

TEST_F(DeviceSubTablesAgent, RowStatusOfLoadGroupsAndSchedules) {
    add(1, {0, 0, 64, 1});
    add(2, {0, 0, 1, 1});
    EXPECT_EQ(walk(kUpsLoadGroup), cells(6, {"1"}));

    // The server keeps no load-group or schedule records: it refuses.
    for (const std::string& args : {kLoadGroup + ".2.1.2", kSchedule + ".2.2.2"}) {
        const gwtest::Finished create = tool("snmpset", kWriter, {args, "i", "4"});
        EXPECT_NE(create.err.find("commitFailed"), std::string::npos) << args << "\n" << create.out << create.err;
    }
    const gwtest::Finished destroy = tool("snmpset", kWriter, {kLoadGroup + ".2.1.1", "i", "6"});
    EXPECT_NE(destroy.err.find("commitFailed"), std::string::npos) << destroy.out << destroy.err;

    AcceptingRows engine;
    zw_devschedtable_entry::instance->use_row_engine(&engine);
    zw_devlodgrptable_entry::instance->use_row_engine(&engine);
    struct Case {
        const char* name;
        std::string oid;
        int value;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"a 65th schedule", kSchedule + ".2.1.65", 4, false},
        {"not the next schedule", kSchedule + ".2.2.3", 5, false},
        {"the next schedule", kSchedule + ".2.2.2", 5, true},
        {"device 1's second load group", kLoadGroup + ".2.1.2", 4, true},
        {"device 2's second load group", kLoadGroup + ".2.2.2", 4, true},
        {"a load group that is there", kLoadGroup + ".2.2.2", 4, false},
        {"destroying device 1's first load group", kLoadGroup + ".2.1.1", 6, true},
        {"destroying an absent schedule", kSchedule + ".2.2.3", 6, false},
        {"a status for an absent load group", kLoadGroup + ".2.3.1", 1, false},
    };
    for (const Case& c : cases) {
        const gwtest::Finished result = tool("snmpset", kWriter, {c.oid, "i", std::to_string(c.value)});
        EXPECT_EQ(result.exitStatus == 0, c.succeeds) << c.name << "\n" << result.out << result.err;
        if (!c.succeeds) {
            EXPECT_NE(result.err.find("commitFailed"), std::string::npos) << c.name << "\n" << result.err;
        }
    }
    EXPECT_EQ(engine.keys, (std::vector<uint32_t>{0x0B0202, 0x0E0102, 0x0E0202, 0x0E0101}));
    Rows schedules;
    for (int row = 1; row <= 64; ++row) schedules.push_back("1." + std::to_string(row));
    schedules.push_back("2.1");
    schedules.push_back("2.2");
    EXPECT_EQ(walk(kSchedule + ".1"), schedules);
    // Device 1 has one load group again (its last row went), device 2 two;
    // the UPS table follows device 1 alone.
    EXPECT_EQ(walk(kLoadGroup + ".1"), (Rows{"1.1", "2.1", "2.2"}));
    EXPECT_EQ(walk(kUpsLoadGroup), cells(6, {"1"}));
    const std::vector<Write> statusWrites = {
        {2, 0x0B0002, 2, KEYED_INTEGER, "5"},
        {1, 0x0E0002, 2, KEYED_INTEGER, "4"},
        {2, 0x0E0002, 2, KEYED_INTEGER, "4"},
        {1, 0x0E0001, 2, KEYED_INTEGER, "6"},
    };
    EXPECT_EQ(writes(), statusWrites);

    // A create on device 1 shows in the UPS table at once.
    const gwtest::Finished create = tool("snmpset", kWriter, {kLoadGroup + ".2.1.2", "i", "4"});
    EXPECT_EQ(create.exitStatus, 0) << create.err;
    EXPECT_EQ(walk(kUpsLoadGroup), cells(6, {"1", "2"}));

    // Device 1 goes: device 2 moves up, and the tables are rebuilt from
    // what it reports (one load group, one schedule).
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 1));
    EXPECT_EQ(walk(kLoadGroup + ".1"), (Rows{"1.1"}));
    EXPECT_EQ(walk(kSchedule + ".1"), (Rows{"1.1"}));
}

// A request names the rows as they stood when it began: after its destroy
// of a load group, a later varbind for a later row of the device reaches
// that row where the destroy moved it, in the UPS group's load-group table
// too; a varbind for the row it destroyed reaches nothing. (A device's
// destroy: RowsAsNamed, end to end.)
TEST_F(DeviceSubTablesAgent, AVarbindReachesTheRowItNamedWhenTheRequestBegan) {
    AcceptingRows engine;
    struct Case {
        const char* name;
        std::vector<std::string> varbinds;
        std::vector<Write> written;  // the writes after the destroy's own
    };
    const std::vector<Case> cases = {
        {"a later load group", {kLoadGroup + ".2.1.1", "i", "6", kLoadGroup + ".6.1.3", "i", "7"},
         {{1, 0x0E0002, 6, KEYED_INTEGER, "7"}}},
        {"the destroyed load group", {kLoadGroup + ".2.1.2", "i", "6", kLoadGroup + ".6.1.2", "i", "7"}, {}},
        {"a load group destroyed twice", {kLoadGroup + ".2.1.1", "i", "6", kLoadGroup + ".2.1.1", "i", "6"}, {}},
        {"the UPS table's later load group", {kLoadGroup + ".2.1.1", "i", "6", kUpsLoadGroup + ".6.2", "i", "7"},
         {{1, 0x0E0001, 6, KEYED_INTEGER, "7"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        zw_devlodgrptable_entry::instance->use_row_engine(&engine);
        add(1, {0, 0, 0, 3});
        add(2, {0, 0, 0, 2});
        const size_t before = writes().size();
        const gwtest::Finished result = tool("snmpset", kWriter, c.varbinds);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        std::vector<Write> after = writes();
        after.erase(after.begin(), after.begin() + static_cast<long>(std::min(before + 1, after.size())));
        EXPECT_EQ(after, c.written);
    }
}

}  // namespace
