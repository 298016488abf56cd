// The device group (1.3.6.1.4.1.32473.10.2) in the running agent, through
// Net-SNMP's tools: devices of the engine's device list (stand-ins without
// a remote engine) appear as rows of the device, main-load, variable and
// event tables; walks go column by column and skip the empty tables; SETs
// reach the devices; rows go as devices go, whether the engine or a manager
// removes them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_inprocess/AgentFixture.h"
#include "agent_inprocess/TestTables.h"
#include "mibmodules/DeviceDoubles.h"
#include "mibmodules/DeviceTables.h"
#include "support/LogTestSupport.h"
#include "support/SnmpTools.h"

namespace {

using agenttest::tool;
using devicetest::Write;

// By the default access rules, "wicket" may read but not write and "harborkey" may do both.
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
// Entry OIDs end before the column, so an instance is entry, column, then the row index (device,
// or device and row).
const std::string kGroup = ".1.3.6.1.4.1.32473.10.2";
const std::string kNumDevices = kGroup + ".1.0";
const std::string kDevice = kGroup + ".2.1";
const std::string kVariable = kGroup + ".3.1.1";
const std::string kEvent = kGroup + ".3.2.1";
const std::string kMainLoad = kGroup + ".4.1";

// Each test starts with an empty device list and empty tables, and records the devices' writes in
// `world`.
class DeviceTablesAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(zw_devtable_entry::instance, nullptr) << "the device group is not registered";
        // Holds only if the previous test's TearDown removed every device.
        ASSERT_EQ(zw_devtable_entry::instance->count(), 0u);
        // The list has started: its saves are written (a manager's destroy
        // is refused while they are held).
        devices().AllowUpdates(1);
    }
    // Deletes index 0 each time because a deletion moves the later devices up, and holds the
    // list's lock so the agent sees no half-emptied list.
    void TearDown() override {
        // Every device goes, so the next test starts with empty tables.
        CDevices& list = devices();
        ScopedLock<Mutex> guard(list.GetLock());
        while (list.GetCount() > 0) {
            list.Delete(list.GetAt(0), 1);
        }
    }
    CDevices& devices() { return g_pServer->GetDevices(); }
    // The test device gets `variables` variable rows and `events` event rows, numbered from 1
    // under its device index.
    void add(uint32_t tag, uint32_t variables, uint32_t events) {
        ASSERT_NE(devicetest::addTestDevice(devices(), world, tag, variables, events), nullptr) << tag;
    }
    // Copied under the list's lock, because the agent's own thread records writes as SETs reach
    // the devices.
    std::vector<Write> writes() {
        ScopedLock<Mutex> guard(devices().GetLock());
        return world.writes;
    }
    // Walks the whole group and returns the OIDs with a leading dot added, so they compare with
    // the constants above.
    std::vector<std::string> walk(const std::string& walker, const std::vector<std::string>& options) {
        const gwtest::Finished result = tool(walker, options, {kGroup});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::string> oids;
        for (const gwtest::VarBind& vb : gwtest::parseVarBinds(result.out)) oids.push_back("." + vb.oid);
        return oids;
    }
    gwtest::Finished run(const std::string& name, const std::vector<std::string>& options,
                         const std::vector<std::string>& args) {
        return tool(name, options, args);
    }

    logtest::TempDir dir;
    devicetest::DeviceFilesIn files{dir.path};
    testtables::AttachedFacade facade;
    devicetest::DeviceWorld world;
};

// The group's walk: zwNumDevices, then each non-empty table column after
// column, rows in index order.
std::vector<std::string> expectedWalk(const std::vector<std::string>& deviceRows,
                                      const std::vector<std::string>& variableRows,
                                      const std::vector<std::string>& eventRows) {
    // A table whose rows vector is empty adds nothing, so empty tables drop out of the walk.
    // Main-load rows reuse the device rows, one per device. For example, devices {"1","2"} put
    // .2.1.1.1 and .2.1.1.2 before .2.1.2.1.
    std::vector<std::string> oids = {kNumDevices};
    const auto table = [&](const std::string& entry, int columns, const std::vector<std::string>& rows) {
        for (int column = 1; column <= columns; ++column) {
            for (const std::string& row : rows) oids.push_back(entry + "." + std::to_string(column) + "." + row);
        }
    };
    table(kDevice, 28, deviceRows);
    table(kVariable, 15, variableRows);
    table(kEvent, 39, eventRows);
    table(kMainLoad, 4, deviceRows);
    return oids;
}

