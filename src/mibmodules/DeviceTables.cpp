/*
 * Builds the device table and its sub-tables from the column specs below, and keeps each
 * sub-table's rows in step with per-device row counts that the engine reports. A DeviceSubTable
 * holds one count per device under its own count lock; its rows are (device, 1..count), and they
 * are laid down again by set_device_rows, add_device_rows or rebuild. When a device row is
 * destroyed, the device table rebuilds every sub-table it follows and updates the main-load table,
 * holding the device list lock before the facade mutex. The two kinds of row-status column create
 * and destroy engine rows, and their undo steps find their rows again through the request's
 * journal.
 */
#include "mibmodules/DeviceTables.h"

#include <algorithm>

#include "agent/FacadeMutexHold.h"
#include "mib/KeyedLeaves.h"
#include "mibmodules/UpsGroup.h"
#include "agent/ZelvoSnmp.h"
#include "engine/devices/DeviceRecordCopy.h"
#include "engine/devices/Devices.h"
#include "engine/server/Server.h"

namespace {

// Sub-key bases put the sub-table id at bit 16 and above; a cell's row goes into the low 16 bits.
const uint32_t SUB_KEY_DEVICE = DEVICE_SUB_TABLE_DEVICE << 16;
const uint32_t SUB_KEY_VARIABLES = DEVICE_SUB_TABLE_VARIABLES << 16;
const uint32_t SUB_KEY_EVENTS = DEVICE_SUB_TABLE_EVENTS << 16;
const uint32_t SUB_KEY_CONTROLS = DEVICE_SUB_TABLE_CONTROLS << 16;
const uint32_t SUB_KEY_CONTROL_DATA = DEVICE_SUB_TABLE_CONTROL_DATA << 16;
const uint32_t SUB_KEY_LOADS = DEVICE_SUB_TABLE_LOADS << 16;
const uint32_t SUB_KEY_SCHEDULES = DEVICE_SUB_TABLE_SCHEDULES << 16;
const uint32_t SUB_KEY_LOAD_GROUPS = DEVICE_SUB_TABLE_LOAD_GROUPS << 16;
// Item 0 of the loads: the device's main load.
const uint32_t SUB_KEY_MAIN_LOAD = DEVICE_SUB_TABLE_LOADS << 16;

// Device-table columns with the row counts of the sub-tables.
const uint32_t COLUMN_NUM_VARIABLES = 17;
const uint32_t COLUMN_NUM_EVENTS = 18;
const uint32_t COLUMN_NUM_CONTROLS = 19;
const uint32_t COLUMN_NUM_LOADS = 20;
const uint32_t COLUMN_NUM_SCHEDULES = 26;
const uint32_t COLUMN_NUM_LOAD_GROUPS = 27;
// Control-data column whose non-empty value makes an item's row.
const int COLUMN_ITEM_PRESENT = 4;
// Variable-table column with the number of decimals of its float cells.
const int COLUMN_VAR_DECIMALS = 9;

// The engine key read by the scalar that gives the number of devices.
const uint32_t KEY_NUM_DEVICES = 0x85010005;
// What SnmpAddRow answers when it refuses a row; DeviceRowEngine::addRow also answers it when
// there is no server.
const uint32_t ROW_REFUSED_BY_ENGINE = 0xFFFFFFFF;

using K = DeviceCellKind;

// One index part, the device number. Each {first, last} range becomes one column per number: {17,
// 28} gives twelve read-only integer columns.
const DeviceTableSpec DEVICE_TABLE = {
    oid_zwsDeviceEntry,
    1,
    SUB_KEY_DEVICE,
    {
        {1, 1, K::Integer, READONLY},
        {2, 2, K::RowStatus, READCREATE},  // zwDevValue
        {3, 4, K::Integer, READONLY},      // type, zwDevCommPortType
        {5, 5, K::Text, READONLY},         // zwDevCommPort
        {6, 7, K::Integer, READONLY},      // zwDevCommBoardNum, zwDevCommPortNum
        {8, 9, K::Text, READONLY},         // zwDevManufacturer, zwDevModel
        {10, 13, K::Text, READWRITE},      // zwDevName, -, zwDevLocation, zwDevRegion
        {14, 14, K::Integer, READONLY},
        {15, 15, K::Text, READONLY},       // zwDevProtocol
        {16, 16, K::Text, READWRITE},
        {17, 28, K::Integer, READONLY},    // the counts (zwDevNumVariables, ...), engine index, alarms
    },
    FacadeTableId::Devices,
};

// Indexed by device alone, so its cells use row 0 of the loads sub-key; it has no facade and no
// count column, and its rows are set by the device table.
const DeviceTableSpec MAIN_LOAD_TABLE = {
    oid_zwsDevMainLoadEntry,
    1,
    SUB_KEY_MAIN_LOAD,
    {
        {1, 2, K::Integer, READONLY},  // zwDevMainLoadValue, -
        {3, 3, K::Integer, READWRITE},
        {4, 4, K::Integer, READONLY},
    },
};

// Rows are (device, row), counted by device column 17. Float columns 10..15 take their number of
// decimals from column 9 of the same row.
const DeviceTableSpec VARIABLE_TABLE = {
    oid_zwsDevVarEntry,
    2,
    SUB_KEY_VARIABLES,
    {
        {1, 3, K::Integer, READONLY},  // -, -, zwDevVarDisplayMask
        {4, 4, K::Text, READONLY},
        {5, 5, K::Integer, READONLY},
        {6, 6, K::Text, READWRITE},  // zwDevVarValue
        {7, 7, K::Text, READONLY},
        {8, 9, K::Integer, READONLY},  // -, decimals
        {10, 15, K::FloatText, READONLY},
    },
    FacadeTableId::DeviceVariables,
    COLUMN_NUM_VARIABLES,
    COLUMN_VAR_DECIMALS,
};

const DeviceTableSpec EVENT_TABLE = {
    oid_zwsDevEvtEntry,
    2,
    SUB_KEY_EVENTS,
    {
        {1, 3, K::Integer, READONLY},
        {4, 5, K::Text, READONLY},
        {6, 6, K::Integer, READONLY},   // zwDevEvtInAlarm
        {7, 7, K::Integer, READWRITE},  // zwDevEvtActionMask
        {8, 11, K::Text, READWRITE},
        {12, 22, K::Integer, READWRITE},  // ..., zwDevEvtIpContact
        {23, 23, K::Text, READONLY},
        {24, 24, K::Text, READWRITE},
        {25, 26, K::Integer, READWRITE},
        {27, 28, K::Text, READWRITE},
        {29, 37, K::Integer, READWRITE},
        {38, 38, K::Text, READWRITE},
        {39, 39, K::Integer, READWRITE},
    },
    FacadeTableId::DeviceEvents,
    COLUMN_NUM_EVENTS,
};

const DeviceTableSpec CONTROL_TABLE = {
    oid_zwsDevCtlEntry,
    2,
    SUB_KEY_CONTROLS,
    {
        {1, 1, K::Integer, READONLY},
        {2, 2, K::Text, READONLY},
        {3, 3, K::Integer, READWRITE},
        {4, 4, K::Integer, READONLY},  // zwDevCtlMask
        {5, 5, K::Integer, READWRITE},
        {6, 6, K::Integer, READONLY},
    },
    FacadeTableId::DeviceControls,
    COLUMN_NUM_CONTROLS,
};

// Three index parts (device, control, item) and no count column: only the control table's addrow
// and rebuild make its rows, by asking the device about each item.
const DeviceTableSpec CONTROL_DATA_TABLE = {
    oid_zwsDevCtlDtaEntry,
    3,
    SUB_KEY_CONTROL_DATA,
    {
        {1, 2, K::Integer, READONLY},
        {3, 3, K::Integer, READWRITE},
        {4, 4, K::Text, READONLY},
        {5, 6, K::Integer, READONLY},
    },
};

const DeviceTableSpec LOAD_TABLE = {
    oid_zwsDevLodEntry,
    2,
    SUB_KEY_LOADS,
    {
        {1, 3, K::Integer, READONLY},  // -, zwDevLodValue, -
        {4, 4, K::Integer, READWRITE},
        {5, 5, K::Text, READWRITE},
        {6, 12, K::Integer, READWRITE},
    },
    FacadeTableId::DeviceLoads,
    COLUMN_NUM_LOADS,
};

// Column 2 manages rows, so managers create and destroy them. Create limit 0 puts no cap on a
// device's rows, and the last flag mirrors device 1's load groups into the UPS load-group table.
const DeviceTableSpec LOAD_GROUP_TABLE = {
    oid_zwsDevLodGrpEntry,
    2,
    SUB_KEY_LOAD_GROUPS,
    {
        {1, 1, K::Integer, READONLY},
        {2, 2, K::SubRowStatus, READCREATE},
        {3, 4, K::Text, READWRITE},
        {5, 5, K::Integer, READONLY},  // zwDevLodGrpValue
        {6, 6, K::Integer, READWRITE},
    },
    FacadeTableId::DeviceLoadGroups,
    COLUMN_NUM_LOAD_GROUPS,
    0,
    0,
    true,
};

// Managed rows like the load groups, but a device can create no more than MAX_SCHEDULES rows.
const DeviceTableSpec SCHEDULE_TABLE = {
    oid_zwsDevSchedEntry,
    2,
    SUB_KEY_SCHEDULES,
    {
        {1, 1, K::Integer, READONLY},
        {2, 2, K::SubRowStatus, READCREATE},
        {3, 3, K::Integer, READWRITE},
        {4, 4, K::Text, READWRITE},
        {5, 7, K::Integer, READWRITE},
        {8, 8, K::Integer, READONLY},
    },
    FacadeTableId::DeviceSchedules,
    COLUMN_NUM_SCHEDULES,
    0,
    zw_devschedtable_entry::MAX_SCHEDULES,
};

// One column object per kind of spec. A float column gets the table's precision column, and a
// sub-row status gets the sub-key base, create limit and mirror flag.
MibColumn* makeDeviceColumn(int column, const DeviceColumnSpec& spec, const DeviceTableSpec& table) {
    switch (spec.kind) {
    case K::Integer:
        return new zelvoware_device_intcol(column, spec.access, table.subKeyBase);
    case K::Text:
        return new zelvoware_device_strcol(column, spec.access, table.subKeyBase);
    case K::FloatText:
        return new zelvoware_device_fltcol(column, spec.access, table.subKeyBase, table.precisionColumn);
    case K::RowStatus:
        return new zelvoware_device_rowstatus();
    case K::SubRowStatus:
        return new DeviceSubRowStatus(table.subKeyBase, table.createLimit, table.mirroredByUpsLoadGroups);
    }
    return nullptr;
}

// A table has managed rows when any of its column ranges is a SubRowStatus; among the specs above
// that is the load-group table and the schedule table.
bool hasSubRowStatus(const DeviceTableSpec& spec) {
    for (const DeviceColumnSpec& columns : spec.columns) {
        if (columns.kind == K::SubRowStatus) {
            return true;
        }
    }
    return false;
}

// The row count a device reports in device-table column `column`.
unsigned int reportedCount(uint32_t device, uint32_t column) {
    CDevices* devices = engineDevices();
    // The count is read from the device's own record (the device sub-key). With no device list, or
    // a count of zero or below, the answer is 0.
    const int32_t count = devices != nullptr ? devices->SnmpGetLongDeviceData(device, SUB_KEY_DEVICE, column) : 0;
    return count > 0 ? static_cast<unsigned int>(count) : 0;
}

}  // namespace

