// The device group's control, control-data, load, load-group and schedule
// tables against the engine's device list, without a running agent: rows
// that follow the devices' counts (and, for the control data, the items
// the devices answer), cells addressed by device number, sub-key and
// column (the control-data item in the column's upper half), and the
// row-status column of the load groups and schedules with the UPS group's
// load-group table that follows device 1's load groups.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mibmodules/UpsGroup.h"
#include "agent/ZelvoSnmp.h"
#include "mib/SetJournal.h"
#include "engine/server/ServerEx.h"
#include "mibmodules/DeviceDoubles.h"
#include "mibmodules/DeviceTables.h"
#include "support/LogTestSupport.h"

namespace {

using devicetest::DeviceWorld;
using devicetest::MoreCounts;
using devicetest::Write;
using devicetest::integerCell;
using devicetest::textCell;

using Rows = std::vector<std::string>;

Rows rowsOf(const MibTable& table) {
    Rows rows;
    for (const Oidx& index : table.rows()) rows.push_back(index.toString());
    return rows;
}

// Rows prefix.1 .. prefix.n.
Rows numbered(const std::string& prefix, unsigned int n) {
    Rows rows;
    for (unsigned int i = 1; i <= n; ++i) rows.push_back(prefix + "." + std::to_string(i));
    return rows;
}

Rows joined(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The engine's row operations as a test wants them answered.
struct FakeRowEngine : DeviceRowEngine {
    uint32_t addAnswer = 0xFFFFFFFF;
    int deleteAnswer = 0;
    std::vector<std::pair<char, uint32_t>> calls;  // ('a' add | 'd' delete, row key)
    uint32_t addRow(uint32_t key) override {
        calls.emplace_back('a', key);
        return addAnswer;
    }
    int deleteRow(uint32_t key) override {
        calls.emplace_back('d', key);
        return deleteAnswer;
    }
};

class DeviceSubTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = new CServerEx("CServer#");
        g_pServer = server;
        server->SetSnmp(new CZelvoSnmp());
        group = std::make_unique<zelvoware_devtable_mib>();
        ups = std::make_unique<zelvoware_ups_mib>();
        ASSERT_NE(zw_devctltable_entry::instance, nullptr);
        ASSERT_NE(zw_devctldtatable_entry::instance, nullptr);
        ASSERT_NE(zw_devlodtable_entry::instance, nullptr);
        ASSERT_NE(zw_devlodgrptable_entry::instance, nullptr);
        ASSERT_NE(zw_devschedtable_entry::instance, nullptr);
        ASSERT_NE(zwups_lodgrptable_entry::instance, nullptr);
    }
    void TearDown() override {
        delete server;
        g_pServer = nullptr;
        group.reset();
        ups.reset();
    }

    CDevices& devices() { return server->GetDevices(); }
    devicetest::TestDevice* add(uint32_t tag, MoreCounts more) {
        return devicetest::addTestDevice(devices(), world, tag, 0, 0, more);
    }
    zw_devctltable_entry& controls() { return *zw_devctltable_entry::instance; }
    zw_devctldtatable_entry& items() { return *zw_devctldtatable_entry::instance; }
    zw_devlodtable_entry& loads() { return *zw_devlodtable_entry::instance; }
    zw_devlodgrptable_entry& loadGroups() { return *zw_devlodgrptable_entry::instance; }
    zw_devschedtable_entry& schedules() { return *zw_devschedtable_entry::instance; }
    zwups_lodgrptable_entry& upsLoadGroups() { return *zwups_lodgrptable_entry::instance; }

    MibValue get(MibTable& table, int column, std::initializer_list<oid> index, int expectedStatus = 0) {
        return devicetest::getCell(table, column, index, expectedStatus);
    }
    int set(MibTable& table, int column, std::initializer_list<oid> index, const MibValue& value) {
        return devicetest::setCell(table, column, index, value);
    }
    void setTag(uint32_t tag, const std::function<void(devicetest::TestDevice&)>& change) {
        ScopedLock<Mutex> list(devices().GetLock());
        for (int i = 0; i < devices().GetCount(); ++i) {
            auto* device = dynamic_cast<devicetest::TestDevice*>(devices().GetAt(i));
            if (device != nullptr && device->tag == tag) change(*device);
        }
    }

