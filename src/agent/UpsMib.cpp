/*
 * Builds the UPS MIB group: one keyed leaf per SCALARS row, three tables that hold no rows, and
 * the alarm table whose rows the facade adds and removes. The alarm table's columns ask the engine
 * for each alarm's time and description, using the row index and the requesting manager's address.
 * Each table stores itself in its static instance pointer when built and clears that pointer when
 * destroyed. The alarm table's instance also feeds the alarms-present gauge through a hook set in
 * ups_mib's constructor.
 */
#include "agent/UpsMib.h"

#include "agent/KeyedLeaves.h"
#include "engine/Server.h"

namespace {

constexpr KeyedLeafKind INT = KeyedLeafKind::Integer;
constexpr KeyedLeafKind STR = KeyedLeafKind::String;
constexpr mib_access RO = READONLY;

// The group's scalars in OID order; the tables sit between them.
const KeyedScalar SCALARS[] = {
    {"upsIdentManufacturer", "1.3.6.1.2.1.33.1.1.1.0", STR, RO, 0x85030009},
    {"upsIdentModel", "1.3.6.1.2.1.33.1.1.2.0", STR, RO, 0x8503000A},
    {"upsIdentUPSSoftwareVersion", "1.3.6.1.2.1.33.1.1.3.0", STR, RO, 0x8503000B},
    {"upsIdentAgentSoftwareVersion", "1.3.6.1.2.1.33.1.1.4.0", STR, RO, 0x85010003},
    {"upsIdentName", "1.3.6.1.2.1.33.1.1.5.0", STR, RO, 0x8503000E},
    {"upsIdentAttachedDevices", "1.3.6.1.2.1.33.1.1.6.0", STR, RO, 0x85090019},
    {"upsBatteryStatus", "1.3.6.1.2.1.33.1.2.1.0", INT, RO, 0x85070001},
    {"upsSecondsOnBattery", "1.3.6.1.2.1.33.1.2.2.0", INT, RO, 0x85070002},
    {"upsEstimatedMinutesRemaining", "1.3.6.1.2.1.33.1.2.3.0", INT, RO, 0x85070003},
    {"upsEstimatedChargeRemaining", "1.3.6.1.2.1.33.1.2.4.0", INT, RO, 0x85070004},
    {"upsBatteryVoltage", "1.3.6.1.2.1.33.1.2.5.0", INT, RO, 0x85070005},
    {"upsBatteryCurrent", "1.3.6.1.2.1.33.1.2.6.0", INT, RO, 0x85070006},
    {"upsBatteryTemperature", "1.3.6.1.2.1.33.1.2.7.0", INT, RO, 0x85070007},
    {"upsInputLineBads", "1.3.6.1.2.1.33.1.3.1.0", INT, RO, 0x85080001},
    {"upsInputNumLines", "1.3.6.1.2.1.33.1.3.2.0", INT, RO, 0x85080002},
    {"upsOutputSource", "1.3.6.1.2.1.33.1.4.1.0", INT, RO, 0x85090001},
    {"upsOutputFrequency", "1.3.6.1.2.1.33.1.4.2.0", INT, RO, 0x85090002},
    {"upsOutputNumLines", "1.3.6.1.2.1.33.1.4.3.0", INT, RO, 0x85090003},
    {"upsBypassFrequency", "1.3.6.1.2.1.33.1.5.1.0", INT, RO, 0x85090081},
    {"upsBypassNumLines", "1.3.6.1.2.1.33.1.5.2.0", INT, RO, 0x8509009C},
    {"upsAlarmsPresent", "1.3.6.1.2.1.33.1.6.1.0", KeyedLeafKind::Gauge, RO, 0x8301000A},
};

// Alarm details the engine answers for an alarm's row index (given in the
// third argument), looking through every device.
const uint32_t KEY_ALARM_DESCRIPTION = 0x8301000C;
const uint32_t KEY_ALARM_TIME = 0x8301000D;

// upsAlarmId (1) and upsAlarmTime (3).
class ups_alarm_intcol : public MibColumn {
public:
    explicit ups_alarm_intcol(int column) : MibColumn(column, ASN_INTEGER, READONLY) {}
    // Column 1 answers the row index itself, so upsAlarmId always equals its index; any other
    // column asks the engine for that index's alarm time, or gives 0 when no server exists.
    // Example: column 1 of row 4 answers 4.
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override {
        const uint32_t row = static_cast<uint32_t>(index[0]);
        long value = row;
        if (column() != 1) {
            value = g_pServer != nullptr ? g_pServer->SnmpGetLongValByKey(KEY_ALARM_TIME, request.managerAddress, row)
                                         : 0;
        }
        out = MibValue::Integer(value);
        return SNMP_ERR_NOERROR;
    }
};

// upsAlarmDescr (2): the description text (served as text, not as the
// standard's object identifier).
class ups_alarm_strcol : public MibColumn {
public:
    explicit ups_alarm_strcol(int column) : MibColumn(column, ASN_OCTET_STR, READONLY) {}
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override {
        // A null text, or no server, answers an empty string rather than an error.
        const char* text =
            g_pServer != nullptr
                ? g_pServer->SnmpGetStrValByKey(KEY_ALARM_DESCRIPTION, request.managerAddress,
                                                static_cast<uint32_t>(index[0]))
                : nullptr;
        out = MibValue::OctetString(text != nullptr ? text : "");
        return SNMP_ERR_NOERROR;
    }
};

// A column of a table that never holds rows: never asked for a value.
class EmptyTableColumn : public MibColumn {
public:
    explicit EmptyTableColumn(int column) : MibColumn(column, ASN_INTEGER, READONLY) {}
    // If one is asked anyway, it answers noSuchInstance rather than a value.
    int get_value(const Oidx&, MibRequest&, MibValue&) override { return SNMP_NOSUCHINSTANCE; }
};

// Columns are numbered from 1 to `columns`, each read-only and empty; 5 gives columns 1 through 5.
void addEmptyColumns(MibTable& table, int columns) {
    for (int column = 1; column <= columns; ++column) {
        table.add_col(new EmptyTableColumn(column));
    }
}

// The gauge's source: the alarm table's row count, or 0 while no alarm table exists.
unsigned long alarmsPresent() {
    const ups_alarm_entry* table = ups_alarm_entry::instance;
    return table != nullptr ? table->alarmCount() : 0;
}

// Clears the static instance only while it still points at this table, so destroying one table
// never drops the pointer to another that was built later.
template <class Table>
void forget(Table* table) {
    if (Table::instance == table) {
        Table::instance = nullptr;
    }
}

}  // namespace