// ------------------------------------------------------------ tables

DeviceTable::DeviceTable(const DeviceTableSpec& spec)
    : MibTable(Oidx(spec.entryOid), spec.indexParts, DEVICE_INDEX_LIMIT) {
    // Columns are added in spec order, ascending within each range.
    for (const DeviceColumnSpec& columns : spec.columns) {
        for (int column = columns.first; column <= columns.last; ++column) {
            add_col(makeDeviceColumn(column, columns, spec));
        }
    }
    // A spec whose facade is Count serves no facade table.
    if (spec.facade != FacadeTableId::Count) {
        serve_facade(spec.facade, FacadeRowMode::AppendOne);
    }
}

// Rows 0 and above DEVICE_INDEX_LIMIT pass through unchanged. Any other row is mapped through the
// journal's record of destroys in `table`, within `group`, and comes back 0 when the request
// destroyed it.
oid deviceRowNow(const SetJournal& journal, const void* table, oid row, uint64_t group) {
    if (row == 0 || row > DEVICE_INDEX_LIMIT) {
        return row;
    }
    return journal.rowNow(table, static_cast<uint32_t>(row), 0, group);
}

bool DeviceTable::index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const {
    now = asked;
    // The device number is mapped through destroys in the device table itself, with group 0.
    const MibTable* devices = zw_devtable_entry::instance;
    if (asked.empty() || devices == nullptr) {
        return true;
    }
    // Only the first part, the device, is remapped; the row and item parts are copied as asked.
    std::vector<oid> parts(asked.data(), asked.data() + asked.size());
    parts[0] = deviceRowNow(journal, devices, parts[0]);
    // A nonzero device that the request destroyed maps to 0, so the asked index no longer names
    // any row.
    if (parts[0] == 0 && asked[0] != 0) {
        return false;
    }
    now = Oidx(parts.data(), parts.size());
    return true;
}