    // The engine accepts every create and destroy of a load group or
    // schedule.
    void acceptRows(FakeRowEngine& engine) {
        engine.addAnswer = 7;
        engine.deleteAnswer = 1;
        schedules().use_row_engine(&engine);
        loadGroups().use_row_engine(&engine);
    }
    // One varbind of the request whose journal is `journal`: prepared and
    // applied.
    void apply(MibTable& table, int column, std::initializer_list<oid> index, const MibValue& value) {
        MibRequest request;
        request.journal = &journal;
        const Oidx cell = devicetest::cellOf(table, column, index);
        ASSERT_EQ(table.prepare_set(cell, request, value), SNMP_ERR_NOERROR) << cell.toString();
        ASSERT_EQ(table.commit_set(cell, request, value), SNMP_ERR_NOERROR) << cell.toString();
    }

    logtest::TempDir dir;
    devicetest::DeviceFilesIn files{dir.path};
    DeviceWorld world;
    SetJournal journal;
    CServerEx* server = nullptr;
    std::unique_ptr<zelvoware_devtable_mib> group;
    std::unique_ptr<zelvoware_ups_mib> ups;
};

// Item rows exist for the items whose column 4 the device answers non-empty
// when the control's row is made; a rebuild asks again.
TEST_F(DeviceSubTablesTest, ControlItemRowsAreTheItemsTheDeviceAnswers) {
    for (uint32_t item : {3u, 4u, 6u}) world.emptyItems.insert(std::make_tuple(61u, 1u, item));
    for (uint32_t item = 1; item <= 6; ++item) world.emptyItems.insert(std::make_tuple(61u, 2u, item));
    ASSERT_NE(add(61, {2, 0, 0, 0}), nullptr);
    ASSERT_NE(add(62, {3, 0, 0, 0}), nullptr);
    EXPECT_EQ(rowsOf(controls()), (Rows{"1.1", "1.2", "2.1", "2.2", "2.3"}));
    EXPECT_EQ(rowsOf(items()), joined({{"1.1.1", "1.1.2", "1.1.5"}, numbered("2.1", 6), numbered("2.2", 6),
                                       numbered("2.3", 6)}));

    // A device the engine does not have: control rows, no item rows.
    EXPECT_EQ(controls().addrow(3, 2), 0);
    EXPECT_EQ(rowsOf(controls()), (Rows{"1.1", "1.2", "2.1", "2.2", "2.3", "3.1", "3.2"}));
    EXPECT_EQ(items().size(), 3u + 18u);
    // No control: nothing added; a device registering fewer controls keeps
    // no row (nor item row) of the ones it no longer has.
    EXPECT_EQ(controls().addrow(4, 0), 0);
    EXPECT_EQ(controls().addrow(2, 1), 0);
    EXPECT_EQ(rowsOf(controls()), (Rows{"1.1", "1.2", "2.1", "3.1", "3.2"}));
    EXPECT_EQ(rowsOf(items()), joined({{"1.1.1", "1.1.2", "1.1.5"}, numbered("2.1", 6)}));

    // The first device goes: the second becomes device 1, and the rebuild
    // asks for its items as they are now.
    world.emptyItems.insert(std::make_tuple(62u, 3u, 2u));
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 61));
    EXPECT_EQ(rowsOf(controls()), (Rows{"1.1", "1.2", "1.3"}));
    EXPECT_EQ(rowsOf(items()), joined({numbered("1.1", 6), numbered("1.2", 6),
                                       {"1.3.1", "1.3.3", "1.3.4", "1.3.5", "1.3.6"}}));
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 62));
    EXPECT_EQ(controls().size(), 0u);
    EXPECT_EQ(items().size(), 0u);
}

