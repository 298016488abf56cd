/*
 * Builds the private UPS group: keyed scalars from the SCALARS list, an alarm table, and four
 * tables over device 1's data. The load and load-group tables read and write cells through the
 * device list, keyed by sub-table, row and column. The load current and power tables read one
 * engine key per load. Each table's row count is set by the engine through its facade slot. A SET
 * on a device column records an undo step that finds its row again before restoring the old value.
 * The load-group table also maps an index asked for under a journal to the row that entry now has.
 */
#include "mibmodules/UpsGroup.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "mibmodules/AlarmColumns.h"
#include "mib/KeyedLeaves.h"
#include "mibmodules/DeviceTables.h"
#include "engine/devices/DeviceRecordCopy.h"
#include "engine/devices/Devices.h"
#include "engine/server/Server.h"

namespace {

// Shorthands used only in SCALARS.
constexpr KeyedLeafKind INT = KeyedLeafKind::Integer;
constexpr KeyedLeafKind STR = KeyedLeafKind::String;
constexpr mib_access RO = READONLY;
constexpr mib_access RW = READWRITE;

#define ZW_UPS "1.3.6.1.4.1.32473.100.1"

// Each entry is name, OID, leaf kind, access and engine key. scalars() returns them in this order,
// and the group adds them in the same order.
const KeyedScalar SCALARS[] = {
    {"zwUpsIdentChecksum", ZW_UPS ".1.1.0", INT, RO, 0},
    {"zwUpsIdentSerialNum", ZW_UPS ".1.2.0", STR, RO, 0x8503000C},
    {"zwUpsIdentID", ZW_UPS ".1.3.0", INT, RO, 0x8503000D},
    {"zwUpsBatteryAge", ZW_UPS ".2.1.0", INT, RO, 0x8507003A},
    {"zwUpsTemperatureF", ZW_UPS ".2.2.0", INT, RO, 0x85070008},
    {"zwUpsAlarmsPresent", ZW_UPS ".6.1.0", KeyedLeafKind::Gauge, RO, 0x8301000A},
    {"zwUpsAlarmOnBattery", ZW_UPS ".6.100.0", INT, RO, 0x83010002},
    {"zwUpsAlarmBatteryLow", ZW_UPS ".6.101.0", INT, RO, 0x83010003},
    {"zwUpsAlarmBatteryBelowWarn", ZW_UPS ".6.102.0", INT, RO, 0x83010009},
    {"zwUpsAlarmVarBatteryBelowWarn", ZW_UPS ".6.103.0", INT, RO, 0x85010041},
    {"zwUpsTestDate", ZW_UPS ".7.1.0", STR, RO, 0x85030016},
    {"zwUpsTestResultsDetail", ZW_UPS ".7.2.0", STR, RO, 0x8503001A},
    {"zwUpsWatchdogSupported", ZW_UPS ".8.1.0", INT, RO, 0x85050001},
    {"zwUpsWatchdogSecsBeforeReboot", ZW_UPS ".8.2.0", INT, RO, 0x85050003},
    {"zwUpsControlSelfTest", ZW_UPS ".8.3.1.0", INT, RW, 0x82030001},
    {"zwUpsControlRamp", ZW_UPS ".8.3.2.0", INT, RW, 0x82000080},
    {"zwUpsControlShed", ZW_UPS ".8.3.3.0", INT, RW, 0x82000081},
    {"zwUpsControlUpsOn", ZW_UPS ".8.3.4.0", INT, RW, 0x82060004},
    {"zwUpsControlUpsOff", ZW_UPS ".8.3.5.0", INT, RW, 0x82060005},
    {"zwUpsConfigBattReplDate", ZW_UPS ".9.1.0", STR, RW, 0x85030014},
    {"zwUpsNumLoads", ZW_UPS ".10.1.0", INT, RO, 0x85090015},
    {"zwUpsNumLoadGroups", ZW_UPS ".11.1.0", INT, RO, 0x87060001},
};

// The device these tables show, and the sub-tables of its cells.
const uint32_t FIRST_DEVICE = 1;
// Placed in bits 16 and up of the sub-key by subKeyOf.
const uint32_t LOAD_SUBTABLE = 0x04;
const uint32_t LOAD_GROUP_SUBTABLE = 0x0E;

// Device keys of a load's current (a decimal text) and power (an integer):
// base + load number.
const uint32_t LOAD_CURRENT_KEY_BASE = 0x8506001F;
const uint32_t LOAD_POWER_KEY_BASE = 0x8506005F;

// Null until the server exists. Every caller falls back then: reads give 0 or the empty text, and
// a SET succeeds without effect.
CDevices* devices() { return g_pServer != nullptr ? &g_pServer->GetDevices() : nullptr; }

// A cell of device 1's load or load-group sub-table: row = the index, the
// column of this table = the device's column. A SET is taken back in the
// device that was device 1 and the row found again (DeviceRowPlace; the
// load groups are the device load-group table's rows), as long as that
// device still is device 1; a cell the device ignores has nothing to take
// back.
class DeviceOneColumn : public MibColumn {
public:
    DeviceOneColumn(int column, unsigned char syntax, mib_access access, uint32_t subTable)
        : MibColumn(column, syntax, access), subTable(subTable) {}