bool DeviceSubTable::index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const {
    if (!DeviceTable::index_now(asked, journal, now)) {
        return false;
    }
    // Only tables with managed rows renumber rows on destroy. Row 0 and a device-only index have
    // nothing to remap.
    if (!managedRows || now.size() < 2 || now[1] == 0) {
        return true;
    }
    // Destroys note the device by its key, which stays with it.
    CDevices* devices = engineDevices();
    // The journal notes destroys by device key, so the row is looked up in the group of the key
    // that the device holds now.
    const uint32_t key =
        devices != nullptr && now[0] <= DEVICE_INDEX_LIMIT ? DeviceKeyAt(*devices, static_cast<uint32_t>(now[0])) : 0;
    std::vector<oid> parts(now.data(), now.data() + now.size());
    // For example, if the request destroyed row 2 of this device, an asked row 4 maps to 3 and an
    // asked row 2 maps to 0.
    parts[1] = deviceRowNow(journal, this, parts[1], key);
    if (parts[1] == 0) {
        return false;
    }
    now = Oidx(parts.data(), parts.size());
    return true;
}

DeviceSubTable::DeviceSubTable(const DeviceTableSpec& spec)
    : DeviceTable(spec), countColumn(spec.countColumn), managedRows(hasSubRowStatus(spec)),
      countLock("DeviceSubTableCounts#") {}

void DeviceSubTable::set_rows_locked(unsigned int device, unsigned int count) {
    // The caller holds countLock. device is 1-based and must be at least 1; the counts vector
    // grows with zeros to reach it.
    if (counts.size() < device) {
        counts.resize(device, 0);
    }
    const unsigned int previous = counts[device - 1];
    // Rows above the new count are dropped, then rows 1..count are added. With previous 5 and
    // count 3, rows 4 and 5 go, rows 1..3 are added, and the stored count becomes 3.
    for (unsigned int row = count + 1; row <= previous; ++row) {
        remove_row(index({device, row}));
    }
    for (unsigned int row = 1; row <= count; ++row) {
        add_row(index({device, row}));
    }
    counts[device - 1] = count;
}

int DeviceSubTable::set_device_rows(int device, int count) {
    if (device <= 0 || static_cast<oid>(device) > DEVICE_INDEX_LIMIT) {
        return -1;
    }
    // The count is clamped to 0..DEVICE_INDEX_LIMIT: -2 stores 0 and 70000 stores 65535. The
    // clamped count is returned, and -1 is returned for a device outside 1..DEVICE_INDEX_LIMIT.
    const unsigned int rows =
        count > 0 ? static_cast<unsigned int>(std::min<oid>(static_cast<oid>(count), DEVICE_INDEX_LIMIT)) : 0;
    ScopedLock<Mutex> hold(countLock);
    set_rows_locked(static_cast<unsigned int>(device), rows);
    return static_cast<int>(rows);
}

void DeviceSubTable::add_device_rows(int device, int first, int last) {
    if (device <= 0 || static_cast<oid>(device) > DEVICE_INDEX_LIMIT || last < first || last <= 0) {
        return;
    }
    // first is raised to 1 and last capped at the limit. For first=4 and last=6 on a device with 3
    // rows, rows 4..6 are added and the count becomes 6.
    const unsigned int from = first > 1 ? static_cast<unsigned int>(first) : 1;
    const unsigned int to = static_cast<unsigned int>(std::min<oid>(static_cast<oid>(last), DEVICE_INDEX_LIMIT));
    ScopedLock<Mutex> hold(countLock);
    if (counts.size() < static_cast<size_t>(device)) {
        counts.resize(static_cast<size_t>(device), 0);
    }
    for (unsigned int row = from; row <= to; ++row) {
        add_row(index({static_cast<oid>(device), row}));
    }
    // The count only grows here: adding rows 2..3 to a device that has 5 leaves 5.
    counts[device - 1] = std::max(counts[device - 1], to);
}