TEST_F(DeviceSubTablesTest, CellsAreTheDevicesCellsByNumberSubKeyAndColumn) {
    ASSERT_NE(add(71, {2, 2, 1, 1}), nullptr);
    ASSERT_NE(add(72, {1, 1, 2, 2}), nullptr);
    struct Case {
        MibTable* table;
        int column;
        std::initializer_list<oid> index;
        MibValue expected;
    };
    const Case cases[] = {
        {&controls(), 1, {1, 2}, MibValue::Integer(integerCell(71, 0x010002, 1))},
        {&controls(), 2, {2, 1}, MibValue::OctetString(textCell(72, 0x010001, 2))},
        {&controls(), 4, {1, 1}, MibValue::Integer(integerCell(71, 0x010001, 4))},
        // Control-data: sub-key 0x05 << 16 | control, column item << 16 | column.
        {&items(), 3, {1, 2, 4}, MibValue::Integer(integerCell(71, 0x050002, 4 << 16 | 3))},
        {&items(), 4, {2, 1, 6}, MibValue::OctetString(textCell(72, 0x050001, 6 << 16 | 4))},
        {&items(), 6, {1, 1, 1}, MibValue::Integer(integerCell(71, 0x050001, 1 << 16 | 6))},
        {&loads(), 2, {1, 2}, MibValue::Integer(integerCell(71, 0x040002, 2))},
        {&loads(), 5, {2, 1}, MibValue::OctetString(textCell(72, 0x040001, 5))},
        {&loads(), 12, {1, 1}, MibValue::Integer(integerCell(71, 0x040001, 12))},
        {&loadGroups(), 2, {2, 2}, MibValue::Integer(integerCell(72, 0x0E0002, 2))},
        {&loadGroups(), 4, {1, 1}, MibValue::OctetString(textCell(71, 0x0E0001, 4))},
        {&loadGroups(), 5, {2, 1}, MibValue::Integer(integerCell(72, 0x0E0001, 5))},
        {&schedules(), 2, {1, 1}, MibValue::Integer(integerCell(71, 0x0B0001, 2))},
        {&schedules(), 4, {2, 2}, MibValue::OctetString(textCell(72, 0x0B0002, 4))},
        {&schedules(), 8, {2, 1}, MibValue::Integer(integerCell(72, 0x0B0001, 8))},
    };
    for (const Case& c : cases) {
        const MibValue value = get(*c.table, c.column, c.index);
        const std::string where = c.table->key().toString() + "." + std::to_string(c.column);
        EXPECT_EQ(value.type, c.expected.type) << where;
        EXPECT_EQ(value.integer, c.expected.integer) << where;
        EXPECT_EQ(value.octets, c.expected.octets) << where;
    }
    get(controls(), 7, {1, 1}, SNMP_NOSUCHINSTANCE);
    get(items(), 1, {1, 3, 1}, SNMP_NOSUCHINSTANCE);
    get(loads(), 13, {1, 1}, SNMP_NOSUCHINSTANCE);
    get(schedules(), 1, {1, 2}, SNMP_NOSUCHINSTANCE);

    // SETs of writable cells reach the device at once and succeed.
    EXPECT_EQ(set(controls(), 3, {1, 2}, MibValue::Integer(1)), 0);
    EXPECT_EQ(set(controls(), 5, {2, 1}, MibValue::Integer(-2)), 0);
    EXPECT_EQ(set(items(), 3, {1, 2, 4}, MibValue::Integer(9)), 0);
    EXPECT_EQ(set(loads(), 5, {1, 2}, MibValue::OctetString("pump")), 0);
    EXPECT_EQ(set(loads(), 12, {2, 1}, MibValue::Integer(30)), 0);
    EXPECT_EQ(set(loadGroups(), 3, {2, 2}, MibValue::OctetString("servers")), 0);
    EXPECT_EQ(set(loadGroups(), 6, {1, 1}, MibValue::Integer(5)), 0);
    EXPECT_EQ(set(schedules(), 4, {2, 1}, MibValue::OctetString("Mon 08:00")), 0);
    EXPECT_EQ(set(schedules(), 7, {1, 1}, MibValue::Integer(120)), 0);
    const std::vector<Write> expected = {
        {71, 0x010002, 3, KEYED_INTEGER, "1"},
        {72, 0x010001, 5, KEYED_INTEGER, "-2"},
        {71, 0x050002, 4 << 16 | 3, KEYED_INTEGER, "9"},
        {71, 0x040002, 5, KEYED_OCTET_STRING, "pump"},
        {72, 0x040001, 12, KEYED_INTEGER, "30"},
        {72, 0x0E0002, 3, KEYED_OCTET_STRING, "servers"},
        {71, 0x0E0001, 6, KEYED_INTEGER, "5"},
        {72, 0x0B0001, 4, KEYED_OCTET_STRING, "Mon 08:00"},
        {71, 0x0B0001, 7, KEYED_INTEGER, "120"},
    };
    EXPECT_EQ(world.writes, expected);

    // What the tables refuse before the device is asked.
    devicetest::expectRefused({
        {&controls(), 4, {1, 1}, MibValue::Integer(1), SNMP_ERR_NOTWRITABLE},
        {&controls(), 2, {1, 1}, MibValue::OctetString("x"), SNMP_ERR_NOTWRITABLE},
        {&controls(), 3, {1, 3}, MibValue::Integer(1), SNMP_ERR_NOCREATION},
        {&items(), 4, {1, 1, 1}, MibValue::OctetString("x"), SNMP_ERR_NOTWRITABLE},
        {&items(), 3, {1, 1, 7}, MibValue::Integer(1), SNMP_ERR_NOCREATION},
        {&loads(), 3, {1, 1}, MibValue::Integer(1), SNMP_ERR_NOTWRITABLE},
        {&loads(), 5, {1, 1}, MibValue::Integer(1), SNMP_ERR_WRONGTYPE},
        {&loadGroups(), 5, {1, 1}, MibValue::Integer(1), SNMP_ERR_NOTWRITABLE},
        {&loadGroups(), 3, {1, 2}, MibValue::OctetString("x"), SNMP_ERR_NOCREATION},
        {&schedules(), 8, {1, 1}, MibValue::Integer(1), SNMP_ERR_NOTWRITABLE},
        {&schedules(), 2, {1, 1}, MibValue::OctetString("x"), SNMP_ERR_WRONGTYPE},
    });
    EXPECT_EQ(world.writes.size(), expected.size());
}

