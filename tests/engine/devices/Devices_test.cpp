// The device list and the device entry, through a stand-in of a mirrored
// remote device and a facade that numbers device rows like the MIB does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/devices/DeviceDataEntry.h"
#include "engine/devices/DeviceEntry.h"
#include "engine/devices/Devices.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/ServerEx.h"
#include "foundation/BinaryFile.h"
#include "foundation/DataArchive.h"
#include "foundation/FileUtility.h"
#include "foundation/DeviceData.h"
#include "support/LogTestSupport.h"
#include "engine/consoles/ConsoleTestSupport.h"

namespace {

using consoletest::ByteWriter;
using consoletest::Bytes;

// Device rows as the MIB keeps them: registration appends a row and returns
// its 1-based index, a delete removes the last row. failNext makes the next
// registrations fail as the facade does (-1).
class RowFacade : public consoletest::RecordingFacade {
public:
    // A registration that is set to fail consumes one unit of failNext and returns -1 without
    // adding a row. Otherwise the row count grows by one and the new count is the row's index.
    // After two registrations the third returns 3, so registered rows are always 1..n without
    // gaps.
    int SnmpRegisterDevice() override {
        std::lock_guard<std::mutex> guard(lock);
        if (failNext > 0) {
            --failNext;
            return -1;
        }
        return ++rows;
    }
    // Every index passed is recorded, but the count always drops from the end, whichever row was
    // named. The list must therefore renumber the devices after the deleted one for them to match
    // the table. The floor at 0 keeps a delete on an empty table from going negative.
    void SnmpDeleteDevice(unsigned int index) override {
        std::lock_guard<std::mutex> guard(lock);
        deleted.push_back(index);
        if (rows > 0) {
            --rows;
        }
    }
    // Only the device row and the events count (the fourth argument) are recorded, and every call
    // succeeds. The cells test expects {row, 2}, matching MirroredDevice::GetEvtCount.
    int SnmpRegisterDeviceData(int device, int, int, int events, int, int, int) override {
        std::lock_guard<std::mutex> guard(lock);
        registeredData.push_back({device, events});
        return 1;
    }
    // Each overridden call takes this mutex, so the counters and vectors change one call at a
    // time.
    std::mutex lock;
    int rows = 0;
    // The number of upcoming registrations to refuse. The tests set it to 0 or 1 just before an
    // add.
    int failNext = 0;
    std::vector<unsigned int> deleted;
    std::vector<std::pair<int, int>> registeredData;
};

class DeviceServer : public CServerEx {
public:
    // The facade is handed to the server through SetSnmp. The raw pointer is kept so tests can
    // read its rows and the indexes it was asked to delete.
    DeviceServer() : CServerEx("CServer#") {
        facade = new RowFacade();
        SetSnmp(facade);
    }
    RowFacade* facade;
};

// Events as a device keeps them: a block of 24-byte records {header,
// value, 0}, moved word by word.
class EventTable : public CDeviceDataEntry {
public:
    // The key base equals the block's own sub-key, so records added with DATA_KEY_NEXT take keys
    // that follow on from it. The read-back test relies on this when it expects the next key to be
    // the last one plus 1.
    EventTable() {
        CreateEmptyFileBlock(DEVICE_SUB_KEY_EVENTS);
        SetKeyBase(DEVICE_SUB_KEY_EVENTS);
    }
    // The block is moved in 4-byte words at its current size. A null block moves nothing, and a
    // tail shorter than 4 bytes is not moved. Loading overwrites the block already allocated
    // rather than growing it.
    void Serialize(CDataArchive& archive) override {
        unsigned char* block = GetFileBlock();
        for (uint32_t at = 0; block != nullptr && at + 4 <= GetFileBlockSize(); at += 4) {
            uint32_t word = 0;
            if (archive.IsLoading()) {
                archive >> word;
                std::memcpy(block + at, &word, 4);
            } else {
                std::memcpy(&word, block + at, 4);
                archive << word;
            }
        }
    }
    void AddEvent(uint32_t value) {
        // The first four words follow the {size, key, 0, 0} header layout that the attached
        // records in the file tests also use. The size is 24, and the key is left for Add to
        // assign. The value is the first word after the header.
        uint32_t record[6] = {24, 0, 0, 0, value, 0};
        // The table count is raised only when Add reports success, so a refused record leaves
        // dwCount unchanged.
        if (Add(reinterpret_cast<DataHeader*>(record), DATA_KEY_NEXT, nullptr) != 0) {
            ++GetTableHeader()->dwCount;
        }
    }
    uint32_t ValueAt(int index) {
        DataHeader* record = GetAt(index);
        // A missing index reads as 0, the same as a stored 0. The tests tell an absent record
        // apart with GetAt returning null.
        return record != nullptr ? reinterpret_cast<uint32_t*>(record)[4] : 0;
    }
};

// A device of a remote engine as the mirrored device will be: it answers
// the device table (name, location, region of its own, the rest from the
// base items) and reads every other sub-table as INTEGER 0.
class MirroredDevice : public CDeviceEntry {
public:
    // position packs the remote engine index in the high 16 bits and the device's position in the
    // low 16. addDevice passes 1 << 16 | p.
    MirroredDevice(CDevices* list, uint32_t position) : CDeviceEntry(list), position(position) {}