void DeviceSubTable::rebuild(unsigned long devices) {
    // The engine is asked before any lock of the table is taken.
    const unsigned long wanted = std::min<unsigned long>(devices, DEVICE_INDEX_LIMIT);
    // Slot device-1 holds that device's reported count, capped at the limit.
    std::vector<unsigned int> reported;
    reported.reserve(wanted);
    for (unsigned long device = 1; device <= wanted; ++device) {
        reported.push_back(
            std::min<unsigned int>(reportedCount(static_cast<uint32_t>(device), countColumn), DEVICE_INDEX_LIMIT));
    }
    ScopedLock<Mutex> hold(countLock);
    // All rows go and every count is zeroed, so set_rows_locked removes nothing and only adds rows
    // 1..n for each device.
    clear();
    counts.assign(wanted, 0);
    for (unsigned long device = 1; device <= wanted; ++device) {
        set_rows_locked(static_cast<unsigned int>(device), reported[device - 1]);
    }
}

unsigned int DeviceSubTable::commit_created_device_row(unsigned int device) {
    ScopedLock<Mutex> hold(countLock);
    // The new row is always the device's count + 1. It returns 0 for an unknown device or one
    // already at DEVICE_INDEX_LIMIT.
    if (device == 0 || device > counts.size() || counts[device - 1] >= DEVICE_INDEX_LIMIT) {
        return 0;
    }
    const unsigned int created = counts[device - 1] + 1;
    add_row(index({device, created}));
    counts[device - 1] = created;
    return created;
}

unsigned int DeviceSubTable::commit_destroyed_device_row(unsigned int device) {
    ScopedLock<Mutex> hold(countLock);
    if (device == 0 || device > counts.size() || counts[device - 1] == 0) {
        return 0;
    }
    // Whichever row was destroyed, the device's later rows move down one, so it is the last index
    // that disappears. The old last number is returned (0 when the device has none).
    const unsigned int last = counts[device - 1];
    remove_row(index({device, last}));
    counts[device - 1] = last - 1;
    return last;
}

unsigned int DeviceSubTable::device_count() const {
    ScopedLock<Mutex> hold(countLock);
    return static_cast<unsigned int>(counts.size());
}

unsigned int DeviceSubTable::device_rows(unsigned int device) const {
    ScopedLock<Mutex> hold(countLock);
    return device >= 1 && device <= counts.size() ? counts[device - 1] : 0;
}

// The clamped count, or -1 for a bad device, is passed to facade_result.
int DeviceSubTable::facadeAddRows(int device, int count) { return facade_result(set_device_rows(device, count)); }

// Rows follow the per-device counts, so a facade delete by index changes nothing here.
void DeviceSubTable::facadeDeleteRow(unsigned int index) { (void)index; }

zw_devvartable_entry::zw_devvartable_entry() : WithInstance(VARIABLE_TABLE) {}

int zw_devvartable_entry::addrow(int device, int oldCount, int newCount) {
    // The rows up to oldCount are the caller's: only the new ones are added.
    if (newCount > oldCount) {
        add_device_rows(device, oldCount + 1, newCount);
    }
    return 0;
}

int zw_devvartable_entry::delrow() {
    // Rows are rebuilt from the engine's counts for as many devices as the device table has (none
    // when it is absent).
    rebuild(zw_devtable_entry::instance != nullptr ? zw_devtable_entry::instance->count() : 0);
    return 0;
}

zw_devevttable_entry::zw_devevttable_entry() : WithInstance(EVENT_TABLE) {}

// Unlike the variables, the events take the device's whole count: the rows above it go and rows
// 1..count are added.
int zw_devevttable_entry::addrow(int device, int count) { return set_device_rows(device, count); }

int zw_devevttable_entry::delrow() {
    rebuild(zw_devtable_entry::instance != nullptr ? zw_devtable_entry::instance->count() : 0);
    return 0;
}

// ------------------------------------------------------------ controls

zw_devctldtatable_entry::zw_devctldtatable_entry() : WithInstance(CONTROL_DATA_TABLE) {}

int zw_devctldtatable_entry::addrow(int device, int control) {
    // The device and the control must each be in 1..DEVICE_INDEX_LIMIT; otherwise nothing changes.
    if (device <= 0 || control <= 0 || static_cast<oid>(device) > DEVICE_INDEX_LIMIT ||
        static_cast<oid>(control) > DEVICE_INDEX_LIMIT) {
        return 0;
    }
    const uint32_t d = static_cast<uint32_t>(device);
    const uint32_t c = static_cast<uint32_t>(control);
    // The device is asked about every item before any row changes.
    bool present[ITEMS_PER_CONTROL] = {};
    CDevices* devices = engineDevices();
    if (devices != nullptr) {
        uint32_t type = KEYED_OCTET_STRING;
        for (uint32_t item = 1; item <= ITEMS_PER_CONTROL; ++item) {
            KeyedSlot value = 0;
            uint32_t length = 0;
            // An item exists when the device answers for column 4 of that item (item in the upper
            // 16 bits, control in the sub-key's low bits) with a non-empty value.
            present[item - 1] = devices->SnmpGetDeviceData(d, SUB_KEY_CONTROL_DATA | c,
                                                           item << 16 | COLUMN_ITEM_PRESENT, &type, &value,
                                                           &length) != 0 &&
                                length != 0;
        }
    }
    // Without a device list no item counts as present, so each of the control's item rows is
    // removed.
    for (uint32_t item = 1; item <= ITEMS_PER_CONTROL; ++item) {
        if (present[item - 1]) {
            add_row(index({d, c, item}));
        } else {
            remove_row(index({d, c, item}));
        }
    }
    return 0;
}