// The counted sub-tables take each device's count as it registers and are
// rebuilt from the counts the devices report when one goes.
TEST_F(DeviceSubTablesTest, RowsFollowTheDevicesCounts) {
    EXPECT_EQ(schedules().addrow(2, 3), 0);
    EXPECT_EQ(schedules().device_count(), 2u);
    EXPECT_EQ(schedules().device_rows(1), 0u);
    EXPECT_EQ(schedules().device_rows(2), 3u);
    EXPECT_EQ(rowsOf(schedules()), numbered("2", 3));
    EXPECT_EQ(loads().addrow(1, 0), 0);
    EXPECT_EQ(loads().addrow(1, -2), 0);
    EXPECT_EQ(loads().size(), 0u);
    EXPECT_EQ(loadGroups().addrow(0, 2), 0);
    EXPECT_EQ(loadGroups().size(), 0u);
    schedules().delrow();  // no device: empty
    EXPECT_EQ(schedules().size(), 0u);
    EXPECT_EQ(schedules().device_count(), 0u);

    ASSERT_NE(add(81, {0, 2, 1, 3}), nullptr);
    ASSERT_NE(add(82, {0, 1, 0, 1}), nullptr);
    ASSERT_NE(add(83, {0, 3, 2, 0}), nullptr);
    EXPECT_EQ(rowsOf(loads()), joined({numbered("1", 2), numbered("2", 1), numbered("3", 3)}));
    EXPECT_EQ(rowsOf(schedules()), joined({numbered("1", 1), numbered("3", 2)}));
    EXPECT_EQ(rowsOf(loadGroups()), joined({numbered("1", 3), numbered("2", 1)}));
    // Device 1's load groups are also the UPS group's.
    EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1", "2", "3"}));

    // The first device goes; the third reports other counts by now.
    setTag(83, [](devicetest::TestDevice& d) { d.more = {0, 1, 4, 2}; });
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 81));
    EXPECT_EQ(rowsOf(loads()), joined({numbered("1", 1), numbered("2", 1)}));
    EXPECT_EQ(rowsOf(schedules()), numbered("2", 4));
    EXPECT_EQ(rowsOf(loadGroups()), joined({numbered("1", 1), numbered("2", 2)}));
    EXPECT_EQ(loadGroups().device_count(), 2u);
    EXPECT_EQ(schedules().device_rows(2), 4u);
    for (uint32_t tag : {82u, 83u}) ASSERT_TRUE(devicetest::deleteTestDevice(devices(), tag));
    for (DeviceSubTable* table : std::initializer_list<DeviceSubTable*>{&loads(), &schedules(), &loadGroups()}) {
        EXPECT_EQ(table->size(), 0u) << table->key().toString();
        EXPECT_EQ(table->device_count(), 0u) << table->key().toString();
    }
}