    // The order is attach, then protocol, then events, then the base Initialize. The device is
    // marked initialised only when the base call succeeds. A failure returns the base result
    // unchanged.
    BOOL Initialize(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* model, const char* port,
                    const void* catalogueEntry) override {
        Attach(deviceIndex, record, port);
        SetProtocolName(record->dwProtocol);
        // Two events, saved with the device list.
        events.Initialize(this);
        // Values come from the low half of position. For p = 2 this gives 21 and 22, which
        // DeviceReadsItsOwnSubBlockBack reads back from the file.
        events.AddEvent((position & 0xFFFF) * 10 + 1);
        events.AddEvent((position & 0xFFFF) * 10 + 2);
        // The events slot is filled before the base Initialize, so whatever the base does with the
        // device's sub-blocks already finds this table.
        m_deviceBlock.data[DEVICE_SUB_EVENTS].pdh = &events;
        const BOOL result = CDeviceEntry::Initialize(deviceIndex, record, model, port, catalogueEntry);
        if (result) {
            SetInitialized();
        }
        return result;
    }
    // These are fixed answers: no alarms, and an event count of 2 that matches the two events
    // added. The engine index is 1 and the SNMP index is p for every device made by addDevice.
    uint32_t GetAlarmStatus() override { return 0; }
    uint32_t GetEvtCount() override { return 2; }
    uint32_t GetRemoteAgentIndex() override { return position >> 16; }
    uint32_t GetRemoteSnmpIndex() override { return position & 0xFFFF; }
    BOOL IsRemote() override { return 1; }
    // The high 16 bits of subKey select the sub-table. The device table goes to the base, and any
    // other table answers INTEGER 0 with length 4 and success. For example, subKey 0x030001
    // selects table 3 and reads 0 in the cells test.
    BOOL SnmpGetDeviceValue(uint32_t subKey, uint32_t column, uint32_t* type, KeyedSlot* value,
                            uint32_t* length) override {
        if ((subKey >> 16) == DEVICE_SUB_TABLE_DEVICE) {
            return SnmpGetDeviceData(column, type, value, length);
        }
        *type = KEYED_INTEGER;
        *value = 0;
        *length = 4;
        return 1;
    }
    // Only column 10 of the device table, given as an octet string, changes anything. The text is
    // taken by length rather than up to a terminator, and "@engine" is appended. It is stored as a
    // new string key, and the parent is asked to Update. So "rack" with length 4 reads back as
    // "rack@engine". Every other set is answered Done and ignored.
    KeyedSetResult SnmpSetDeviceValue(uint32_t subKey, uint32_t column, uint32_t type, const void* value,
                                      uint32_t length) override {
        if ((subKey >> 16) == DEVICE_SUB_TABLE_DEVICE && column == 10 && type == KEYED_OCTET_STRING) {
            const std::string name = std::string(static_cast<const char*>(value), length) + "@engine";
            m_attachProps.dwNameKey = GetParent()->GetDynamic().AddString(name.c_str(), DATA_KEY_NEXT);
            GetParent()->Update();
        }
        return KeyedSetResult::Done;
    }
    // The cells test expects this name for device 1 with number equal to the low 16 bits of its
    // key.
    std::string GetTemporaryName(uint32_t number) override { return "Device " + std::to_string(number) + "@engine"; }