void zw_devctldtatable_entry::remove_controls_above(unsigned int device, unsigned int controls) {
    for (const Oidx& row : rows()) {
        // Matches rows of this device whose control part is above the device's new control count,
        // whatever their item.
        if (row[0] == device && row[1] > controls) {
            remove_row(row);
        }
    }
}

int zw_devctldtatable_entry::delrow() {
    clear();
    return 0;
}

zw_devctltable_entry::zw_devctltable_entry() : WithInstance(CONTROL_TABLE) {}

int zw_devctltable_entry::addrow(int device, int count) {
    // The control count is clamped by set_device_rows. A rejected device (-1) or a missing
    // control-data table leaves the item rows untouched.
    const int stored = set_device_rows(device, count);
    zw_devctldtatable_entry* items = zw_devctldtatable_entry::instance;
    if (stored < 0 || items == nullptr) {
        return 0;
    }
    // Item rows of controls the device no longer has would be left behind.
    items->remove_controls_above(static_cast<unsigned int>(device), static_cast<unsigned int>(stored));
    // Every remaining control's items are asked about again, so items that appeared or vanished
    // are added or removed.
    for (int control = 1; control <= stored; ++control) {
        items->addrow(device, control);
    }
    return 0;
}

int zw_devctltable_entry::facadeAddRows(int device, int count) {
    // Bad devices are reported to the facade as -1 here, because addrow answers 0 in every case.
    if (device <= 0 || static_cast<oid>(device) > DEVICE_INDEX_LIMIT) {
        return -1;
    }
    return addrow(device, count);
}

int zw_devctltable_entry::delrow() {
    rebuild(zw_devtable_entry::instance != nullptr ? zw_devtable_entry::instance->count() : 0);
    return 0;
}

void zw_devctltable_entry::rebuild(unsigned long devices) {
    zw_devctldtatable_entry* items = zw_devctldtatable_entry::instance;
    if (items != nullptr) {
        // The item rows go first, so none are left for devices or controls the rebuild drops.
        items->delrow();
    }
    DeviceSubTable::rebuild(devices);
    if (items == nullptr) {
        return;
    }
    // The items are rebuilt from the counts just stored, one addrow per control of each device.
    const unsigned int rebuilt = device_count();
    for (unsigned int device = 1; device <= rebuilt; ++device) {
        const unsigned int controls = device_rows(device);
        for (unsigned int control = 1; control <= controls; ++control) {
            items->addrow(static_cast<int>(device), static_cast<int>(control));
        }
    }
}

// ------------------------------------------------------------ loads, load groups, schedules

zw_devlodtable_entry::zw_devlodtable_entry() : WithInstance(LOAD_TABLE) {}

int zw_devlodtable_entry::addrow(int device, int count) {
    // A -1 for a device outside 1..DEVICE_INDEX_LIMIT is dropped and 0 is answered anyway.
    set_device_rows(device, count);
    return 0;
}

int zw_devlodtable_entry::delrow() {
    rebuild(zw_devtable_entry::instance != nullptr ? zw_devtable_entry::instance->count() : 0);
    return 0;
}

zw_devlodgrptable_entry::zw_devlodgrptable_entry() : WithInstance(LOAD_GROUP_TABLE) {}

int zw_devlodgrptable_entry::addrow(int device, int count) {
    set_device_rows(device, count);
    return 0;
}

int zw_devlodgrptable_entry::delrow() {
    rebuild(zw_devtable_entry::instance != nullptr ? zw_devtable_entry::instance->count() : 0);
    return 0;
}

zw_devschedtable_entry::zw_devschedtable_entry() : WithInstance(SCHEDULE_TABLE) {}

int zw_devschedtable_entry::addrow(unsigned int device, unsigned int count) {
    // The count is capped before the int cast, so a count above INT_MAX cannot turn negative.
    // Device 0 is refused inside set_device_rows.
    if (device > DEVICE_INDEX_LIMIT) {
        return 0;
    }
    set_device_rows(static_cast<int>(device), static_cast<int>(std::min<unsigned int>(count, DEVICE_INDEX_LIMIT)));
    return 0;
}

int zw_devschedtable_entry::delrow() {
    rebuild(zw_devtable_entry::instance != nullptr ? zw_devtable_entry::instance->count() : 0);
    return 0;
}

zw_devmainloadtable_entry::zw_devmainloadtable_entry() : WithInstance(MAIN_LOAD_TABLE) {}

zw_devtable_entry::zw_devtable_entry() : WithInstance(DEVICE_TABLE) {}

void zw_devtable_entry::follow_with(zw_devmainloadtable_entry* load, const std::vector<DeviceSubTable*>& tables) {
    // These are the tables resync_followers rebuilds after a device row goes; the control-data
    // table is not among them.
    mainLoad = load;
    subTables = tables;
}

int zw_devtable_entry::addrow() {
    // A positive count from the base addrow is passed on to the main-load table.
    const int count = MibTable::addrow();
    if (count > 0 && mainLoad != nullptr) {
        mainLoad->MibTable::addrow(count);
    }
    return count;
}

int zw_devtable_entry::delrow() {
    // An empty device table answers 0 and leaves the followers as they are.
    if (count() == 0) {
        return 0;
    }
    // Once the last device row is gone, every follower is rebuilt for the devices that remain.
    const int remaining = MibTable::delrow();
    resync_followers();
    return remaining;
}