    // Text columns read through SnmpGetStrDeviceData and every other column through
    // SnmpGetLongDeviceData. A null text reads as empty. The result is always NOERROR, even
    // without a server.
    int get_value(const Oidx& index, MibRequest&, MibValue& out) override {
        CDevices* list = devices();
        const uint32_t subKey = subKeyOf(index);
        if (get_syntax() == ASN_OCTET_STR) {
            const char* text = list != nullptr ? list->SnmpGetStrDeviceData(FIRST_DEVICE, subKey, column()) : nullptr;
            out = MibValue::OctetString(text != nullptr ? text : "");
        } else {
            out = MibValue::Integer(list != nullptr ? list->SnmpGetLongDeviceData(FIRST_DEVICE, subKey, column()) : 0);
        }
        return SNMP_ERR_NOERROR;
    }

    // The engine's answer goes through keyedSetStatus, so an engine refusal becomes an SNMP error.
    int set(const Oidx& index, MibRequest&, const MibValue& value) override {
        CDevices* list = devices();
        if (list == nullptr) {
            return SNMP_ERR_NOERROR;
        }
        const uint32_t subKey = subKeyOf(index);
        if (get_syntax() == ASN_OCTET_STR) {
            return keyedSetStatus(list->SnmpSetDeviceData(FIRST_DEVICE, subKey, column(), KEYED_OCTET_STRING,
                                                          value.octets.data(),
                                                          static_cast<uint32_t>(value.octets.size())));
        }
        return keyedSetStatus(
            list->SnmpSetLongDeviceData(FIRST_DEVICE, subKey, column(), static_cast<int32_t>(value.integer)));
    }

    // Returns an empty step when there is nothing to restore: no server, a cell the device
    // ignores, a failed read, or a new value equal to the old one. The step captures the old value
    // and a copy of the request from withoutJournal(). It fails if the row can't be found again or
    // if that device is no longer device 1.
    SetJournal::Step undo_step(const Oidx& index, MibRequest& request, const MibValue& value) override {
        CDevices* list = devices();
        if (list == nullptr || DeviceIgnoresSet(*list, FIRST_DEVICE, subKeyOf(index), column())) {
            return {};
        }
        MibValue old;
        if (get_value(index, request, old) != SNMP_ERR_NOERROR || old.sameAs(value)) {
            return {};
        }
        const DeviceSubTable* rows = nullptr;
        // Only the load-group column passes the device load-group table; for loads, rows stays
        // null.
        if (subTable == LOAD_GROUP_SUBTABLE) {
            rows = zw_devlodgrptable_entry::instance;
        }
        const DeviceRowPlace place(request, FIRST_DEVICE, static_cast<uint32_t>(index[0]), rows);
        return [this, place, old, again = request.withoutJournal()]() mutable {
            uint32_t device = 0;
            uint32_t row = 0;
            return place.find(device, row) && device == FIRST_DEVICE &&
                   set(MibTable::index({row}), again, old) == SNMP_ERR_NOERROR;
        };
    }

private:
    // For example, load row 5 gives 0x04 << 16 | 5 = 0x00040005. Only the index's low 16 bits are
    // kept, so row 0x10005 maps to the same key as row 5.
    uint32_t subKeyOf(const Oidx& index) const { return subTable << 16 | (static_cast<uint32_t>(index[0]) & 0xFFFF); }