    uint32_t position;
    EventTable events;
};

// This factory is given to AddDevice. The device's position comes from the record's remote agent
// index, not from its place in the list.
CDeviceEntry* createMirrored(CDevices* list, const DeviceAttachedEntry& record) {
    return new MirroredDevice(list, record.dwRemoteAgentIndex);
}

// Points the device file and its backup into a temporary directory.
class DeviceFiles {
public:
    // The TempDir member is built before this body runs, so its paths exist when the globals are
    // set.
    DeviceFiles() {
        setPath(g_szExtFile, dir.file("gwdvcext.dat").c_str());
        setPath(g_szExtBackup, dir.file("gwdvcext.bak").c_str());
    }
    // Both paths are cleared before the directory member is destroyed. Later code then finds no
    // path into a removed directory.
    ~DeviceFiles() {
        setPath(g_szExtFile, "");
        setPath(g_szExtBackup, "");
    }
    // This reads the global at each call, so it follows any repointing a test makes.
    std::string file() const { return g_szExtFile; }
    logtest::TempDir dir;
};

// These are the texts and port-type bits that addDevice stores in a new attached record.
struct DeviceTexts {
    const char* maker;
    const char* model;
    const char* port;
    uint32_t portType;
};

// Adds the device at position p of remote engine 1 as the remote-engine
// model will.
CDeviceEntry* addDevice(CDevices& devices, uint32_t p, const DeviceTexts& texts = {"Maker", "Model", "COM1", 0}) {
    // The lock is held while the strings go into the list's shared dynamic table and the record is
    // added. Both then happen as one change with respect to other threads.
    ScopedLock<Mutex> guard(devices.GetLock());
    DeviceAttachedEntry record{};
    record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
    CStringTable& dynamic = devices.GetDynamic();
    record.dwManufNameKey = dynamic.AddString(texts.maker, DATA_KEY_NEXT);
    record.dwModelNameKey = dynamic.AddString(texts.model, DATA_KEY_NEXT);
    record.dwPortNameKey = dynamic.AddString(texts.port, DATA_KEY_NEXT);
    record.dwRemoteAgentKey = dynamic.AddString("engine", DATA_KEY_NEXT);
    // 0x18 marks the device remote and active, and the port-type bits are ORed in. The cells test
    // reads column 4 as 0x08 for port type 0 and 0x0A for 0x02, and the server key test reads 0x0C
    // for 0x04.
    record.dwFlags = texts.portType | 0x18;
    // The remote engine is 1 in the high half and the position is in the low half. For example, p
    // = 2 gives 0x10002.
    record.dwRemoteAgentIndex = 1u << 16 | p;
    return devices.AddDevice(&record, texts.model, texts.port, createMirrored);
}

// SNMP indexes of the devices in list order.
std::vector<uint32_t> snmpIndexes(CDevices& devices) {
    // The count and every entry are read under one lock, so a concurrent add or delete cannot
    // shift the list mid-walk.
    ScopedLock<Mutex> guard(devices.GetLock());
    std::vector<uint32_t> indexes;
    for (int i = 0; i < devices.GetCount(); ++i) {
        indexes.push_back(devices.GetAt(i)->GetSnmpIndex());
    }
    return indexes;
}

// Device indexes are not renumbered by a delete, unlike SNMP indexes. Deleting the middle of three
// leaves {0, 2} while the SNMP indexes become {1, 2}.
std::vector<uint32_t> devIndexes(CDevices& devices) {
    ScopedLock<Mutex> guard(devices.GetLock());
    std::vector<uint32_t> indexes;
    for (int i = 0; i < devices.GetCount(); ++i) {
        indexes.push_back(devices.GetAt(i)->GetDevIndex());
    }
    return indexes;
}

class DevicesTest : public ::testing::Test {
protected:
    // The files member is declared before the server. The paths are therefore set before the
    // server is built, and the server is destroyed before the paths are cleared.
    void SetUp() override { ASSERT_TRUE(server.GetDevices().Initialize()); }
    CDevices& devices() { return server.GetDevices(); }
    DeviceFiles files;
    DeviceServer server;
};

// ------------------------------------------------------------ renumbering

const uint32_t NONE = DEVICE_SNMP_INDEX_NONE;

// Each case adds devices, optionally refuses one registration, deletes by list position, then
// checks both index sets, the facade's row deletes and the final row count.
struct RenumberCase {
    const char* name;
    int count;                        // devices added
    int failing;                      // 0-based device whose registration fails, -1 none
    std::vector<int> deletes;         // 0-based positions in the list at the time of each delete
    std::vector<uint32_t> expected;   // SNMP indexes afterwards, list order
    std::vector<uint32_t> devIndex;   // device indexes afterwards
    std::vector<unsigned int> rowDeletes;  // facade row deletes
    int rows;                         // device-table rows afterwards
};

class DeviceRenumberTest : public DevicesTest, public ::testing::WithParamInterface<RenumberCase> {};

TEST_P(DeviceRenumberTest, SnmpIndexesStayGapFree) {
    const RenumberCase& c = GetParam();
    for (int i = 0; i < c.count; ++i) {
        // failNext is reset to 0 for every other device, so a refusal never carries over to the
        // next add.
        server.facade->failNext = i == c.failing ? 1 : 0;
        ASSERT_NE(addDevice(devices(), static_cast<uint32_t>(i + 1)), nullptr);
    }
    // Positions are taken in the list as it stands at each delete. {0, 0} therefore deletes the
    // first device and then the one that was originally second.
    for (int position : c.deletes) {
        CDeviceEntry* device = devices().GetAt(position);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(devices().Delete(device, 1), 1);
    }
    EXPECT_EQ(snmpIndexes(devices()), c.expected);
    EXPECT_EQ(devIndexes(devices()), c.devIndex);
    EXPECT_EQ(server.facade->deleted, c.rowDeletes);
    EXPECT_EQ(server.facade->rows, c.rows);
    // Every registered device is reachable at its row, and no row beyond.
    for (uint32_t d = 1; d <= static_cast<uint32_t>(c.rows); ++d) {
        EXPECT_EQ(devices().SnmpGetLongDeviceData(d, 0, 1), static_cast<int32_t>(d)) << "row " << d;
    }
    uint32_t type = KEYED_INTEGER;
    KeyedSlot value = 0;
    uint32_t length = 4;
    // The row just past the last one must not be answered. The call returns 0.
    EXPECT_EQ(devices().SnmpGetDeviceData(c.rows + 1, 0, 1, &type, &value, &length), 0);
}

// Take DeleteBeforeUnregistered as an example. The second device's registration fails, so its
// index is NONE and the third device gets row 2. Deleting position 0 tells the facade to delete
// row 1. The third device moves to row 1, the unregistered one stays NONE, and the device indexes
// keep 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceRenumberTest,
    ::testing::Values(RenumberCase{"AddThree", 3, -1, {}, {1, 2, 3}, {0, 1, 2}, {}, 3},
                      RenumberCase{"DeleteMiddle", 3, -1, {1}, {1, 2}, {0, 2}, {2}, 2},
                      RenumberCase{"DeleteLast", 3, -1, {2}, {1, 2}, {0, 1}, {3}, 2},
                      RenumberCase{"DeleteFirstTwice", 3, -1, {0, 0}, {1}, {2}, {1, 1}, 1},
                      RenumberCase{"FailedRegistrationKeepsNoRow", 3, 1, {}, {1, NONE, 2}, {0, 1, 2}, {}, 2},
                      RenumberCase{"DeleteUnregistered", 3, 1, {1}, {1, 2}, {0, 2}, {}, 2},
                      RenumberCase{"DeleteBeforeUnregistered", 3, 1, {0}, {NONE, 1}, {1, 2}, {1}, 1},
                      RenumberCase{"DeleteAfterUnregistered", 3, 1, {2}, {1, NONE}, {0, 1}, {2}, 1}),
    [](const ::testing::TestParamInfo<RenumberCase>& info) { return std::string(info.param.name); });

// The list removes the device at row 2 and renumbers the one after it. It reports no row delete to
// the facade, so the MIB is left to drop its own row.
TEST_F(DevicesTest, ManagerRowDeleteLeavesTheRowToTheMib) {
    for (uint32_t p = 1; p <= 3; ++p) {
        ASSERT_NE(addDevice(devices(), p), nullptr);
    }
    // The row delete of the device table reaches the list through the server.
    EXPECT_EQ(server.SnmpDeleteRow(2), 1);
    EXPECT_TRUE(server.facade->deleted.empty());
    EXPECT_EQ(snmpIndexes(devices()), (std::vector<uint32_t>{1, 2}));
    // Only rows 1 and 2 remain, so row 3 is refused. So are an index that is no row at all and a
    // null device.
    EXPECT_EQ(server.SnmpDeleteRow(3), 0);
    EXPECT_EQ(devices().SnmpDeleteRow(0x10001), 0);
    EXPECT_EQ(devices().Delete(nullptr, 1), 0);
}