ups_alarm_entry* ups_alarm_entry::instance = nullptr;
ups_input_entry* ups_input_entry::instance = nullptr;
ups_output_entry* ups_output_entry::instance = nullptr;
ups_bypass_entry* ups_bypass_entry::instance = nullptr;

// The table registers itself with the facade as UpsMibAlarms, where each add call appends one row.
ups_alarm_entry::ups_alarm_entry() : MibTable("1.3.6.1.2.1.33.1.6.2.1", 1), m_nCount(0), m_nAlarmCount(0) {
    add_col(new ups_alarm_intcol(1));
    add_col(new ups_alarm_strcol(2));
    add_col(new ups_alarm_intcol(3));
    instance = this;
    serve_facade(FacadeTableId::UpsMibAlarms, FacadeRowMode::AppendOne);
}

ups_alarm_entry::~ups_alarm_entry() { forget(this); }

int ups_alarm_entry::addrow() {
    // The index is bumped before use and never reused. Rows 1, 2 and 3 followed by delrow(2) leave
    // a count of 2, and the next addrow gives 4.
    ++m_nCount;
    add_row(MibTable::index({m_nCount}));
    ++m_nAlarmCount;
    return static_cast<int>(m_nCount);
}

unsigned int ups_alarm_entry::delrow(unsigned int index) {
    // Only a row that is there is counted off, so the count always equals
    // the rows a walk shows.
    const Oidx row = MibTable::index({index});
    if (has_row(row)) {
        remove_row(row);
        --m_nAlarmCount;
    }
    return index;
}

// The device and count are ignored: every facade add makes exactly one alarm row and returns its
// index.
int ups_alarm_entry::facadeAddRows(int device, int count) {
    (void)device;
    (void)count;
    return addrow();
}

void ups_alarm_entry::facadeDeleteRow(unsigned int index) { delrow(index); }

ups_input_entry::ups_input_entry() : MibTable("1.3.6.1.2.1.33.1.3.3.1", 1) {
    addEmptyColumns(*this, 5);
    instance = this;
}

ups_input_entry::~ups_input_entry() { forget(this); }

ups_output_entry::ups_output_entry() : MibTable("1.3.6.1.2.1.33.1.4.4.1", 1) {
    addEmptyColumns(*this, 5);
    instance = this;
}

ups_output_entry::~ups_output_entry() { forget(this); }

ups_bypass_entry::ups_bypass_entry() : MibTable("1.3.6.1.2.1.33.1.5.3.1", 1) {
    addEmptyColumns(*this, 4);
    instance = this;
}

ups_bypass_entry::~ups_bypass_entry() { forget(this); }

ups_mib::ups_mib() : MibGroup("1.3.6.1.2.1.33", "upsmib") {
    for (const KeyedScalar& scalar : SCALARS) {
        add(makeKeyedLeaf(scalar));
    }
    add(new ups_input_entry());
    add(new ups_output_entry());
    add(new ups_bypass_entry());
    add(new ups_alarm_entry());
    // The gauge reads the count through this hook. alarmsPresent copes with a missing table, so
    // the hook stays usable even after the alarm table is gone.
    zelvoware_keyed_gaugeoid::alarmCount = alarmsPresent;
}

ups_mib::~ups_mib() {
    // The hook is cleared only while it still points here, so a hook set by another group is left
    // alone.
    if (zelvoware_keyed_gaugeoid::alarmCount == alarmsPresent) {
        zelvoware_keyed_gaugeoid::alarmCount = nullptr;
    }
}
