// Stand-ins for the device tables' tests: devices that the engine's device
// list holds without a remote engine behind them, each with the variable and
// event counts a test gives it, and cells that tell where they were asked.
//
// A device answers the device table (sub-table 0) as every device does
// (CDeviceEntry::SnmpGetDeviceData: its number, status, texts and counts),
// and every other cell with a value made of its own tag, the sub-key and
// the column:
//   INTEGER   tag * 1000000 + (sub-table id) * 100000 + row * 100 + column
//   text      "<tag>/<sub-key in hex>/<column>"
// except that the variable sub-table answers the cells a test put in
// `floats` (column 9: the decimals; 10 to 15: a float's bit pattern) and
// the text columns 4, 6 and 7 of the variables and 4, 5, 8 to 11, 23, 24,
// 27, 28 and 38 of the events, 2 of the controls, 4 of the control data
// (the item in the upper 16 bits of the column; empty for the items in
// `emptyItems`), 5 of the loads, 3 and 4 of the load groups and 4 of the
// schedules. Every SET reaches `writes`. The control, load, schedule and
// load-group counts are the device's `more` counts.
//
// Header only: shared by the mibmodules and agent_inprocess suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mib/MibTable.h"
#include "engine/devices/DeviceEntry.h"
#include "engine/devices/Devices.h"
#include "engine/server/EngineGlobals.h"
#include "foundation/StringTable.h"

namespace devicetest {

// One SET as the device received it.
struct Write {
    uint32_t tag;
    uint32_t subKey;
    uint32_t column;
    uint32_t type;
    std::string bytes;  // the octets of a text; the decimal value of an INTEGER
    bool operator==(const Write& other) const {
        return std::tie(tag, subKey, column, type, bytes) ==
               std::tie(other.tag, other.subKey, other.column, other.type, other.bytes);
    }
};

inline std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << "{" << w.tag << ", 0x" << std::hex << w.subKey << std::dec << ", " << w.column << ", " << w.type
               << ", " << w.bytes << "}";
}

// Everything the devices of one test share. Changed and read only under the
// device list's lock (or while no request can reach the devices).
struct DeviceWorld {
    std::vector<Write> writes;
    // (tag, sub-key, column) -> value of a variable cell.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, int32_t> floats;
    // (tag, control, item) whose column 4 is empty text.
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> emptyItems;
};

// A device's counts of the sub-tables beyond the variables and events.
struct MoreCounts {
    uint32_t controls = 0;
    uint32_t loads = 0;
    uint32_t schedules = 0;
    uint32_t loadGroups = 0;
};

inline bool isTextCell(uint32_t subTable, uint32_t column) {
    if (subTable == DEVICE_SUB_TABLE_VARIABLES) {
        return column == 4 || column == 6 || column == 7;
    }
    if (subTable == DEVICE_SUB_TABLE_EVENTS) {
        return column == 4 || column == 5 || (column >= 8 && column <= 11) || column == 23 || column == 24 ||
               column == 27 || column == 28 || column == 38;
    }
    switch (subTable) {
    case DEVICE_SUB_TABLE_CONTROLS:
        return column == 2;
    case DEVICE_SUB_TABLE_CONTROL_DATA:
        return (column & 0xFFFF) == 4;
    case DEVICE_SUB_TABLE_LOADS:
        return column == 5;
    case DEVICE_SUB_TABLE_LOAD_GROUPS:
        return column == 3 || column == 4;
    case DEVICE_SUB_TABLE_SCHEDULES:
        return column == 4;
    default:
        return false;
    }
}

inline int32_t integerCell(uint32_t tag, uint32_t subKey, uint32_t column) {
    return static_cast<int32_t>(tag * 1000000 + (subKey >> 16) * 100000 + (subKey & 0xFFFF) * 100 + column);
}

inline std::string textCell(uint32_t tag, uint32_t subKey, uint32_t column) {
    char text[64];
    snprintf(text, sizeof(text), "%u/%X/%u", tag, subKey, column);
    return text;
}

class TestDevice : public CDeviceEntry {
public:
    TestDevice(CDevices* list, DeviceWorld& world, uint32_t tag, uint32_t variables, uint32_t events,
               MoreCounts more = MoreCounts())
        : CDeviceEntry(list), world(world), tag(tag), variables(variables), events(events), more(more) {}

    BOOL Initialize(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* model, const char* port,
                    const void* catalogueEntry) override {
        Attach(deviceIndex, record, port);
        const BOOL result = CDeviceEntry::Initialize(deviceIndex, record, model, port, catalogueEntry);
        if (result) {
            SetInitialized();
        }
        return result;
    }
    // Runs `onDestroy` (under the list lock, as the list destroys a device
    // it deletes) before the base's clean-up.
    void Destroy() override {
        if (onDestroy) {
            onDestroy();
        }
        CDeviceEntry::Destroy();
    }
    uint32_t GetAlarmStatus() override { return 0; }
    uint32_t GetVarCount() override { return variables; }
    uint32_t GetEvtCount() override { return events; }
    uint32_t GetCtlCount() override { return more.controls; }
    uint32_t GetLodCount() override { return more.loads; }
    uint32_t GetSchedCount() override { return more.schedules; }
    uint32_t GetLodGrpCount() override { return more.loadGroups; }
    BOOL IsRemote() override { return 1; }
    std::string GetTemporaryName(uint32_t) override { return "Device " + std::to_string(tag); }