// The bytes of the attached-device records as the list holds them.
Bytes attachedRecords(CDevices& devices) {
    // The raw attached block is copied under the lock, so callers can compare it byte for byte
    // before and after a refused delete.
    ScopedLock<Mutex> guard(devices.GetLock());
    const CDeviceAttachedTable& table = devices.GetAttachedTable();
    return Bytes(table.GetFileBlock(), table.GetFileBlock() + table.GetFileBlockSize());
}

// A manager's destroy is answered only once the device file no longer
// holds the device. A save that fails, or saves held for a remote-engine
// change, keep the device in its place with its record (on disk as well:
// see the end-to-end test of a full disk). The engine's own removal of a
// device whose remote engine goes cannot keep it: its save is owed.
TEST_F(DevicesTest, AManagerDestroyIsRefusedUnlessItIsSaved) {
    for (uint32_t p = 1; p <= 3; ++p) {
        ASSERT_NE(addDevice(devices(), p), nullptr);
    }
    CDeviceEntry* middle = devices().GetAt(1);
    const Bytes fileBefore = consoletest::readBytes(files.file());
    const Bytes recordsBefore = attachedRecords(devices());
    ASSERT_FALSE(fileBefore.empty());
    const std::string file = files.file();
    // A device file in a folder that does not exist: no save succeeds.
    const auto blockSaves = [&](bool blocked) {
        setPath(g_szExtFile, blocked ? files.dir.file("none/gwdvcext.dat").c_str() : file.c_str());
    };
    const auto expectAllKept = [&](const char* why) {
        SCOPED_TRACE(why);
        EXPECT_EQ(devices().GetCount(), 3);
        EXPECT_EQ(devices().GetAt(1), middle) << "in its place";
        EXPECT_EQ(snmpIndexes(devices()), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(devices().SnmpGetLongDeviceData(2, 0, 1), 2);
        EXPECT_TRUE(attachedRecords(devices()) == recordsBefore) << "its record as it was";
        EXPECT_TRUE(server.facade->deleted.empty());
    };
    blockSaves(true);
    // With the save failing, the manager's row delete is refused with 0. The device, its row and
    // its record all stay.
    EXPECT_EQ(server.SnmpDeleteRow(2), 0);
    expectAllKept("the save failed");
    blockSaves(false);
    // The file on disk is unchanged after the refused delete.
    EXPECT_TRUE(consoletest::readBytes(file) == fileBefore);

    // AllowUpdates(0) holds saves, and a held save counts as not saved, so the delete is refused
    // again.
    devices().AllowUpdates(0);
    EXPECT_EQ(server.SnmpDeleteRow(2), 0);
    expectAllKept("saves are held");
    devices().AllowUpdates(1);
    EXPECT_TRUE(consoletest::readBytes(file) == fileBefore);

    blockSaves(true);
    // The engine's own delete still removes the device while saving fails. It returns 1 and leaves
    // a save owed, which IsUpdateNeeded reports.
    EXPECT_EQ(devices().Delete(devices().GetAt(2), 1), 1);
    EXPECT_EQ(devices().GetCount(), 2);
    EXPECT_EQ(devices().IsUpdateNeeded(), 1);
    blockSaves(false);

    // Once saving works, this manager delete succeeds and its save also writes the change still
    // owed. Afterwards no update is pending and the file differs from the first one.
    EXPECT_EQ(server.SnmpDeleteRow(2), 1);
    EXPECT_EQ(snmpIndexes(devices()), (std::vector<uint32_t>{1}));
    EXPECT_EQ(devices().IsUpdateNeeded(), 0);
    EXPECT_FALSE(consoletest::readBytes(file) == fileBefore);
}

TEST_F(DevicesTest, UnregisteredDeviceCannotBeAddressed) {
    // The only device's registration is refused, so the device stays in the list with no row.
    server.facade->failNext = 1;
    ASSERT_NE(addDevice(devices(), 1), nullptr);
    // The NONE marker must not find a device, so an unregistered entry cannot be reached through
    // any index.
    EXPECT_EQ(devices().FindBySnmpIndex(NONE), nullptr);
    // Row 0xFFFF is refused, and the device stays in the list.
    EXPECT_EQ(devices().SnmpDeleteRow(0xFFFF), 0);
    EXPECT_EQ(devices().GetCount(), 1);
    // Its registration failed: no sub-table rows were asked for.
    EXPECT_TRUE(server.facade->registeredData.empty());
}

// ------------------------------------------------------------ cells

TEST_F(DevicesTest, DeviceCellsBySnmpIndexSubKeyAndColumn) {
    ASSERT_NE(addDevice(devices(), 1, {"Maker A", "Model A", "COM1", 0}), nullptr);
    ASSERT_NE(addDevice(devices(), 2, {"Maker B", "Model B", "ttyUSB0", 0x02}), nullptr);
    // Each pair is the row returned for the device and its event count of 2, in add order.
    EXPECT_EQ(server.facade->registeredData, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));

    struct Cell {
        uint32_t d, subKey, column;
        const char* text;  // null: an integer
        int32_t number;
    };
    // Columns 4 and 5 follow the port-type bits. Port type 0x02 reads column 5 as "USB" whatever
    // the port name. Items 1 and 2 on sub-keys other than 0 go through MirroredDevice and read
    // INTEGER 0.
    const Cell cells[] = {
        {1, 0, 1, nullptr, 1},          {2, 0, 1, nullptr, 2},
        {1, 0, 2, nullptr, 1},          // active and initialised: ready
        {1, 0, 4, nullptr, 0x08},       {2, 0, 4, nullptr, 0x0A},
        {1, 0, 5, "COM1", 0},           {2, 0, 5, "USB", 0},
        {1, 0, 8, "Maker A", 0},        {2, 0, 9, "Model B", 0},
        {1, 0, 10, nullptr, 0},         // checked below: the temporary name
        {1, 0, 11, nullptr, 0},         {1, 0, 12, "", 0},
        {1, 0, 14, nullptr, 2},         {1, 0, 15, "", 0},
        {1, 0, 18, nullptr, 2},         {1, 0, 24, nullptr, 1},
        {1, 0x030001, 4, nullptr, 0},   {1, 0x040000, 3, nullptr, 0},
    };
    for (const Cell& cell : cells) {
        if (cell.text != nullptr) {
            EXPECT_STREQ(devices().SnmpGetStrDeviceData(cell.d, cell.subKey, cell.column), cell.text)
                << cell.d << "/" << cell.subKey << "/" << cell.column;
        } else if (cell.column != 10) {
            EXPECT_EQ(devices().SnmpGetLongDeviceData(cell.d, cell.subKey, cell.column), cell.number)
                << cell.d << "/" << cell.subKey << "/" << cell.column;
        }
    }
    // The temporary name is checked on its own because it depends on the key assigned at add time.
    const uint32_t key = devices().GetKey(0);
    EXPECT_EQ(std::string(devices().SnmpGetStrDeviceData(1, 0, 10)),
              "Device " + std::to_string(key & 0xFFFF) + "@engine");
    // These columns are not answered for a device, and each read returns 0.
    for (uint32_t item : {0u, 16u, 22u, 23u, 29u}) {
        uint32_t type = KEYED_INTEGER;
        KeyedSlot value = 0;
        uint32_t length = 4;
        EXPECT_EQ(devices().SnmpGetDeviceData(1, 0, item, &type, &value, &length), 0) << item;
    }
    // The set is routed to row 2's device, whose override appends "@engine".
    devices().SnmpSetDeviceData(2, 0, 10, KEYED_OCTET_STRING, "rack", 4);
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(2, 0, 10), "rack@engine");
    // Unknown device: ignored, and read as 0 and the empty text.
    devices().SnmpSetDeviceData(7, 0, 10, KEYED_OCTET_STRING, "x", 1);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(7, 0, 1), 0);
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(7, 0, 8), "");
}