TEST_F(DeviceTablesAgent, WalksGoColumnByColumnAndSkipEmptyTables) {
    // No device: the group is its count alone.
    EXPECT_EQ(walk("snmpwalk", kReader), std::vector<std::string>{kNumDevices});

    // Device 1 has two events and device 2 one, so the event rows are 1.1, 1.2 and 2.1, and the
    // variable table stays empty.
    add(1, 0, 2);
    add(2, 0, 1);
    const std::vector<std::string> filled = expectedWalk({"1", "2"}, {}, {"1.1", "1.2", "2.1"});
    EXPECT_EQ(walk("snmpwalk", kReader), filled);
    // The bulk walk gets seven repetitions per request, so its responses cross from one table into
    // the next.
    EXPECT_EQ(walk("snmpbulkwalk", {"-v2c", "-c", "wicket", "-Cr7"}), filled);
    EXPECT_EQ(walk("snmpwalk", {"-v1", "-c", "wicket"}), filled);

    struct Case {
        const char* name;
        std::string tool;
        std::vector<std::string> args;
        std::string expect;
        // Only the bulk case overrides these: zero non-repeaters and three repetitions, so one
        // request returns the last event cell and the first two main-load cells.
        std::vector<std::string> options = kReader;
    };
    const std::vector<Case> cases = {
        {"the count", "snmpget", {kNumDevices}, kNumDevices + " = INTEGER: 2"},
        {"a device's number", "snmpget", {kDevice + ".1.2"}, kDevice + ".1.2 = INTEGER: 2"},
        {"its maker", "snmpget", {kDevice + ".8.2"}, kDevice + ".8.2 = STRING: \"Maker 2\""},
        {"its event count", "snmpget", {kDevice + ".18.1"}, kDevice + ".18.1 = INTEGER: 2"},
        {"an absent device", "snmpget", {kDevice + ".1.3"}, "No Such Instance"},
        {"an event's name", "snmpget", {kEvent + ".4.1.2"}, "STRING: \"1/30002/4\""},
        {"an absent event", "snmpget", {kEvent + ".4.2.2"}, "No Such Instance"},
        {"an absent variable", "snmpget", {kVariable + ".1.1.1"}, "No Such Instance"},
        {"after the device table the events", "snmpgetnext", {kDevice + ".28.2"},
         kEvent + ".1.1.1 = INTEGER: " + std::to_string(devicetest::integerCell(1, 0x030001, 1))},
        {"after the events the main load", "snmpgetnext", {kEvent + ".39.2.1"},
         kMainLoad + ".1.1 = INTEGER: " + std::to_string(devicetest::integerCell(1, 0x040000, 1))},
        {"a bulk across tables", "snmpbulkget", {kEvent + ".39.1.2"},
         kEvent + ".39.2.1 = INTEGER: " + std::to_string(devicetest::integerCell(2, 0x030001, 39)) + "\n" +
             kMainLoad + ".1.1 = INTEGER: " + std::to_string(devicetest::integerCell(1, 0x040000, 1)) + "\n" +
             kMainLoad + ".1.2 = INTEGER: " + std::to_string(devicetest::integerCell(2, 0x040000, 1)),
         {"-v2c", "-c", "wicket", "-Cn0", "-Cr3"}},
    };
    // Every case must succeed at the tool level; an absent instance shows up as "No Such Instance"
    // in the output, not as an error.
    for (const Case& c : cases) {
        const gwtest::Finished result = run(c.tool, c.options, c.args);
        EXPECT_EQ(result.exitStatus, 0) << c.name << "\n" << result.err;
        EXPECT_NE(result.out.find(c.expect), std::string::npos) << c.name << "\n" << result.out << result.err;
    }
}

