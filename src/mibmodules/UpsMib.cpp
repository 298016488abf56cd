/*
 * Builds the standard UPS MIB group. The constructor registers one keyed leaf per SCALARS entry,
 * then the input, output and bypass tables, whose columns refuse every instance, then the alarm
 * table with its three alarm columns. Last, it installs alarmsPresent as the shared alarm-count
 * hook of zelvoware_keyed_gaugeoid, so the alarms-present count follows the live alarm table's
 * rows. The destructor removes that hook only while it still points at alarmsPresent.
 */
#include "mibmodules/UpsMib.h"

#include "mibmodules/AlarmColumns.h"
#include "mib/KeyedLeaves.h"

namespace {

// Short aliases that keep each SCALARS row on one line.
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

// Alarm details the engine answers for an alarm's row index.
const uint32_t KEY_ALARM_DESCRIPTION = 0x8301000C;
// These keys go to alarm columns 2 and 3 in ups_alarm_entry. Each cell read asks the engine for
// that key at the row's index.
const uint32_t KEY_ALARM_TIME = 0x8301000D;

// A column of a table that never holds rows: never asked for a value.
class EmptyTableColumn : public MibColumn {
public:
    // Each empty column is a read-only INTEGER. Only its number differs, so the tables' columns
    // run 1..n.
    explicit EmptyTableColumn(int column) : MibColumn(column, ASN_INTEGER, READONLY) {}
    // Answers noSuchInstance for whatever instance is asked.
    int get_value(const Oidx&, MibRequest&, MibValue&) override { return SNMP_NOSUCHINSTANCE; }
};

// Adds columns 1..columns in order. A count of 0 or less adds none.
void addEmptyColumns(MibTable& table, int columns) {
    for (int column = 1; column <= columns; ++column) {
        table.add_col(new EmptyTableColumn(column));
    }
}

// Counts through the static pointer that WithInstance keeps. It gives 0 while no alarm table
// exists (before the group is built or after the table is gone), so the hook never dereferences
// null.
unsigned long alarmsPresent() {
    const ups_alarm_entry* table = ups_alarm_entry::instance;
    return table != nullptr ? table->alarmCount() : 0;
}

}  // namespace


// The facade slot UpsMibAlarms is the way rows are added and removed. Column 1 needs no engine
// key, because it shows the row number itself.
ups_alarm_entry::ups_alarm_entry() : WithInstance("1.3.6.1.2.1.33.1.6.2.1", FacadeTableId::UpsMibAlarms) {
    add_col(new AlarmColumn(1, AlarmCell::RowNumber));
    add_col(new AlarmColumn(2, AlarmCell::Text, KEY_ALARM_DESCRIPTION));
    add_col(new AlarmColumn(3, AlarmCell::Integer, KEY_ALARM_TIME));
}

// Five columns and no rows, so a walk passes straight through this table.
ups_input_entry::ups_input_entry() : WithInstance("1.3.6.1.2.1.33.1.3.3.1", 1) {
    addEmptyColumns(*this, 5);
}

ups_output_entry::ups_output_entry() : WithInstance("1.3.6.1.2.1.33.1.4.4.1", 1) {
    addEmptyColumns(*this, 5);
}

ups_bypass_entry::ups_bypass_entry() : WithInstance("1.3.6.1.2.1.33.1.5.3.1", 1) {
    addEmptyColumns(*this, 4);
}

// Scalars go in array order, which is OID order. The four tables are added after them.
ups_mib::ups_mib() : MibGroup("1.3.6.1.2.1.33", "upsmib") {
    for (const KeyedScalar& scalar : SCALARS) {
        add(makeKeyedLeaf(scalar));
    }
    add(new ups_input_entry());
    add(new ups_output_entry());
    add(new ups_bypass_entry());
    add(new ups_alarm_entry());
    // The hook is a static, shared by every zelvoware_keyed_gaugeoid. It is set after the alarm
    // table exists, and a second ups_mib would overwrite it.
    zelvoware_keyed_gaugeoid::alarmCount = alarmsPresent;
}

ups_mib::~ups_mib() {
    // The comparison leaves alone a hook that other code installed after this group.
    if (zelvoware_keyed_gaugeoid::alarmCount == alarmsPresent) {
        zelvoware_keyed_gaugeoid::alarmCount = nullptr;
    }
}