TEST_F(DevicesTest, ServerRoutesDeviceKeysToTheSelectedDevice) {
    ASSERT_NE(addDevice(devices(), 1, {"Maker A", "Model A", "COM1", 0x04}), nullptr);
    ASSERT_NE(addDevice(devices(), 2, {"Maker B", "Model B", "COM2", 0}), nullptr);
    // A manager that is no console reads device 1.
    EXPECT_STREQ(server.SnmpGetStrValByKey(0x85030009, 0, 0), "Maker A");
    EXPECT_STREQ(server.SnmpGetStrValByKey(0x8503000A, 0, 0), "Model A");
    // Port type 0x04 with flags 0x18 reads as 0x0C, following the 0x08 plus port-type pattern of
    // the cells test.
    EXPECT_EQ(server.SnmpGetLongValByKey(0x85030005, 0, 0), 0x0C);
    EXPECT_EQ(server.SnmpGetLongValByKey(0x87060001, 0, 0), 0);
    EXPECT_EQ(server.SnmpGetLongValByKey(0x85010005, 0, 0), 2);
    uint32_t type = KEYED_INTEGER;
    KeyedSlot value = 0;
    uint32_t length = 4;
    // This key is not answered at the server and returns 0.
    EXPECT_EQ(server.SnmpGetValByKey(0x85090019, 0, &type, &value, &length), 0);
    // No device keeps alarms here: the alarm rows are not answered.
    length = 1;
    EXPECT_EQ(server.SnmpGetValByKey(0x8301000C, 0, &type, &value, &length), 0);
    EXPECT_EQ(server.SnmpGetValByKey(0x82000001, 0, &type, &value, &length), 0);
    // Device keys are read-only at the server.
    server.SnmpSetValByKey(0x85030009, 0, KEYED_OCTET_STRING, "X", 1);
    EXPECT_STREQ(server.SnmpGetStrValByKey(0x85030009, 0, 0), "Maker A");
}

TEST_F(DevicesTest, StatusFollowsActiveInitialisedAndSuspended) {
    // addDevice takes the list lock itself, so the lock here is taken only after the device
    // exists.
    CDeviceEntry* device = addDevice(devices(), 1);
    ASSERT_NE(device, nullptr);
    ScopedLock<Mutex> guard(devices().GetLock());
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_READY);
    // Disabling leaves the device initialised but inactive, which reads as OTHER. Enabling returns
    // it to READY.
    device->DisableDevice();
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_OTHER);
    device->EnableDevice();
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_READY);
    device->SuspendDevice();
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_SUSPENDED);
    // The suspended device is seen by the list. The local count is 0 because the only device
    // reports IsRemote.
    EXPECT_EQ(devices().IsAnySuspended(), 1);
    EXPECT_EQ(devices().GetLocalCount(), 0);
}

TEST(DeviceProtocolTest, ProtocolTexts) {
    DeviceFiles files;
    DeviceServer server;
    // The device is built without Initialize. Only SetProtocolName and GetProtocolName are
    // exercised.
    MirroredDevice device(&server.GetDevices(), 1);
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {{0x00050000, "Vireline"}, {0x00050001, "0001"}, {0x000D0000, "0001"},
                          {0x000C0000, "Virecell"}, {0x00010000, "2.9"},  {0x0000ABCD, "ABCD"}};
    for (const Case& c : cases) {
        // Each code replaces the previous protocol text. The last case, 0x0000ABCD, reads back its
        // low four hex digits.
        device.SetProtocolName(c.code);
        EXPECT_EQ(device.GetProtocolName(), c.text) << std::hex << c.code;
    }
}