TEST_F(DeviceTablesAgent, RowsFollowDevicesThatComeAndGo) {
    // Variable rows 1.1, 2.1 and 2.2; event rows 1.1, 2.1, 2.2 and 3.1 to 3.3.
    add(1, 1, 1);
    add(2, 2, 2);
    add(3, 0, 3);
    EXPECT_EQ(walk("snmpwalk", kReader),
              expectedWalk({"1", "2", "3"}, {"1.1", "2.1", "2.2"}, {"1.1", "2.1", "2.2", "3.1", "3.2", "3.3"}));
    // The engine deletes the middle device: the third takes its number.
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 2));
    // Device 3 is now index 2: its three events become 2.1 to 2.3, and the variable table keeps
    // only device 1's row.
    EXPECT_EQ(walk("snmpwalk", kReader), expectedWalk({"1", "2"}, {"1.1"}, {"1.1", "2.1", "2.2", "2.3"}));
    // Index 2's maker and event 2.3's name must be device 3's, proving the rows moved with the
    // device.
    const gwtest::Finished moved = run("snmpget", kReader, {kDevice + ".8.2", kEvent + ".4.2.3"});
    EXPECT_NE(moved.out.find("STRING: \"Maker 3\""), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find("STRING: \"3/30003/4\""), std::string::npos) << moved.out;
    // Devices are named by tag, since only two devices remain when tag 3 goes.
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 1));
    ASSERT_TRUE(devicetest::deleteTestDevice(devices(), 3));
    // With no device left, the bulk walk must again return only the count.
    EXPECT_EQ(walk("snmpbulkwalk", kReader), std::vector<std::string>{kNumDevices});
}

TEST_F(DeviceTablesAgent, SetsReachTheDevicesAndManagersMayOnlyDestroy) {
    add(1, 1, 1);
    add(2, 0, 2);
    // Each case succeeds or fails as stated, and its text must appear in the output or the error.
    agenttest::expectSets(kWriter, {
        {"a device's name", {kDevice + ".10.2", "s", "rack 4"}, true, "STRING: \"rack 4\""},
        {"an event's action mask", {kEvent + ".7.2.2", "i", "3"}, true, "INTEGER: 3"},
        {"an event's command", {kEvent + ".8.1.1", "s", "/bin/true"}, true, "STRING: \"/bin/true\""},
        {"a variable's value", {kVariable + ".6.1.1", "s", "230"}, true, "STRING: \"230\""},
        {"a main load", {kMainLoad + ".3.1", "i", "1"}, true, "INTEGER: 1"},
        {"a device's status", {kDevice + ".2.1", "i", "2"}, true, "INTEGER: 2"},
        {"a device's maker is read-only", {kDevice + ".8.1", "s", "x"}, false, "notWritable"},
        {"a variable's float is read-only", {kVariable + ".10.1.1", "s", "1.0"}, false, "notWritable"},
        {"an event's alarm state is read-only", {kEvent + ".6.1.1", "i", "1"}, false, "notWritable"},
        {"no event row is created", {kEvent + ".7.1.2", "i", "1"}, false, "noCreation"},
        {"a name is a string", {kDevice + ".10.1", "i", "1"}, false, "wrongType"},
        {"no device is created", {kDevice + ".2.3", "i", "4"}, false, "commitFailed"},
        {"nor waited for", {kDevice + ".2.3", "i", "5"}, false, "commitFailed"},
        {"no absent device is destroyed", {kDevice + ".2.3", "i", "6"}, false, "commitFailed"},
    });
    // Only the six accepted SETs reach a device, in request order. Each write holds the device
    // number, a key (0 for the device table), the column and the value; for example, "rack 4" is
    // column 10 of device 2.
    const std::vector<Write> expected = {
        {2, 0, 10, KEYED_OCTET_STRING, "rack 4"},  {2, 0x030002, 7, KEYED_INTEGER, "3"},
        {1, 0x030001, 8, KEYED_OCTET_STRING, "/bin/true"}, {1, 0x020001, 6, KEYED_OCTET_STRING, "230"},
        {1, 0x040000, 3, KEYED_INTEGER, "1"},      {1, 0, 2, KEYED_INTEGER, "2"},
    };
    EXPECT_EQ(writes(), expected);

    // A manager destroys the first device: the second moves up, and the
    // tables hold its rows alone.
    const gwtest::Finished destroy = run("snmpset", kWriter, {kDevice + ".2.1", "i", "6"});
    // The destroy (RowStatus 6) goes through because SetUp allowed updates; it is the only row
    // status a manager may set successfully.
    EXPECT_EQ(destroy.exitStatus, 0) << destroy.err;
    EXPECT_EQ(devices().GetCount(), 1);
    // Device 2 had no variables and two events, so after moving up it leaves event rows 1.1 and
    // 1.2.
    EXPECT_EQ(walk("snmpwalk", kReader), expectedWalk({"1"}, {}, {"1.1", "1.2"}));
    const gwtest::Finished moved = run("snmpget", kReader, {kDevice + ".8.1", kNumDevices});
    EXPECT_NE(moved.out.find("STRING: \"Maker 2\""), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find(kNumDevices + " = INTEGER: 1"), std::string::npos) << moved.out;
    // Renumbering the device that moved up sends nothing to it.
    EXPECT_EQ(writes().size(), expected.size()) << "nothing written to the device that moved up";
}