    const uint32_t subTable;
};

// The load number (Gauge32) or the load's current or power.
class LoadMeasureColumn : public MibColumn {
public:
    // Column 1 is a Gauge32 and every other column an INTEGER, all read-only.
    LoadMeasureColumn(int column, bool current)
        : MibColumn(column, column == 1 ? ASN_GAUGE : ASN_INTEGER, READONLY), current(current) {}

    // Column 1 answers with the row index itself and asks the engine nothing. The other columns
    // read the load's key, with type sent as the expected kind. An invalid key, no server, a
    // failed read, or a current reply that isn't non-null text gives 0.
    int get_value(const Oidx& index, MibRequest&, MibValue& out) override {
        const uint32_t load = static_cast<uint32_t>(index[0]);
        if (column() == 1) {
            out = MibValue::Gauge(load);
            return SNMP_ERR_NOERROR;
        }
        CDevices* list = devices();
        uint32_t type = current ? KEYED_OCTET_STRING : KEYED_INTEGER;
        KeyedSlot value = 0;
        uint32_t length = 0;
        const uint32_t key = LoadMeasureKey(load, current);
        int32_t answer = 0;
        if (list != nullptr && key != 0 && list->SnmpGetValByKey(key, FIRST_DEVICE, &type, &value, &length)) {
            if (!current) {
                // Power is taken as an integer whatever type the engine reports back.
                answer = EngineKey::integerOf(value);
            } else if (type == KEYED_OCTET_STRING && value != 0) {
                answer = LoadCurrentTenths(std::string(EngineKey::textOf(value), length));
            }
        }
        out = MibValue::Integer(answer);
        return SNMP_ERR_NOERROR;
    }

private:
    const bool current;
};

}  // namespace

// Parses the text with atof and keeps tenths, truncated toward zero. For example, "12.34" gives
// 123 and "-0.05" gives 0. Unparseable text gives 0, as does any result outside int32.
int32_t LoadCurrentTenths(const std::string& text) {
    const double tenths = std::trunc(std::atof(text.c_str()) * 10.0);
    // Also false for NaN.
    if (!(tenths >= static_cast<double>(INT32_MIN) && tenths <= static_cast<double>(INT32_MAX))) {
        return 0;
    }
    return static_cast<int32_t>(tenths);
}

// For example, current for load 3 gives 0x8506001F + 3 = 0x85060022. The bound keeps the sum
// inside the base's low byte: loads 1..224 for current (0xFF - 0x1F) and 1..160 for power (0xFF -
// 0x5F). Load 0 or a larger load gives 0, which the reader treats as no key.
uint32_t LoadMeasureKey(uint32_t load, bool current) {
    const uint32_t base = current ? LOAD_CURRENT_KEY_BASE : LOAD_POWER_KEY_BASE;
    if (load == 0 || load > 0xFFu - (base & 0xFFu)) {
        return 0;
    }
    return base + load;
}

// Column 1 is the row number and columns 9 and 10 always read as empty text; the rest read the
// engine key given. The engine resizes the table through the UpsAlarms slot.
zwups_alarm_entry::zwups_alarm_entry() : WithInstance(ZW_UPS ".6.2.1", FacadeTableId::UpsAlarms) {
    add_col(new AlarmColumn(1, AlarmCell::RowNumber));
    add_col(new AlarmColumn(2, AlarmCell::ObjectId, 0x8301000B));
    add_col(new AlarmColumn(3, AlarmCell::Integer, 0x8301000D));
    add_col(new AlarmColumn(4, AlarmCell::Text, 0x8301000C));
    add_col(new AlarmColumn(5, AlarmCell::Integer, 0x8301000E));
    add_col(new AlarmColumn(6, AlarmCell::Text, 0x8301000F));
    add_col(new AlarmColumn(7, AlarmCell::Text, 0x83010010));
    add_col(new AlarmColumn(8, AlarmCell::Integer, 0x83010011));
    add_col(new AlarmColumn(9, AlarmCell::EmptyText));
    add_col(new AlarmColumn(10, AlarmCell::EmptyText));
}