// ------------------------------------------------------------ device file

CDeviceEntry* recreate(CDevices* list, const DeviceAttachedEntry& record, const std::string&, const std::string&,
                       const std::string& engine) {
    // Only records whose engine text is "engine" are rebuilt. Any other engine gives null.
    return engine == "engine" ? new MirroredDevice(list, record.dwRemoteAgentIndex) : nullptr;
}

TEST_F(DevicesTest, DeviceFileRoundTrip) {
    ASSERT_NE(addDevice(devices(), 1, {"Maker A", "Model A", "COM1", 0}), nullptr);
    ASSERT_NE(addDevice(devices(), 2, {"Maker B", "Model B", "COM2", 0x02}), nullptr);
    devices().SnmpSetDeviceData(2, 0, 10, KEYED_OCTET_STRING, "rack", 4);
    const uint32_t key1 = devices().GetKey(0);
    const uint32_t key2 = devices().GetKey(1);

    // A second server reads the same device file through the shared global paths. recreate must be
    // set before Initialize so the loaded records become devices.
    DeviceServer restarted;
    restarted.GetDevices().SetEntryFactory(recreate);
    ASSERT_TRUE(restarted.GetDevices().Initialize());
    CDevices& loaded = restarted.GetDevices();
    ASSERT_EQ(loaded.GetCount(), 2);
    // Keys, texts, the USB port kind and the name set on row 2 all survive the save and reload.
    EXPECT_EQ(loaded.GetKey(0), key1);
    EXPECT_EQ(loaded.GetKey(1), key2);
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0, 8), "Maker A");
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(2, 0, 9), "Model B");
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(2, 0, 5), "USB");
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(2, 0, 10), "rack@engine");
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0, 2), DEVICE_STATUS_READY);
    {
        ScopedLock<Mutex> guard(loaded.GetLock());
        // Looking up by remote index and looking up by key must give the same device after
        // loading.
        EXPECT_EQ(loaded.Find(1u << 16 | 2), loaded.FindAttached(key2));
        EXPECT_EQ(loaded.GetAt(1)->GetAttachProps().dwRemoteAgentIndex, 1u << 16 | 2);
    }
    // The file holds the device block with an entry per saved device.
    std::fstream file(g_szExtFile, std::ios::in | std::ios::binary);
    CDataArchive archive(file, CDataArchive::load);
    BinaryBlockLocation where;
    // The file must contain the device data block under its own key.
    EXPECT_EQ(CBinaryFile::LocateBlock(archive, file, g_szExtFile, DEVICE_DATA_BLOCK_KEY, &where),
              BINARY_FILE_BLOCK_FOUND);
}

TEST_F(DevicesTest, DeviceReadsItsOwnSubBlockBack) {
    ASSERT_NE(addDevice(devices(), 1), nullptr);
    ASSERT_NE(addDevice(devices(), 2), nullptr);
    const uint32_t key2 = devices().GetKey(1);

    EventTable loaded;
    // The second device's events are read straight from the saved file, by its key and the events
    // sub-key.
    ASSERT_EQ(loaded.ReadFileBlock(g_szExtFile, key2, DEVICE_SUB_KEY_EVENTS), 1);
    ASSERT_EQ(loaded.GetTableHeader()->dwCount, 2u);
    // These are the values MirroredDevice adds for position 2: 2 * 10 + 1 and 2 * 10 + 2.
    EXPECT_EQ(loaded.ValueAt(0), 21u);
    EXPECT_EQ(loaded.ValueAt(1), 22u);
    EXPECT_EQ(loaded.GetAt(2), nullptr);
    // New events continue after the last key read.
    const uint32_t lastKey = loaded.GetAt(1)->dwKey;
    loaded.AddEvent(23);
    EXPECT_EQ(loaded.GetAt(2)->dwKey, lastKey + 1);

    // A key not in the file, a sub-key not saved, and a missing file each return 0. The table
    // stays empty in all three cases.
    EventTable missing;
    EXPECT_EQ(missing.ReadFileBlock(g_szExtFile, 0x0BADu, DEVICE_SUB_KEY_EVENTS), 0);
    EXPECT_EQ(missing.ReadFileBlock(g_szExtFile, key2, DEVICE_SUB_KEY_LOADS), 0);
    EXPECT_EQ(missing.ReadFileBlock((files.dir.path + "/none.dat").c_str(), key2, DEVICE_SUB_KEY_EVENTS), 0);
    EXPECT_EQ(missing.GetTableHeader()->dwCount, 0u);
}

TEST_F(DevicesTest, SaveBlockedDuringStartIsWrittenAtItsEnd) {
    DeviceServer other;
    CDevices& list = other.GetDevices();
    // The list is not initialised, so the add only marks a save as owed and writes no file.
    ASSERT_NE(addDevice(list, 1), nullptr);  // before Initialize: saving blocked
    EXPECT_EQ(list.IsUpdateNeeded(), 1);
    EXPECT_FALSE(FileUtility::fileExists(g_szExtFile));
    list.AllowUpdates(0);
    // Update succeeds while saves are held but writes nothing.
    ASSERT_TRUE(list.Update());
    EXPECT_FALSE(FileUtility::fileExists(g_szExtFile));
    list.AllowUpdates(1);
    // Once updates are allowed, the owed save is written, and Backup then creates the backup file.
    ASSERT_TRUE(list.Update());
    EXPECT_TRUE(FileUtility::fileExists(g_szExtFile));
    EXPECT_EQ(list.IsUpdateNeeded(), 0);
    EXPECT_EQ(list.Backup(), 1);
    EXPECT_TRUE(FileUtility::fileExists(g_szExtBackup));
}