// An engine thread adds and deletes devices while managers walk the group
// and destroy devices: every walk completes in order, no lock is waited on
// for ever, and afterwards the rows are those of the devices in the list.
TEST_F(DeviceTablesAgent, RowsStayInStepWhileTheEngineAndManagersChangeDevices) {
    std::atomic<bool> done(false);
    std::thread engine([&] {
        // Sixty rounds add tags 100 and up, with 0 to 2 variables and 1 or 2 events. Above four
        // devices, the one at index 1 is deleted, so every later device moves up while the agent
        // serves requests.
        for (uint32_t round = 0; round < 60; ++round) {
            devicetest::addTestDevice(devices(), world, 100 + round, round % 3, 1 + round % 2);
            {
                ScopedLock<Mutex> guard(devices().GetLock());
                if (devices().GetCount() > 4) {
                    devices().Delete(devices().GetAt(1), 1);
                }
            }
            // The pause lets walks and destroys run between changes instead of after them all.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    int rounds = 0;
    // At least three rounds run even if the engine thread finishes first.
    while (!done || rounds < 3) {
        const gwtest::Finished walked = tool("snmpbulkwalk", kReader, {kGroup});
        EXPECT_EQ(walked.exitStatus, 0) << walked.err;
        // Refused when there is no device at that moment.
        tool("snmpset", kWriter, {kDevice + ".2.1", "i", "6"});
        ++rounds;
    }
    engine.join();

    // The lock keeps the list still while it is compared with the tables.
    ScopedLock<Mutex> guard(devices().GetLock());
    const int count = devices().GetCount();
    // Each device has exactly one device row and one main-load row.
    EXPECT_EQ(zw_devtable_entry::instance->count(), static_cast<unsigned long>(count));
    EXPECT_EQ(zw_devmainloadtable_entry::instance->count(), static_cast<unsigned long>(count));
    std::vector<Oidx> variableRows;
    std::vector<Oidx> eventRows;
    for (int i = 0; i < count; ++i) {
        devicetest::TestDevice* device = dynamic_cast<devicetest::TestDevice*>(devices().GetAt(i));
        ASSERT_NE(device, nullptr);
        // A device's SNMP index must be its position in the list plus one.
        const oid d = static_cast<oid>(i + 1);
        EXPECT_EQ(device->GetSnmpIndex(), d);
        // Expected rows follow each device's own counts, in index order, and are compared with the
        // tables' rows in that same order.
        for (oid row = 1; row <= device->variables; ++row) variableRows.push_back(MibTable::index({d, row}));
        for (oid row = 1; row <= device->events; ++row) eventRows.push_back(MibTable::index({d, row}));
    }
    EXPECT_EQ(zw_devvartable_entry::instance->rows(), variableRows);
    EXPECT_EQ(zw_devevttable_entry::instance->rows(), eventRows);
}

}  // namespace