void zw_devtable_entry::settle_after_destroy() {
    // Lock order: the device list's lock before "ZelvoSnmpMutex".
    CDevices* devices = engineDevices();
    // Without a device list only the facade mutex is held while the followers are rebuilt.
    if (devices == nullptr) {
        FacadeMutexHold facade;
        resync_followers();
        return;
    }
    ScopedLock<Mutex> list(devices->GetLock());
    FacadeMutexHold facade;
    resync_followers();
}

void zw_devtable_entry::resync_followers() {
    // Each sub-table is rebuilt for the current device count, and that count is passed to the
    // main-load table.
    const unsigned long devices = count();
    for (DeviceSubTable* table : subTables) {
        table->rebuild(devices);
    }
    if (mainLoad != nullptr) {
        mainLoad->MibTable::addrow(static_cast<int>(devices));
    }
}

int zw_devtable_entry::facadeAddRows(int device, int count) {
    (void)device;
    (void)count;
    // The facade's device and count are ignored: one device row is appended per call.
    return addrow();
}

void zw_devtable_entry::facadeDeleteRow(unsigned int index) {
    (void)index;
    // Whichever index the facade names, delrow removes the device table's last row and resyncs the
    // followers.
    delrow();
}

// ------------------------------------------------------------ zwDevValue

zelvoware_device_rowstatus::zelvoware_device_rowstatus() = default;

int zelvoware_device_rowstatus::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    CDevices* devices = engineDevices();
    // A status other than destroy goes to the base row status without taking the list lock; so
    // does any status when there is no device list.
    if (value.integer != destroy || devices == nullptr) {
        return MibRowStatus::set(index, request, value);
    }
    // The engine's delete, the removal of the last row and the settling of
    // the other tables are one step for the engine's threads, which add and
    // delete devices under the list lock: no device registers in between
    // and takes a row number that the removal then drops.
    ScopedLock<Mutex> list(devices->GetLock());
    const int result = MibRowStatus::set(index, request, value);
    // Followers are settled only after a destroy the base reports as done, and only in a
    // zw_devtable_entry.
    zw_devtable_entry* table = dynamic_cast<zw_devtable_entry*>(my_table());
    if (result == ROW_DONE && table != nullptr) {
        table->settle_after_destroy();
    }
    return result;
}

SetJournal::Step zelvoware_device_rowstatus::undo_step(const Oidx& index, MibRequest& request,
                                                      const MibValue& value) {
    MibTable* table = my_table();
    CDevices* devices = engineDevices();
    // No undo step when there is no table or device list, or when the index is not a single device
    // number in 1..DEVICE_INDEX_LIMIT.
    if (table == nullptr || devices == nullptr || index.size() != 1 || index[0] == 0 ||
        index[0] > DEVICE_INDEX_LIMIT) {
        return {};
    }
    const uint32_t device = static_cast<uint32_t>(index[0]);
    // A device is present when its number is within the device table's row count.
    const bool present = device <= table->count();
    // Setting active or notInService on a present device whose cell ignores SETs changes nothing,
    // so there is nothing to undo.
    if (present && (value.integer == active || value.integer == notInService) &&
        DeviceIgnoresSet(*devices, device, SUB_KEY_DEVICE, COLUMN)) {
        return {};
    }
    // Row 0: only the device is followed, by its key, through the devices destroyed before it.
    const DeviceRowPlace place(request, device, 0, nullptr);
    // The old status is read from the engine only for a present device. The step sets the status
    // again at the device's current number, through a request with no journal, and answers
    // ROW_ABSENT when the device is gone.
    return undoOf(present, present ? readStatus(device) : 0, value.integer,
                  [this, place, again = request.withoutJournal()](long status) mutable {
                      uint32_t now = 0;
                      uint32_t row = 0;
                      if (!place.find(now, row)) {
                          return static_cast<int>(ROW_ABSENT);
                      }
                      return set(MibTable::index({now}), again, MibValue::Integer(status));
                  });
}

long zelvoware_device_rowstatus::readStatus(oid row) {
    CDevices* devices = engineDevices();
    // The status is the device's COLUMN cell in its own record; with no device list it reads 0.
    return devices != nullptr && row <= DEVICE_INDEX_LIMIT
               ? devices->SnmpGetLongDeviceData(static_cast<uint32_t>(row), SUB_KEY_DEVICE, COLUMN)
               : 0;
}

bool zelvoware_device_rowstatus::writeStatus(oid row, long status) {
    CDevices* devices = engineDevices();
    // destroy writes nothing and reports success; the engine row itself goes through
    // destroyEngineRow.
    if (status == destroy || devices == nullptr || row > DEVICE_INDEX_LIMIT) {
        return true;
    }
    return devices->SnmpSetLongDeviceData(static_cast<uint32_t>(row), SUB_KEY_DEVICE, COLUMN,
                                          static_cast<int32_t>(status)) == KeyedSetResult::Done;
}

bool zelvoware_device_rowstatus::createEngineRow(oid row) {
    if (row > DEVICE_INDEX_LIMIT || g_pServer == nullptr) {
        return false;
    }
    // The engine refuses a row by answering ROW_REFUSED_BY_ENGINE.
    return g_pServer->SnmpAddRow(static_cast<uint32_t>(row)) != ROW_REFUSED_BY_ENGINE;
}

bool zelvoware_device_rowstatus::destroyEngineRow(oid row) {
    if (row > DEVICE_INDEX_LIMIT || g_pServer == nullptr) {
        return false;
    }
    // Only an engine answer of 1 counts as deleted.
    return g_pServer->SnmpDeleteRow(static_cast<uint32_t>(row)) == 1;
}

// ------------------------------------------------------------ load-group and schedule row status