    BOOL SnmpGetDeviceValue(uint32_t subKey, uint32_t column, uint32_t* type, KeyedSlot* value,
                            uint32_t* length) override {
        const uint32_t subTable = subKey >> 16;
        if (subTable == DEVICE_SUB_TABLE_DEVICE) {
            return SnmpGetDeviceData(column, type, value, length);
        }
        if (subTable == DEVICE_SUB_TABLE_VARIABLES && column >= 9 && column <= 15) {
            const auto found = world.floats.find(std::make_tuple(tag, subKey, column));
            answerInteger(type, value, length, found != world.floats.end() ? found->second : 0);
            return 1;
        }
        if (isTextCell(subTable, column)) {
            const bool empty = subTable == DEVICE_SUB_TABLE_CONTROL_DATA &&
                               world.emptyItems.count(std::make_tuple(tag, subKey & 0xFFFF, column >> 16)) != 0;
            answer = empty ? std::string() : textCell(tag, subKey, column);
            answerText(type, value, length, answer.c_str(), static_cast<uint32_t>(answer.size()));
            return 1;
        }
        answerInteger(type, value, length, integerCell(tag, subKey, column));
        return 1;
    }
    KeyedSetResult SnmpSetDeviceValue(uint32_t subKey, uint32_t column, uint32_t type, const void* value,
                                      uint32_t length) override {
        std::string bytes;
        if (type == KEYED_INTEGER && length == 4) {
            int32_t number = 0;
            std::memcpy(&number, value, 4);
            bytes = std::to_string(number);
        } else {
            bytes.assign(static_cast<const char*>(value), length);
        }
        world.writes.push_back({tag, subKey, column, type, bytes});
        return KeyedSetResult::Done;
    }

    DeviceWorld& world;
    const uint32_t tag;
    uint32_t variables;
    uint32_t events;
    MoreCounts more;
    std::function<void()> onDestroy;

private:
    std::string answer;
};

// Adds a device to the list as the remote-engine model does; it registers
// its rows with the server's facade. The entry (valid under the list lock).
inline TestDevice* addTestDevice(CDevices& devices, DeviceWorld& world, uint32_t tag, uint32_t variables,
                                 uint32_t events, MoreCounts more = MoreCounts()) {
    ScopedLock<Mutex> guard(devices.GetLock());
    DeviceAttachedEntry record{};
    record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
    CStringTable& texts = devices.GetDynamic();
    const std::string maker = "Maker " + std::to_string(tag);
    record.dwManufNameKey = texts.AddString(maker.c_str(), DATA_KEY_NEXT);
    record.dwModelNameKey = texts.AddString("Model", DATA_KEY_NEXT);
    record.dwPortNameKey = texts.AddString("COM1", DATA_KEY_NEXT);
    record.dwRemoteAgentKey = texts.AddString("engine", DATA_KEY_NEXT);
    record.dwFlags = 0x18;  // remote, active
    record.dwRemoteAgentIndex = 1u << 16 | tag;
    TestDevice* made = nullptr;
    devices.AddDevice(&record, "Model", "COM1", [&](CDevices* list, const DeviceAttachedEntry&) -> CDeviceEntry* {
        made = new TestDevice(list, world, tag, variables, events, more);
        return made;
    });
    return made;
}

// Deletes the device with this tag from the list as the engine does (its
// row goes through the facade). False when no device has the tag.
inline bool deleteTestDevice(CDevices& devices, uint32_t tag) {
    ScopedLock<Mutex> guard(devices.GetLock());
    for (int i = 0; i < devices.GetCount(); ++i) {
        TestDevice* device = dynamic_cast<TestDevice*>(devices.GetAt(i));
        if (device != nullptr && device->tag == tag) {
            return devices.Delete(device, 1) != 0;
        }
    }
    return false;
}

// Points the device file and its backup at `directory` while it lives.
class DeviceFilesIn {
public:
    explicit DeviceFilesIn(const std::string& directory) {
        setPath(g_szExtFile, (directory + "/gwdvcext.dat").c_str());
        setPath(g_szExtBackup, (directory + "/gwdvcext.bak").c_str());
    }
    ~DeviceFilesIn() {
        setPath(g_szExtFile, "");
        setPath(g_szExtBackup, "");
    }
    DeviceFilesIn(const DeviceFilesIn&) = delete;
    DeviceFilesIn& operator=(const DeviceFilesIn&) = delete;
};

// A cell of a table: its entry OID, the column and the row index.
inline Oidx cellOf(const MibTable& table, int column, std::initializer_list<oid> index) {
    Oidx cell = table.key();
    cell += static_cast<oid>(column);
    cell += MibTable::index(index);
    return cell;
}

// A GET of a cell, checking its status.
inline MibValue getCell(MibTable& table, int column, std::initializer_list<oid> index, int expectedStatus = 0) {
    MibRequest request;
    MibValue value;
    EXPECT_EQ(table.get(cellOf(table, column, index), request, value), expectedStatus)
        << table.key().toString() << " column " << column;
    return value;
}

// The prepare and, when it accepts, the commit of a SET: the first
// non-zero status.
inline int setCell(MibTable& table, int column, std::initializer_list<oid> index, const MibValue& value) {
    MibRequest request;
    const Oidx cell = cellOf(table, column, index);
    const int prepared = table.prepare_set(cell, request, value);
    return prepared != SNMP_ERR_NOERROR ? prepared : table.commit_set(cell, request, value);
}

// A SET the table refuses before the device is asked, with its status.
struct RefusedSet {
    MibTable* table;
    int column;
    std::initializer_list<oid> index;
    MibValue value;
    int status;
};

inline void expectRefused(std::initializer_list<RefusedSet> cases) {
    for (const RefusedSet& r : cases) {
        EXPECT_EQ(setCell(*r.table, r.column, r.index, r.value), r.status) << r.table->key().toString() << "."
                                                                           << r.column;
    }
}

}  // namespace devicetest