// Eleven columns: 1-3 are read-only and 4-11 writable. Column 5 is text and the rest are integers,
// all in the load sub-table of device 1.
zwups_lodtable_entry::zwups_lodtable_entry() : WithInstance(ZW_UPS ".10.2.1", 1) {
    for (int column = 1; column <= 11; ++column) {
        const mib_access access = column <= 3 ? READONLY : READWRITE;
        add_col(new DeviceOneColumn(column, column == 5 ? ASN_OCTET_STR : ASN_INTEGER, access, LOAD_SUBTABLE));
    }
    serve_facade(FacadeTableId::UpsLoads, FacadeRowMode::ResizeTo);
}

// The current flag is ignored for column 1, which always answers the row number.
zwups_lodcurrenttable_entry::zwups_lodcurrenttable_entry() : WithInstance(ZW_UPS ".10.3.1", 1) {
    add_col(new LoadMeasureColumn(1, true));
    add_col(new LoadMeasureColumn(2, true));
    serve_facade(FacadeTableId::UpsLoadCurrents, FacadeRowMode::ResizeTo);
}

zwups_lodpowertable_entry::zwups_lodpowertable_entry() : WithInstance(ZW_UPS ".10.4.1", 1) {
    add_col(new LoadMeasureColumn(1, false));
    add_col(new LoadMeasureColumn(2, false));
    serve_facade(FacadeTableId::UpsLoadPowers, FacadeRowMode::ResizeTo);
}

zwups_lodgrptable_entry::zwups_lodgrptable_entry() : WithInstance(ZW_UPS ".11.2.1", 1) {
    struct Column {
        int column;
        unsigned char syntax;
        mib_access access;
    };
    const Column columns[] = {
        {1, ASN_INTEGER, READONLY},    {2, ASN_INTEGER, READONLY},     {3, ASN_OCTET_STR, READWRITE},
        {4, ASN_OCTET_STR, READWRITE}, {5, ASN_INTEGER, READONLY},     {6, ASN_INTEGER, READWRITE},
    };
    for (const Column& c : columns) {
        add_col(new DeviceOneColumn(c.column, c.syntax, c.access, LOAD_GROUP_SUBTABLE));
    }
    serve_facade(FacadeTableId::UpsLoadGroups, FacadeRowMode::ResizeTo);
}

// A row outside 1..count() is ignored. An in-range row makes the argument-less MibTable::delrow()
// call. Either way the asked row number is returned.
int zwups_lodgrptable_entry::delrow(unsigned int row) {
    if (row >= 1 && row <= count()) {
        MibTable::delrow();
    }
    return static_cast<int>(row);
}

// A compound index or index 0 passes through unchanged. The method fails if the journal shows
// device 1 has moved, or if no load-group row of device 1's key maps from the asked one. If the
// device load-group table doesn't exist, the index is kept.
bool zwups_lodgrptable_entry::index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const {
    now = asked;
    if (asked.size() != 1 || asked[0] == 0) {
        return true;
    }
    const MibTable* deviceRows = zw_devtable_entry::instance;
    if (deviceRows != nullptr && deviceRowNow(journal, deviceRows, FIRST_DEVICE) != FIRST_DEVICE) {
        return false;
    }
    const DeviceSubTable* groups = zw_devlodgrptable_entry::instance;
    if (groups == nullptr) {
        return true;
    }
    CDevices* list = engineDevices();
    const uint32_t key = list != nullptr ? DeviceKeyAt(*list, FIRST_DEVICE) : 0;
    const oid row = deviceRowNow(journal, groups, asked[0], key);
    if (row == 0) {
        return false;
    }
    now = index({row});
    return true;
}

KeyedScalars zelvoware_ups_mib::scalars() { return keyedScalars(SCALARS); }

// The scalars are added first, then the alarm, load, load current, load power and load-group
// tables.
zelvoware_ups_mib::zelvoware_ups_mib() : MibGroup(ZW_UPS, "zwUps") {
    for (const KeyedScalar& scalar : scalars()) {
        add(makeKeyedLeaf(scalar));
    }
    add(new zwups_alarm_entry());
    add(new zwups_lodtable_entry());
    add(new zwups_lodcurrenttable_entry());
    add(new zwups_lodpowertable_entry());
    add(new zwups_lodgrptable_entry());
}
