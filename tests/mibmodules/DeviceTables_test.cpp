// The device group's tables (device, main load, variables, events) against
// the engine's device list, without a running agent: rows that follow the
// devices as the engine adds and deletes them through the facade, cells
// addressed by device number, sub-key and column, the float cells of the
// variables, the per-device row counts, and zwDevValue's row status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/ZelvoSnmp.h"
#include "engine/server/ServerEx.h"
#include "mibmodules/DeviceDoubles.h"
#include "mibmodules/DeviceTables.h"
#include "support/LogTestSupport.h"

namespace {

using devicetest::DeviceWorld;
using devicetest::Write;
using devicetest::integerCell;
using devicetest::textCell;

using Rows = std::vector<std::string>;

Rows rowsOf(const MibTable* table) {
    Rows rows;
    for (const Oidx& index : table->rows()) rows.push_back(index.toString());
    return rows;
}

class DeviceTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = new CServerEx("CServer#");
        g_pServer = server;
        server->SetSnmp(new CZelvoSnmp());
        // The list has started: its saves are written (a manager's destroy
        // is refused while they are held).
        devices().AllowUpdates(1);
        group = std::make_unique<zelvoware_devtable_mib>();
        ASSERT_NE(zw_devtable_entry::instance, nullptr);
        ASSERT_NE(zw_devmainloadtable_entry::instance, nullptr);
        ASSERT_NE(zw_devvartable_entry::instance, nullptr);
        ASSERT_NE(zw_devevttable_entry::instance, nullptr);
    }
    void TearDown() override {
        delete server;
        g_pServer = nullptr;
        group.reset();
    }

    CDevices& devices() { return server->GetDevices(); }
    devicetest::TestDevice* add(uint32_t tag, uint32_t variables, uint32_t events) {
        return devicetest::addTestDevice(devices(), world, tag, variables, events);
    }
    zw_devtable_entry& deviceTable() { return *zw_devtable_entry::instance; }
    zw_devmainloadtable_entry& mainLoad() { return *zw_devmainloadtable_entry::instance; }
    zw_devvartable_entry& variables() { return *zw_devvartable_entry::instance; }
    zw_devevttable_entry& events() { return *zw_devevttable_entry::instance; }

    MibValue get(MibTable& table, int column, std::initializer_list<oid> index, int expectedStatus = 0) {
        return devicetest::getCell(table, column, index, expectedStatus);
    }
    int set(MibTable& table, int column, std::initializer_list<oid> index, const MibValue& value) {
        return devicetest::setCell(table, column, index, value);
    }
    void expectRows(const Rows& device, const Rows& vars, const Rows& evts, const char* when) {
        EXPECT_EQ(rowsOf(&deviceTable()), device) << when;
        EXPECT_EQ(deviceTable().count(), device.size()) << when;
        EXPECT_EQ(rowsOf(&mainLoad()), device) << when;
        EXPECT_EQ(rowsOf(&variables()), vars) << when;
        EXPECT_EQ(rowsOf(&events()), evts) << when;
        // zwNumDevices is the engine's count of devices.
        EXPECT_EQ(server->SnmpGetLongValByKey(0x85010005, 0, 0), static_cast<int32_t>(device.size())) << when;
    }

    logtest::TempDir dir;
    devicetest::DeviceFilesIn files{dir.path};
    DeviceWorld world;
    CServerEx* server = nullptr;
    std::unique_ptr<zelvoware_devtable_mib> group;
};