// At an ordered stop, with saving blocked, SaveHeld writes a save that a
// change held back, and nothing when none is owed.
TEST_F(DevicesTest, AHeldSaveIsWrittenAtTheStop) {
    DeviceServer other;
    CDevices& list = other.GetDevices();
    // The list is initialised, and saves are held before anything changes.
    ASSERT_TRUE(list.Initialize());
    list.AllowUpdates(0);
    // With nothing owed, SaveHeld succeeds and still writes no file.
    EXPECT_TRUE(list.SaveHeld()) << "nothing owed";
    EXPECT_FALSE(FileUtility::fileExists(g_szExtFile));
    ASSERT_NE(addDevice(list, 1), nullptr);
    // SaveNow refuses while saves are held. SaveHeld then writes the owed save, and the block
    // stays in place afterwards.
    EXPECT_FALSE(list.SaveNow());
    EXPECT_FALSE(FileUtility::fileExists(g_szExtFile));
    EXPECT_TRUE(list.SaveHeld());
    EXPECT_TRUE(FileUtility::fileExists(g_szExtFile));
    EXPECT_EQ(list.IsUpdateNeeded(), 0);
    EXPECT_EQ(list.IsUpdateBlocked(), 1) << "saving stays blocked";
}

TEST(DeviceTemplateTest, EmptyDeviceFileTakesTemplatePlaceholders) {
    DeviceFiles files;
    const std::string templatePath = files.dir.file("gwdvctpl.dat");
    uint32_t firstKey = 0;
    {
        // The writer's file becomes the template and is then removed, so the next server starts
        // with no device file.
        DeviceServer writer;
        ASSERT_TRUE(writer.GetDevices().Initialize());
        ASSERT_NE(addDevice(writer.GetDevices(), 1, {"Maker", "Model", "COM1", 0}), nullptr);
        ASSERT_NE(addDevice(writer.GetDevices(), 2, {"Maker", "Model", "COM2", 0x02}), nullptr);
        firstKey = writer.GetDevices().GetKey(0);
        ASSERT_TRUE(FileUtility::copyFile(g_szExtFile, templatePath.c_str(), 0));
        FileUtility::removeFile(g_szExtFile);
    }
    DeviceServer server;
    CDevices& devices = server.GetDevices();
    devices.SetTemplatePath(templatePath);
    // Loading from the template gives no devices but keeps both attached records, each flagged as
    // a placeholder.
    ASSERT_TRUE(devices.Initialize());
    EXPECT_EQ(devices.GetCount(), 0);
    {
        ScopedLock<Mutex> guard(devices.GetLock());
        ASSERT_EQ(devices.GetAttachedTable().GetCount(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(devices.GetAttachedTable().GetRecordAt(i)->dwFlags & DEVICE_FLAG_PLACEHOLDER, 0u);
        }
    }
    // A device of the first placeholder's port kind takes its record and key.
    CDeviceEntry* device = addDevice(devices, 5, {"Other", "Other", "COM9", 0});
    ASSERT_NE(device, nullptr);
    ScopedLock<Mutex> guard(devices.GetLock());
    EXPECT_EQ(device->GetKey(), firstKey);
    EXPECT_EQ(devices.GetAttachedTable().GetCount(), 2);
    EXPECT_EQ(device->GetAttachProps().dwFlags & DEVICE_FLAG_PLACEHOLDER, 0u);
    EXPECT_EQ(device->GetAttachProps().dwRemoteAgentIndex, 1u << 16 | 5);
}

// A device file whose attached block does not hold together.
Bytes deviceFile(const Bytes& attached) {
    ByteWriter file;
    // A 28-byte file header comes first. It is followed by a 16-byte header for the attached
    // block, whose last word is the block's length in bytes.
    file.words({28, DATA_FILE_KEY_DEVICE, 28, 16, 1, 0x0C043500, 0});
    file.words({16, DEVICE_ATTACHED_TABLE_KEY, 16, static_cast<uint32_t>(attached.size())});
    file.raw(attached);
    return file.bytes;
}

TEST(DeviceFileCheckTest, BadAttachedBlocksCountAsMissing) {
    struct Case {
        const char* name;
        Bytes block;
    };
    ByteWriter record;
    // One 76-byte record with a {size, key, 0, 0} header. Byte 36 holds its flags.
    record.words({76, 0xA1000001, 0, 0});
    record.bytes.resize(76, 0);
    consoletest::putWord(record.bytes, 36, 0x18);  // remote, active
    // In each block the header, counts and sizes disagree. Examples are a count of 9 with one
    // record, or a table size near 0x7FFFFFF0.
    const std::vector<Case> cases = {
        {"record larger than the block", ByteWriter().words({20, DEVICE_ATTACHED_TABLE_KEY, 20, 76, 1})
                                             .words({500, 0xA1000001, 0, 0})
                                             .raw(Bytes(60, 0))
                                             .bytes},
        {"count beyond the records",
         ByteWriter().words({20, DEVICE_ATTACHED_TABLE_KEY, 20, 76, 9}).raw(record.bytes).bytes},
        {"record shorter than a header",
         ByteWriter().words({20, DEVICE_ATTACHED_TABLE_KEY, 20, 8, 1}).words({8, 1}).bytes},
        {"records beyond the block",
         ByteWriter().words({20, DEVICE_ATTACHED_TABLE_KEY, 20, 0x7FFFFFF0, 1}).raw(record.bytes).bytes},
    };
    for (const Case& c : cases) {
        DeviceFiles files;
        consoletest::writeBytes(g_szExtFile, deviceFile(c.block));
        DeviceServer server;
        int created = 0;
        // The factory counts calls, so the test can show that no device was created from a
        // rejected block.
        server.GetDevices().SetEntryFactory([&](CDevices* list, const DeviceAttachedEntry& r, const std::string&,
                                                const std::string&, const std::string&) -> CDeviceEntry* {
            ++created;
            return new MirroredDevice(list, r.dwRemoteAgentIndex);
        });
        // A bad attached block is dropped as if missing. Initialize still succeeds with no
        // records, and the factory is never called.
        ASSERT_TRUE(server.GetDevices().Initialize()) << c.name;
        ScopedLock<Mutex> guard(server.GetDevices().GetLock());
        EXPECT_EQ(server.GetDevices().GetAttachedTable().GetCount(), 0) << c.name;
        EXPECT_EQ(created, 0) << c.name;
    }
}

// An attached-device record cut short (its sizes fixed up) keeps the words
// it holds and grows to the current layout with the rest 0, like a record
// of an older layout; the whole record before it stays as stored.
TEST(DeviceFileCheckTest, ShortAttachedRecordsKeepWhatTheyHold) {
    // Catalogue key, model, port, board, port number, flags (remote,
    // active), poll rate, engine, engine index, maker, protocol, name,
    // region, location, USB id.
    const std::vector<uint32_t> whole = {0, 3, 4, 1, 2, 0x18, 30, 5, 1u << 16 | 1, 6, 7, 8, 9, 10, 0x0451};
    const uint32_t key = DEVICE_ATTACHED_TABLE_KEY + 1;
    // Take 9 as an example. The second record is 16 + 36 = 52 bytes, keeps words 0 to 8 and reads
    // words 9 to 14 as 0. The block header's size grows with it, to 76 + 52.
    for (size_t words : {14u, 9u, 6u, 2u, 0u}) {
        SCOPED_TRACE("second record cut to " + std::to_string(16 + 4 * words) + " bytes");
        const uint32_t secondSize = static_cast<uint32_t>(16 + 4 * words);
        ByteWriter block;
        block.words({20, DEVICE_ATTACHED_TABLE_KEY, 20, 76 + secondSize, 2});
        block.words({76, key, 0, 0});
        for (uint32_t word : whole) {
            block.w(word);
        }
        block.words({secondSize, key + 1, 0, 0});
        for (size_t i = 0; i < words; ++i) {
            block.w(whole[i]);
        }
        DeviceFiles files;
        logtest::RecordingSink sink;
        // The sink is added before the file is written and removed right after Initialize. Only
        // messages from index from onward are checked for a corruption report.
        AppLog::instance()->addAppLogger(&sink);
        const size_t from = sink.count();  // after what a first sink is replayed
        consoletest::writeBytes(g_szExtFile, deviceFile(block.bytes));
        DeviceServer server;
        const BOOL initialized = server.GetDevices().Initialize();
        AppLog::instance()->removeAppLogger(&sink);
        ASSERT_TRUE(initialized);
        const std::vector<logtest::Record> records = sink.taken();
        for (size_t i = from; i < records.size(); ++i) {
            EXPECT_EQ(records[i].text.find("is corrupt"), std::string::npos) << records[i].text;
        }
        ScopedLock<Mutex> guard(server.GetDevices().GetLock());
        CDeviceAttachedTable& table = server.GetDevices().GetAttachedTable();
        ASSERT_EQ(table.GetCount(), 2);
        for (int row = 0; row < 2; ++row) {
            const DeviceAttachedEntry* record = table.GetRecordAt(row);
            ASSERT_NE(record, nullptr) << "record " << row;
            EXPECT_EQ(record->header.dwKey, key + static_cast<uint32_t>(row));
            const size_t held = row == 0 ? whole.size() : words;
            // stored walks the record as words from dwDeviceListKey, the first field after the
            // header, in the order of whole.
            const uint32_t* stored = &record->dwDeviceListKey;
            for (size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(stored[i], i < held ? whole[i] : 0u) << "record " << row << ", word " << i;
            }
        }
    }
}

// ------------------------------------------------------------ threads

// Request threads read cells while an engine thread adds and deletes
// devices; readers must never see a freed device or a torn text.
TEST_F(DevicesTest, ConcurrentReadersAndChanges) {
    for (uint32_t p = 1; p <= 3; ++p) {
        ASSERT_NE(addDevice(devices(), p), nullptr);
    }
    std::atomic<bool> stop(false);
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // Each reader reads rows 1 to 4. At most four devices exist at once, so rows are read
        // whether or not they are present. A missing row must read as the empty text, never a
        // partial one.
        readers.emplace_back([&] {
            while (!stop) {
                for (uint32_t d = 1; d <= 4; ++d) {
                    const std::string maker = devices().SnmpGetStrDeviceData(d, 0, 8);
                    EXPECT_TRUE(maker.empty() || maker == "Maker") << maker;
                    devices().SnmpGetLongDeviceData(d, 0, 2);
                    server.SnmpGetLongValByKey(0x85010005, 0, 0);
                    devices().GetConsoleDeviceKeys();
                }
            }
        });
    }
    // Each round adds one device and then, under the list lock, deletes the first while more than
    // three exist. The count goes back to three after every round.
    for (int round = 0; round < 40; ++round) {
        CDeviceEntry* added = addDevice(devices(), static_cast<uint32_t>(10 + round));
        ASSERT_NE(added, nullptr);
        ScopedLock<Mutex> guard(devices().GetLock());
        CDeviceEntry* first = devices().GetAt(0);
        if (first != nullptr && devices().GetCount() > 3) {
            devices().Delete(first, 1);
        }
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    // Whatever the interleaving, the rows stay 1..n.
    std::vector<uint32_t> indexes = snmpIndexes(devices());
    // After all the adds and deletes, the SNMP indexes must still run 1..n in list order, and the
    // facade's row count must equal the number of devices.
    for (size_t i = 0; i < indexes.size(); ++i) {
        EXPECT_EQ(indexes[i], i + 1);
    }
    EXPECT_EQ(server.facade->rows, static_cast<int>(indexes.size()));
}

}  // namespace