// Row status of the load groups and schedules: what is refused, with what
// result, and what the engine is asked.
TEST_F(DeviceSubTablesTest, RowStatusRefusalsLeaveEverythingAsItWas) {
    ASSERT_NE(add(91, {0, 0, 3, 1}), nullptr);
    ASSERT_NE(add(92, {0, 0, 64, 3}), nullptr);
    FakeRowEngine engine;
    schedules().use_row_engine(&engine);
    loadGroups().use_row_engine(&engine);
    struct Case {
        const char* name;
        DeviceSubTable* table;
        oid device;
        oid row;
        long value;
        uint32_t addAnswer;
        int deleteAnswer;
        int result;
        std::vector<std::pair<char, uint32_t>> calls;
    };
    const uint32_t REFUSED = 0xFFFFFFFF;
    const Case cases[] = {
        {"schedule 2.65 when device 2 has 64", &schedules(), 2, 65, 4, 0, 0, 2, {}},
        {"schedule 1.5 when device 1 has 3", &schedules(), 1, 5, 4, 0, 0, 2, {}},
        {"schedule 1.4 refused by the engine", &schedules(), 1, 4, 4, REFUSED, 0, 5, {{'a', 0x0B0104}}},
        {"load group 2.4 refused by the engine", &loadGroups(), 2, 4, 5, REFUSED, 0, 5, {{'a', 0x0E0204}}},
        {"create of a present row", &schedules(), 1, 2, 4, 0, 0, 4, {}},
        {"create beyond the devices", &loadGroups(), 3, 1, 4, 0, 0, 2, {}},
        {"create at row 0", &loadGroups(), 1, 0, 4, 0, 0, 4, {}},
        {"active at row 0", &loadGroups(), 2, 0, 1, 0, 0, 4, {}},
        {"active at 3.1, two devices", &schedules(), 3, 1, 1, 0, 0, 2, {}},
        {"notInService at an absent row", &schedules(), 1, 4, 2, 0, 0, 2, {}},
        {"notReady at a present row", &loadGroups(), 2, 1, 3, 0, 0, 4, {}},
        {"notReady at an absent row", &loadGroups(), 2, 4, 3, 0, 0, 2, {}},
        {"destroy of an absent row", &loadGroups(), 1, 2, 6, 0, 1, 2, {}},
        {"schedule destroy answered 0", &schedules(), 2, 3, 6, 0, 0, 5, {{'d', 0x0B0203}}},
        {"schedule destroy answered 2", &schedules(), 2, 3, 6, 0, 2, 5, {{'d', 0x0B0203}}},
        {"load-group destroy answered 0", &loadGroups(), 1, 1, 6, 0, 0, 5, {{'d', 0x0E0101}}},
        {"another value at an absent row", &schedules(), 1, 9, 7, 0, 0, 2, {}},
    };
    const Rows schedulesBefore = rowsOf(schedules());
    const Rows loadGroupsBefore = rowsOf(loadGroups());
    for (const Case& c : cases) {
        engine.addAnswer = c.addAnswer;
        engine.deleteAnswer = c.deleteAnswer;
        engine.calls.clear();
        EXPECT_EQ(set(*c.table, 2, {c.device, c.row}, MibValue::Integer(c.value)), c.result) << c.name;
        EXPECT_EQ(engine.calls, c.calls) << c.name;
        EXPECT_TRUE(world.writes.empty()) << c.name;
        EXPECT_EQ(rowsOf(schedules()), schedulesBefore) << c.name;
        EXPECT_EQ(rowsOf(loadGroups()), loadGroupsBefore) << c.name;
        EXPECT_EQ(schedules().device_rows(1), 3u) << c.name;
        EXPECT_EQ(loadGroups().device_rows(2), 3u) << c.name;
        EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1"})) << c.name;
        world.writes.clear();
    }

    // Status values of present rows reach the device; another value does
    // nothing.
    EXPECT_EQ(set(schedules(), 2, {1, 3}, MibValue::Integer(2)), 0);
    EXPECT_EQ(set(loadGroups(), 2, {2, 1}, MibValue::Integer(1)), 0);
    EXPECT_EQ(set(loadGroups(), 2, {2, 2}, MibValue::Integer(9)), 0);
    EXPECT_EQ(world.writes, (std::vector<Write>{{91, 0x0B0003, 2, KEYED_INTEGER, "2"},
                                                {92, 0x0E0001, 2, KEYED_INTEGER, "1"}}));

    // Without a stand-in the server's own row operations answer: it keeps
    // no load-group or schedule records, so creates and destroys fail.
    schedules().use_row_engine(nullptr);
    loadGroups().use_row_engine(nullptr);
    EXPECT_EQ(set(schedules(), 2, {1, 4}, MibValue::Integer(4)), 5);
    EXPECT_EQ(set(loadGroups(), 2, {2, 3}, MibValue::Integer(6)), 5);
    EXPECT_EQ(rowsOf(schedules()), schedulesBefore);
    EXPECT_EQ(rowsOf(loadGroups()), loadGroupsBefore);
}