TEST_F(DeviceTablesTest, RowsFollowTheDevicesAsTheEngineAddsAndDeletesThem) {
    expectRows({}, {}, {}, "no device");
    ASSERT_NE(add(11, 0, 2), nullptr);
    ASSERT_NE(add(12, 1, 0), nullptr);
    ASSERT_NE(add(13, 2, 3), nullptr);
    expectRows({"1", "2", "3"}, {"2.1", "3.1", "3.2"}, {"1.1", "1.2", "3.1", "3.2", "3.3"}, "three devices");
    EXPECT_EQ(events().device_count(), 3u);
    EXPECT_EQ(events().device_rows(3), 3u);

    // The first device now reports one event: the rebuild after the
    // removal of the second takes the counts as they are now, and the third
    // device's rows follow it to number 2.
    {
        ScopedLock<Mutex> list(devices().GetLock());
        static_cast<devicetest::TestDevice*>(devices().GetAt(0))->events = 1;
    }
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 12));
    expectRows({"1", "2"}, {"2.1", "2.2"}, {"1.1", "2.1", "2.2", "2.3"}, "the middle device deleted");
    EXPECT_EQ(events().device_count(), 2u);
    EXPECT_EQ(get(events(), 4, {2, 3}).octets, textCell(13, 0x030003, 4));

    // A new device takes the next row, its sub-table rows with it.
    ASSERT_NE(add(14, 1, 1), nullptr);
    expectRows({"1", "2", "3"}, {"2.1", "2.2", "3.1"}, {"1.1", "2.1", "2.2", "2.3", "3.1"}, "a device added");

    for (uint32_t tag : {11u, 14u, 13u}) {
        ASSERT_TRUE(devicetest::deleteTestDevice(devices(), tag)) << tag;
    }
    expectRows({}, {}, {}, "every device deleted");
    EXPECT_EQ(events().device_count(), 0u);

    // The facade's delete on an empty device table changes nothing.
    CZelvoSnmp* facade = static_cast<CZelvoSnmp*>(server->GetSnmp());
    facade->SnmpDeleteDevice(1);
    EXPECT_EQ(deviceTable().delrow(), 0);
    expectRows({}, {}, {}, "a delete on the empty table");
}

TEST_F(DeviceTablesTest, CellsAreTheDevicesCellsByNumberSubKeyAndColumn) {
    ASSERT_NE(add(21, 1, 2), nullptr);
    ASSERT_NE(add(22, 2, 2), nullptr);
    struct Case {
        MibTable* table;
        int column;
        std::initializer_list<oid> index;
        MibValue expected;
    };
    const Case cases[] = {
        {&deviceTable(), 1, {2}, MibValue::Integer(2)},
        {&deviceTable(), 2, {1}, MibValue::Integer(DEVICE_STATUS_READY)},
        {&deviceTable(), 8, {2}, MibValue::OctetString("Maker 22")},
        {&deviceTable(), 10, {1}, MibValue::OctetString("Device 21")},
        {&deviceTable(), 17, {2}, MibValue::Integer(2)},
        {&deviceTable(), 18, {2}, MibValue::Integer(2)},
        {&mainLoad(), 1, {2}, MibValue::Integer(integerCell(22, 0x040000, 1))},
        {&mainLoad(), 3, {1}, MibValue::Integer(integerCell(21, 0x040000, 3))},
        {&variables(), 1, {2, 2}, MibValue::Integer(integerCell(22, 0x020002, 1))},
        {&variables(), 6, {1, 1}, MibValue::OctetString(textCell(21, 0x020001, 6))},
        {&variables(), 10, {2, 1}, MibValue::OctetString("0")},
        {&events(), 1, {1, 2}, MibValue::Integer(integerCell(21, 0x030002, 1))},
        {&events(), 4, {2, 1}, MibValue::OctetString(textCell(22, 0x030001, 4))},
        {&events(), 39, {2, 2}, MibValue::Integer(integerCell(22, 0x030002, 39))},
    };
    for (const Case& c : cases) {
        const MibValue value = get(*c.table, c.column, c.index);
        EXPECT_EQ(value.type, c.expected.type) << c.table->key().toString() << "." << c.column;
        EXPECT_EQ(value.integer, c.expected.integer) << c.table->key().toString() << "." << c.column;
        EXPECT_EQ(value.octets, c.expected.octets) << c.table->key().toString() << "." << c.column;
    }
    // Absent rows and columns.
    get(deviceTable(), 1, {3}, SNMP_NOSUCHINSTANCE);
    get(events(), 1, {1, 3}, SNMP_NOSUCHINSTANCE);
    get(variables(), 16, {1, 1}, SNMP_NOSUCHINSTANCE);
    get(events(), 40, {1, 1}, SNMP_NOSUCHINSTANCE);

    // SETs of writable cells reach the device at once and succeed.
    EXPECT_EQ(set(deviceTable(), 10, {2}, MibValue::OctetString("rack")), 0);
    EXPECT_EQ(set(deviceTable(), 13, {1}, MibValue::OctetString("north")), 0);
    EXPECT_EQ(set(mainLoad(), 3, {2}, MibValue::Integer(7)), 0);
    EXPECT_EQ(set(variables(), 6, {2, 2}, MibValue::OctetString("12.5")), 0);
    EXPECT_EQ(set(events(), 7, {1, 2}, MibValue::Integer(5)), 0);
    EXPECT_EQ(set(events(), 8, {2, 1}, MibValue::OctetString("/bin/true")), 0);
    EXPECT_EQ(set(events(), 22, {2, 2}, MibValue::Integer(-1)), 0);
    const std::vector<Write> expected = {
        {22, 0, 10, KEYED_OCTET_STRING, "rack"},       {21, 0, 13, KEYED_OCTET_STRING, "north"},
        {22, 0x040000, 3, KEYED_INTEGER, "7"},         {22, 0x020002, 6, KEYED_OCTET_STRING, "12.5"},
        {21, 0x030002, 7, KEYED_INTEGER, "5"},         {22, 0x030001, 8, KEYED_OCTET_STRING, "/bin/true"},
        {22, 0x030002, 22, KEYED_INTEGER, "-1"},
    };
    EXPECT_EQ(world.writes, expected);

    // What the tables refuse before the device is asked.
    devicetest::expectRefused({
        {&deviceTable(), 17, {1}, MibValue::Integer(3), SNMP_ERR_NOTWRITABLE},
        {&deviceTable(), 8, {1}, MibValue::OctetString("x"), SNMP_ERR_NOTWRITABLE},
        {&deviceTable(), 10, {3}, MibValue::OctetString("x"), SNMP_ERR_NOCREATION},
        {&deviceTable(), 10, {1}, MibValue::Integer(1), SNMP_ERR_WRONGTYPE},
        {&mainLoad(), 1, {1}, MibValue::Integer(1), SNMP_ERR_NOTWRITABLE},
        {&variables(), 10, {1, 1}, MibValue::OctetString("1.0"), SNMP_ERR_NOTWRITABLE},
        {&events(), 6, {1, 1}, MibValue::Integer(1), SNMP_ERR_NOTWRITABLE},
        {&events(), 7, {1, 3}, MibValue::Integer(1), SNMP_ERR_NOCREATION},
    });
    EXPECT_EQ(world.writes.size(), expected.size());
}