uint32_t DeviceRowEngine::addRow(uint32_t key) {
    // Without a server every add is refused, and every delete answers 0 (see remove for how that
    // answer is read).
    return g_pServer != nullptr ? g_pServer->SnmpAddRow(key) : ROW_REFUSED_BY_ENGINE;
}

int DeviceRowEngine::deleteRow(uint32_t key) { return g_pServer != nullptr ? g_pServer->SnmpDeleteRow(key) : 0; }

DeviceSubRowStatus::DeviceSubRowStatus(uint32_t base, unsigned int limit, bool mirrored)
    : MibColumn(COLUMN, ASN_INTEGER, READCREATE), subKeyBase(base), createLimit(limit),
      mirroredByUpsLoadGroups(mirrored) {}

// The device takes the second byte and the row the low byte: device 2, row 3 gives subKeyBase |
// 0x0203.
uint32_t DeviceSubRowStatus::rowKey(uint32_t device, uint32_t row) const { return subKeyBase | device << 8 | row; }

int DeviceSubRowStatus::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    DeviceCellAddress at;
    // Only a two-part index that deviceCellAddress accepts names a cell. The status is read from
    // that row's sub-key, and reads 0 when there is no device list.
    if (index.size() != 2 || !deviceCellAddress(subKeyBase, index, at)) {
        return SNMP_NOSUCHINSTANCE;
    }
    CDevices* devices = engineDevices();
    out = MibValue::Integer(devices != nullptr ? devices->SnmpGetLongDeviceData(at.device, at.subKey, COLUMN) : 0);
    return SNMP_ERR_NOERROR;
}

int DeviceSubRowStatus::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)request;
    DeviceSubTable* table = dynamic_cast<DeviceSubTable*>(my_table());
    if (table == nullptr || index.size() != 2 || index[0] > DEVICE_INDEX_LIMIT || index[1] > DEVICE_INDEX_LIMIT) {
        return MibRowStatus::ROW_ABSENT;
    }
    const uint32_t device = static_cast<uint32_t>(index[0]);
    const uint32_t row = static_cast<uint32_t>(index[1]);
    // Row 0 is never a managed row; it is reported as existing and nothing is written.
    if (row == 0) {
        return MibRowStatus::ROW_EXISTS;
    }
    // One look at the counts decides; the engine is asked outside every lock.
    const bool known = device >= 1 && device <= table->device_count();
    const unsigned int count = table->device_rows(device);
    // known means the device has a count slot; present means the row is within that count.
    const bool present = known && row <= count;
    const long status = value.integer;
    CDevices* devices = engineDevices();
    switch (status) {
    case active:
    case notInService:
        if (!present) {
            return MibRowStatus::ROW_ABSENT;
        }
        // With no device list the status counts as set without being written.
        if (devices != nullptr &&
            devices->SnmpSetLongDeviceData(device, subKeyBase | row, COLUMN, static_cast<int32_t>(status)) !=
                KeyedSetResult::Done) {
            return MibRowStatus::ROW_NOT_KEPT;
        }
        return MibRowStatus::ROW_DONE;
    case notReady:
        return present ? MibRowStatus::ROW_EXISTS : MibRowStatus::ROW_ABSENT;
    case createAndGo:
    case createAndWait:
        if (!known) {
            return MibRowStatus::ROW_ABSENT;
        }
        if (present) {
            return MibRowStatus::ROW_EXISTS;
        }
        // Only the next row can be made. With count 3 and createLimit 4, row 4 is created; row 5
        // is refused, and once the count is 4 row 5 is refused again.
        if (row != count + 1 || (createLimit != 0 && count >= createLimit)) {
            return MibRowStatus::ROW_ABSENT;
        }
        return create(*table, device, row, status);
    case destroy: {
        if (!present) {
            return MibRowStatus::ROW_ABSENT;
        }
        // The key is read before the delete, because the journal names rows by the device's key.
        const uint32_t key = devices != nullptr ? DeviceKeyAt(*devices, device) : 0;
        const int result = remove(*table, device, row);
        if (result == MibRowStatus::ROW_DONE) {
            // The device's later rows moved down one: the request's steps
            // find theirs again.
            noteDestroyedDeviceRow(request, *table, key, row);
        }
        return result;
    }
    default:
        // Not a RowStatus value: a present row is left as it is; at an
        // absent index it is refused, as nothing was made there.
        return present ? MibRowStatus::ROW_DONE : MibRowStatus::ROW_ABSENT;
    }
}

SetJournal::Step DeviceSubRowStatus::undo_step(const Oidx& index, MibRequest& request, const MibValue& value) {
    DeviceSubTable* table = dynamic_cast<DeviceSubTable*>(my_table());
    if (table == nullptr || index.size() != 2 || index[0] > DEVICE_INDEX_LIMIT || index[1] > DEVICE_INDEX_LIMIT ||
        index[1] == 0) {
        return {};
    }
    const uint32_t device = static_cast<uint32_t>(index[0]);
    const uint32_t row = static_cast<uint32_t>(index[1]);
    // Presence is judged from the table's counts, as set does.
    const bool present = device >= 1 && device <= table->device_count() && row <= table->device_rows(device);
    CDevices* devices = engineDevices();
    // With no device list, or a cell that ignores SETs, an active or notInService write to a
    // present row needs no undo.
    if (present && (value.integer == active || value.integer == notInService) &&
        (devices == nullptr || DeviceIgnoresSet(*devices, device, subKeyBase | row, COLUMN))) {
        return {};
    }
    MibValue old;
    // The old status is read only for a present row, and a failed read gives no step. For an
    // absent row, undoOf receives present false.
    if (present && get_value(index, request, old) != SNMP_ERR_NOERROR) {
        return {};
    }
    // The place notes the device and row as the request sees them now, so later destroys in the
    // request can be traced through the journal.
    const DeviceRowPlace place(request, device, row, table);
    return MibRowStatus::undoOf(
        present, old.integer, value.integer,
        [this, table, place, again = request.withoutJournal()](long status) mutable {
            uint32_t deviceNow = 0;
            uint32_t rowNow = 0;
            if (!place.find(deviceNow, rowNow)) {
                return static_cast<int>(MibRowStatus::ROW_ABSENT);
            }
            // A row made by the request is the device's last until a row
            // made after it; those are taken back first. Any other last
            // row is not the one made.
            if (status == destroy && rowNow != table->device_rows(deviceNow)) {
                return static_cast<int>(MibRowStatus::ROW_ABSENT);
            }
            return set(MibTable::index({deviceNow, rowNow}), again, MibValue::Integer(status));
        });
}