TEST_F(DeviceSubTablesTest, CreatesAndDestroysTheEngineAcceptsChangeTheLastRow) {
    ASSERT_NE(add(95, {0, 0, 3, 2}), nullptr);
    ASSERT_NE(add(96, {0, 0, 63, 3}), nullptr);
    FakeRowEngine engine;
    acceptRows(engine);
    EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1", "2"}));

    // The 64th schedule of device 2 is made, a 65th is not.
    EXPECT_EQ(set(schedules(), 2, {2, 64}, MibValue::Integer(4)), 0);
    EXPECT_EQ(schedules().device_rows(2), 64u);
    EXPECT_TRUE(schedules().has_row(MibTable::index({2, 64})));
    EXPECT_EQ(set(schedules(), 2, {2, 65}, MibValue::Integer(5)), 2);
    EXPECT_EQ(set(schedules(), 2, {1, 4}, MibValue::Integer(5)), 0);
    EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1", "2"})) << "schedules leave the UPS table alone";

    // Destroying load group 2.1 of a device with 3: the device's last row
    // goes, whichever was destroyed; device 2's load groups are not the
    // UPS group's.
    EXPECT_EQ(set(loadGroups(), 2, {2, 1}, MibValue::Integer(6)), 0);
    EXPECT_EQ(rowsOf(loadGroups()), joined({numbered("1", 2), numbered("2", 2)}));
    EXPECT_EQ(loadGroups().device_rows(2), 2u);
    EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1", "2"}));

    // Device 1's load groups carry the UPS table with them.
    EXPECT_EQ(set(loadGroups(), 2, {1, 3}, MibValue::Integer(4)), 0);
    EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1", "2", "3"}));
    EXPECT_EQ(upsLoadGroups().count(), 3u);
    engine.deleteAnswer = 2;  // any non-zero answer deletes a load group
    EXPECT_EQ(set(loadGroups(), 2, {1, 1}, MibValue::Integer(6)), 0);
    EXPECT_EQ(set(loadGroups(), 2, {1, 1}, MibValue::Integer(6)), 0);
    EXPECT_EQ(rowsOf(loadGroups()), joined({numbered("1", 1), numbered("2", 2)}));
    EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1"}));

    const std::vector<std::pair<char, uint32_t>> calls = {
        {'a', 0x0B0240}, {'a', 0x0B0104}, {'d', 0x0E0201}, {'a', 0x0E0103}, {'d', 0x0E0101}, {'d', 0x0E0101},
    };
    EXPECT_EQ(engine.calls, calls);
    // The status of the made row, and 6 to the row the manager destroyed.
    const std::vector<Write> writes = {
        {96, 0x0B0040, 2, KEYED_INTEGER, "4"}, {95, 0x0B0004, 2, KEYED_INTEGER, "5"},
        {96, 0x0E0001, 2, KEYED_INTEGER, "6"}, {95, 0x0E0003, 2, KEYED_INTEGER, "4"},
        {95, 0x0E0001, 2, KEYED_INTEGER, "6"}, {95, 0x0E0001, 2, KEYED_INTEGER, "6"},
    };
    EXPECT_EQ(world.writes, writes);

    // A row whose key has no room for it: the engine is not asked.
    engine.calls.clear();
    EXPECT_EQ(loadGroups().addrow(2, 255), 0);
    EXPECT_EQ(set(loadGroups(), 2, {2, 256}, MibValue::Integer(4)), 2);
    EXPECT_EQ(set(loadGroups(), 2, {2, 255}, MibValue::Integer(6)), 0);
    EXPECT_EQ(loadGroups().addrow(2, 300), 0);
    EXPECT_EQ(set(loadGroups(), 2, {2, 300}, MibValue::Integer(6)), 5);
    EXPECT_EQ(engine.calls, (std::vector<std::pair<char, uint32_t>>{{'d', 0x0E02FF}}));
}