uint32_t bitsOf(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

TEST(DeviceFloatText, PrintsTheWidenedFloatWithTheRowsDecimals) {
    struct Case {
        float value;
        int32_t precision;
        std::string text;
    };
    const Case cases[] = {
        {230.0f, 2, "230.00"},
        {230.0f, 0, "230"},
        {0.1f, 9, "0.100000001"},  // widened, not the decimal that was meant
        {-12.25f, 1, "-12.2"},      // round half to even of the exact binary value
        {1.5f, -1, "1.500000"},     // a negative precision gives six decimals
        {1e9f, 6, "1000000000.000000"},
        {0.0f, 3, "0.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zelvoware_device_fltcol::render(bitsOf(c.value), c.precision), c.text) << c.value;
    }
    // Longer than the 15 characters a fixed buffer would hold: the whole
    // text, however large the value or the precision a device reports.
    EXPECT_EQ(zelvoware_device_fltcol::render(bitsOf(3.0e38f), 2).size(), 42u);
    const std::string longest = zelvoware_device_fltcol::render(bitsOf(1.0f), 2147483647);
    EXPECT_EQ(longest.size(), 2u + zelvoware_device_fltcol::FLOAT_DECIMALS_LIMIT);
    EXPECT_EQ(longest.substr(0, 5), "1.000");
    // The smallest single-precision value still shows a digit.
    EXPECT_NE(zelvoware_device_fltcol::render(1u, 2147483647).back(), '0');
}

TEST_F(DeviceTablesTest, FloatCellsReadTheirDecimalsFromColumnNineOfTheirRow) {
    ASSERT_NE(add(31, 2, 0), nullptr);
    world.floats[std::make_tuple(31u, 0x020001u, 9u)] = 2;
    world.floats[std::make_tuple(31u, 0x020001u, 10u)] = static_cast<int32_t>(bitsOf(230.0f));
    world.floats[std::make_tuple(31u, 0x020001u, 15u)] = static_cast<int32_t>(bitsOf(-0.5f));
    world.floats[std::make_tuple(31u, 0x020002u, 11u)] = static_cast<int32_t>(bitsOf(0.1f));
    world.floats[std::make_tuple(31u, 0x020002u, 9u)] = 9;
    EXPECT_EQ(get(variables(), 10, {1, 1}).octets, "230.00");
    EXPECT_EQ(get(variables(), 15, {1, 1}).octets, "-0.50");
    EXPECT_EQ(get(variables(), 11, {1, 2}).octets, "0.100000001");
    EXPECT_EQ(get(variables(), 12, {1, 2}).octets, "0.000000000");
    EXPECT_EQ(get(variables(), 9, {1, 2}).integer, 9);
    EXPECT_EQ(get(variables(), 10, {1, 1}).type, ASN_OCTET_STR);
}

TEST_F(DeviceTablesTest, PerDeviceRowCountsOfTheEventTable) {
    zw_devevttable_entry& table = events();
    EXPECT_EQ(table.addrow(1, 2), 2);
    EXPECT_EQ(table.addrow(2, 1), 1);
    EXPECT_EQ(table.addrow(3, 2), 2);
    EXPECT_EQ(table.device_count(), 3u);
    EXPECT_EQ(table.device_rows(1), 2u);
    EXPECT_EQ(table.device_rows(2), 1u);
    EXPECT_EQ(rowsOf(&table), (Rows{"1.1", "1.2", "2.1", "3.1", "3.2"}));

    EXPECT_EQ(table.addrow(1, 5), 5);
    EXPECT_EQ(table.device_count(), 3u);
    EXPECT_EQ(rowsOf(&table), (Rows{"1.1", "1.2", "1.3", "1.4", "1.5", "2.1", "3.1", "3.2"}));

    EXPECT_EQ(table.addrow(4, 0), 0);
    EXPECT_EQ(table.device_count(), 4u);
    EXPECT_EQ(table.device_rows(4), 0u);

    // A smaller count leaves no row of the device above it.
    EXPECT_EQ(table.addrow(1, 1), 1);
    EXPECT_EQ(table.addrow(3, -4), 0);
    EXPECT_EQ(rowsOf(&table), (Rows{"1.1", "2.1"}));

    // Device numbers and rows stay within what a sub-key can address.
    EXPECT_EQ(table.addrow(0, 1), -1);
    EXPECT_EQ(table.addrow(-3, 1), -1);
    EXPECT_EQ(table.addrow(0x10000, 1), -1);
    EXPECT_EQ(table.device_count(), 4u);
    EXPECT_EQ(table.addrow(2, 0x10005), 0xFFFF);
    EXPECT_EQ(table.size(), 1u + 0xFFFFu);
    EXPECT_TRUE(table.has_row(MibTable::index({2, 0xFFFF})));
    EXPECT_FALSE(table.has_row(MibTable::index({2, 0x10000})));

    // A rebuild with no device leaves the table and its counts empty.
    table.delrow();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.device_count(), 0u);
}

TEST_F(DeviceTablesTest, VariableRowsAreAddedFromTheCallersOldCount) {
    zw_devvartable_entry& table = variables();
    EXPECT_EQ(table.addrow(2, 2, 5), 0);
    EXPECT_EQ(rowsOf(&table), (Rows{"2.3", "2.4", "2.5"}));
    EXPECT_EQ(table.addrow(2, 5, 5), 0);
    EXPECT_EQ(table.addrow(2, 5, 3), 0);
    EXPECT_EQ(table.addrow(0, 0, 3), 0);
    EXPECT_EQ(rowsOf(&table), (Rows{"2.3", "2.4", "2.5"}));
    EXPECT_EQ(table.device_rows(2), 5u);
    // The facade's registration then gives the device exactly its rows.
    EXPECT_EQ(table.facadeAddRows(2, 1), 0);
    EXPECT_EQ(rowsOf(&table), (Rows{"2.1"}));
    EXPECT_EQ(table.facadeAddRows(0, 1), -1);
    table.delrow();
    EXPECT_EQ(table.size(), 0u);
}

// zwDevValue: the status of a device, and the only way a manager removes
// one.
TEST_F(DeviceTablesTest, DeviceValueSetsStatusRefusesCreatesAndDestroysDevices) {
    ASSERT_NE(add(41, 0, 1), nullptr);
    ASSERT_NE(add(42, 1, 2), nullptr);
    ASSERT_NE(add(43, 2, 3), nullptr);
    zw_devtable_entry& table = deviceTable();

    EXPECT_EQ(set(table, 2, {1}, MibValue::Integer(2)), 0);
    EXPECT_EQ(set(table, 2, {3}, MibValue::Integer(1)), 0);
    EXPECT_EQ(world.writes, (std::vector<Write>{{41, 0, 2, KEYED_INTEGER, "2"}, {43, 0, 2, KEYED_INTEGER, "1"}}));
    world.writes.clear();

    struct Case {
        oid row;
        long value;
        int result;
    };
    const Case refused[] = {
        {4, 4, MibRowStatus::ROW_REFUSED},  // the engine makes no device for a manager
        {4, 5, MibRowStatus::ROW_REFUSED},
        {5, 4, MibRowStatus::ROW_ABSENT},   // not the next row
        {1, 4, MibRowStatus::ROW_EXISTS},
        {2, 3, MibRowStatus::ROW_EXISTS},
        {4, 6, MibRowStatus::ROW_ABSENT},
        {4, 1, MibRowStatus::ROW_ABSENT},
        {0, 1, MibRowStatus::ROW_EXISTS},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(set(table, 2, {c.row}, MibValue::Integer(c.value)), c.result) << c.row << "=" << c.value;
    }
    EXPECT_EQ(rowsOf(&table), (Rows{"1", "2", "3"}));
    EXPECT_EQ(devices().GetCount(), 3);

    // Destroying device 2: the list deletes it and renumbers the third;
    // the tables settle to the two devices left.
    EXPECT_EQ(set(table, 2, {2}, MibValue::Integer(MibRowStatus::destroy)), 0);
    EXPECT_EQ(devices().GetCount(), 2);
    expectRows({"1", "2"}, {"2.1", "2.2"}, {"1.1", "2.1", "2.2", "2.3"}, "after a manager's destroy");
    EXPECT_EQ(get(table, 8, {2}).octets, "Maker 43");
    // The device that moved up into row 2 is not told "destroy".
    EXPECT_TRUE(world.writes.empty());
}

// A device that registers while a manager's destroy is under way (its
// thread already waiting for the device list) waits until the rows have
// settled, then takes the next row: no deadlock, and no device is left with
// a row number the table does not hold.
TEST_F(DeviceTablesTest, DeviceRegisteringDuringADestroyGetsTheNextRow) {
    for (uint32_t round = 0; round < 20; ++round) {
        const uint32_t first = 500 + 2 * round;
        devicetest::TestDevice* going = add(first, 0, 1);
        ASSERT_NE(going, nullptr);
        ASSERT_NE(add(first + 1, 0, 1), nullptr);
        std::thread engine;
        going->onDestroy = [&] {
            engine = std::thread([this, round] { add(900 + round, 0, 1); });
            // Long enough for the thread to be waiting for the list lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        ASSERT_EQ(set(deviceTable(), 2, {1}, MibValue::Integer(MibRowStatus::destroy)), 0);
        engine.join();
        {
            ScopedLock<Mutex> list(devices().GetLock());
            ASSERT_EQ(devices().GetCount(), 2) << round;
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(devices().GetAt(i)->GetSnmpIndex(), static_cast<uint32_t>(i + 1)) << round;
            }
        }
        expectRows({"1", "2"}, {}, {"1.1", "2.1"}, "a device registered during a destroy");
        // The next round starts without devices.
        ASSERT_TRUE(devicetest::deleteTestDevice(devices(), first + 1));
        ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 900 + round));
    }
}

}  // namespace