int DeviceSubRowStatus::create(DeviceSubTable& table, uint32_t device, uint32_t row, long status) {
    // The row key has one byte for the device and one for the row: beyond
    // them it would name another row of the engine.
    if (device > ROW_KEY_PART_LIMIT || row > ROW_KEY_PART_LIMIT) {
        return MibRowStatus::ROW_ABSENT;
    }
    // The engine row is made before the status is written, so a refusal leaves nothing behind.
    if (table.row_engine().addRow(rowKey(device, row)) == ROW_REFUSED_BY_ENGINE) {
        return MibRowStatus::ROW_REFUSED;
    }
    CDevices* devices = engineDevices();
    if (devices != nullptr &&
        devices->SnmpSetLongDeviceData(device, subKeyBase | row, COLUMN, static_cast<int32_t>(status)) !=
            KeyedSetResult::Done) {
        // Nothing of the failing create stays.
        table.row_engine().deleteRow(rowKey(device, row));
        return MibRowStatus::ROW_NOT_KEPT;
    }
    // The facade mutex is held over the commit and the mirrored UPS row, so facade readers see
    // both or neither.
    FacadeMutexHold facade;
    // The UPS load-group table gets a row only when the commit appended one, on device 1 of the
    // mirrored table.
    if (table.commit_created_device_row(device) != 0 && mirroredByUpsLoadGroups && device == 1 &&
        zwups_lodgrptable_entry::instance != nullptr) {
        zwups_lodgrptable_entry::instance->addrow();
    }
    return MibRowStatus::ROW_DONE;
}

int DeviceSubRowStatus::remove(DeviceSubTable& table, uint32_t device, uint32_t row) {
    if (device > ROW_KEY_PART_LIMIT || row > ROW_KEY_PART_LIMIT) {
        return MibRowStatus::ROW_REFUSED;
    }
    const int deleted = table.row_engine().deleteRow(rowKey(device, row));
    // A schedule's record is deleted when the engine answers 1, a load
    // group's when it answers anything but 0.
    const bool accepted = createLimit != 0 ? deleted == 1 : deleted != 0;
    if (!accepted) {
        return MibRowStatus::ROW_REFUSED;
    }
    {
        FacadeMutexHold facade;
        // The count drops by one, and the removed number, the device's old last row, is what the
        // UPS load-group table is told to drop.
        const unsigned int removed = table.commit_destroyed_device_row(device);
        if (removed != 0 && mirroredByUpsLoadGroups && device == 1 && zwups_lodgrptable_entry::instance != nullptr) {
            zwups_lodgrptable_entry::instance->delrow(removed);
        }
    }
    CDevices* devices = engineDevices();
    if (devices != nullptr) {
        // The destroy is written to the row's status cell after the row has already left the
        // counts, and the answer is not checked.
        devices->SnmpSetLongDeviceData(device, subKeyBase | row, COLUMN, destroy);
    }
    return MibRowStatus::ROW_DONE;
}

// ------------------------------------------------------------ the group

std::vector<const DeviceTableSpec*> zelvoware_devtable_mib::tables() {
    // Every table spec of the group, the device table first.
    return {&DEVICE_TABLE,       &MAIN_LOAD_TABLE, &VARIABLE_TABLE,   &EVENT_TABLE,   &CONTROL_TABLE,
            &CONTROL_DATA_TABLE, &LOAD_TABLE,      &LOAD_GROUP_TABLE, &SCHEDULE_TABLE};
}

zelvoware_devtable_mib::zelvoware_devtable_mib() : MibGroup(Oidx(oid_zwsDevTableGroup), "zwDevTable") {
    // The device count scalar reads KEY_NUM_DEVICES from the engine.
    add(new zelvoware_keyed_intoid(Oidx(oid_zwsNumDevices), READONLY, KEY_NUM_DEVICES));
    zw_devtable_entry* devices = new zw_devtable_entry();
    zw_devmainloadtable_entry* mainLoad = new zw_devmainloadtable_entry();
    zw_devvartable_entry* variables = new zw_devvartable_entry();
    zw_devevttable_entry* events = new zw_devevttable_entry();
    zw_devctltable_entry* controls = new zw_devctltable_entry();
    zw_devctldtatable_entry* controlData = new zw_devctldtatable_entry();
    zw_devlodtable_entry* loads = new zw_devlodtable_entry();
    zw_devlodgrptable_entry* loadGroups = new zw_devlodgrptable_entry();
    zw_devschedtable_entry* schedules = new zw_devschedtable_entry();
    // The control table's rebuild also rebuilds the control-data table.
    devices->follow_with(mainLoad, {variables, events, controls, loads, loadGroups, schedules});
    // Tables are added to the group in this order, the device table first and the schedules last.
    add(devices);
    add(mainLoad);
    add(variables);
    add(events);
    add(controls);
    add(controlData);
    add(loads);
    add(loadGroups);
    add(schedules);
}