// A request's undo takes each change back in the row it was made in: a
// destroy of a load group moves the device's later load groups down one (in
// the UPS load-group table too, for device 1), and only the device's.
TEST_F(DeviceSubTablesTest, UndoFindsItsLoadGroupAgainAfterTheRequestDestroyedAnEarlierOne) {
    ASSERT_NE(add(97, {0, 0, 0, 3}), nullptr);
    ASSERT_NE(add(98, {0, 0, 0, 2}), nullptr);
    FakeRowEngine engine;
    acceptRows(engine);
    apply(loadGroups(), 3, {1, 3}, MibValue::OctetString("changed"));
    apply(upsLoadGroups(), 4, {3}, MibValue::OctetString("ups"));
    apply(loadGroups(), 2, {1, 4}, MibValue::Integer(4));
    apply(loadGroups(), 6, {2, 2}, MibValue::Integer(5));
    apply(loadGroups(), 2, {1, 1}, MibValue::Integer(6));
    ASSERT_EQ(rowsOf(loadGroups()), joined({numbered("1", 3), numbered("2", 2)}));
    world.writes.clear();
    engine.calls.clear();

    EXPECT_FALSE(journal.undo()) << "a destroy is not taken back";
    // Newest first: device 2's cell where it was; the load group made,
    // now 1.3, destroyed again; the UPS cell and the name of load group
    // 1.3, now 1.2, written back there.
    const std::vector<Write> writes = {
        {98, 0x0E0002, 6, KEYED_INTEGER, std::to_string(integerCell(98, 0x0E0002, 6))},
        {97, 0x0E0003, 2, KEYED_INTEGER, "6"},
        {97, 0x0E0002, 4, KEYED_OCTET_STRING, textCell(97, 0x0E0003, 4)},
        {97, 0x0E0002, 3, KEYED_OCTET_STRING, textCell(97, 0x0E0003, 3)},
    };
    EXPECT_EQ(world.writes, writes);
    EXPECT_EQ(engine.calls, (std::vector<std::pair<char, uint32_t>>{{'d', 0x0E0103}}));
    EXPECT_EQ(rowsOf(loadGroups()), joined({numbered("1", 2), numbered("2", 2)}));
    EXPECT_EQ(rowsOf(upsLoadGroups()), (Rows{"1", "2"}));
}

// The device is found by its key when an earlier device went meanwhile; a
// step whose device or row is gone, or whose made row is no longer the
// device's last, writes nothing and fails.
TEST_F(DeviceSubTablesTest, UndoFollowsItsDeviceAndWritesNothingWhereItsRowIsGone) {
    ASSERT_NE(add(101, {1, 1, 0, 0}), nullptr);
    ASSERT_NE(add(102, {1, 1, 1, 1}), nullptr);
    FakeRowEngine engine;
    acceptRows(engine);
    apply(loads(), 12, {2, 1}, MibValue::Integer(30));
    apply(controls(), 3, {1, 1}, MibValue::Integer(1));
    apply(loadGroups(), 2, {2, 2}, MibValue::Integer(4));
    apply(schedules(), 2, {2, 2}, MibValue::Integer(5));
    // Meanwhile the engine: device 101 goes, 102 becomes device 1 (and
    // reports the load group made); 102 registers a third schedule.
    setTag(102, [](devicetest::TestDevice& d) { d.more.loadGroups = 2; });
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 101));
    EXPECT_EQ(schedules().addrow(1, 3), 0);
    world.writes.clear();
    engine.calls.clear();

    EXPECT_FALSE(journal.undo());
    EXPECT_EQ(engine.calls, (std::vector<std::pair<char, uint32_t>>{{'d', 0x0E0102}}));
    const std::vector<Write> writes = {
        {102, 0x0E0002, 2, KEYED_INTEGER, "6"},
        {102, 0x040001, 12, KEYED_INTEGER, std::to_string(integerCell(102, 0x040001, 12))},
    };
    EXPECT_EQ(world.writes, writes);
    EXPECT_EQ(rowsOf(schedules()), numbered("1", 3));
}

}  // namespace
