// The UPS group of the private MIB ("zwUps", 1.3.6.1.4.1.32473.100.1): a
// UPS view of the engine's devices. Its scalars are keyed leaves that
// follow the device the manager's console has selected; its tables show
// the loads, load currents, load powers and load groups of device 1, and
// the alarms of every device (rows in step with the standard UPS MIB's
// alarm table).
//
// Thread safety: rows change through the facade (under "ZelvoSnmpMutex");
// cells are read and written on the agent's loop thread.
#pragma once

#include <cstdint>
#include <string>

#include "mib/KeyedLeaves.h"
#include "mibmodules/AlarmRowTable.h"
#include "mib/MibGroup.h"
#include "mib/MibTable.h"
#include "mib/TableInstance.h"

// zwUpsAlarmTable (.6.2.1): 1 row number, 2 OID, 3 time, 4 description,
// 5 device number, 6 device name, 7 location, 8 category, 9 and 10 empty.
class zwups_alarm_entry : public WithInstance<zwups_alarm_entry, AlarmRowTable> {
public:
    zwups_alarm_entry();
};

// zwUpsLoadTable (.10.2.1): columns 1-11 of device 1's loads.
class zwups_lodtable_entry : public WithInstance<zwups_lodtable_entry, MibTable> {
public:
    zwups_lodtable_entry();
};

// zwUpsLoadCurrentTable (.10.3.1): 1 load number (Gauge32), 2 current in
// tenths of an ampere.
class zwups_lodcurrenttable_entry : public WithInstance<zwups_lodcurrenttable_entry, MibTable> {
public:
    zwups_lodcurrenttable_entry();
};

// zwUpsLoadPowerTable (.10.4.1): 1 load number (Gauge32), 2 power.
class zwups_lodpowertable_entry : public WithInstance<zwups_lodpowertable_entry, MibTable> {
public:
    zwups_lodpowertable_entry();
};

// zwUpsLoadGroupTable (.11.2.1): columns 1-6 of device 1's load groups
// (column 2 a plain read-only integer here). Rows 1..count: the facade
// sets them to device 1's registered load groups, and a manager's create
// or destroy of one of device 1's load groups (in the device load-group
// table) appends or removes one.
class zwups_lodgrptable_entry : public WithInstance<zwups_lodgrptable_entry, MibTable> {
public:
    zwups_lodgrptable_entry();

    using MibTable::addrow;
    using MibTable::delrow;
    // Removes load group `row` and returns it. Rows stay 1..count as the
    // device's load groups do (the device drops its last one, whichever
    // was destroyed), so the LAST row goes; a row that is not present
    // (0, beyond the count, or an empty table) changes nothing and the
    // count never goes below 0.
    int delrow(unsigned int row);
    // A row follows the request's destroys of device 1's load groups; none
    // is left once the request destroyed device 1 itself.
    bool index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const override;
};

// A load's current as the device gives it (amperes as decimal text) in
// tenths, cut toward zero; 0 for a text that is no number, for a value
// that is not finite, and for tenths that do not fit a 32-bit INTEGER.
int32_t LoadCurrentTenths(const std::string& text);

// The device key of a load's current (`current`) or power: the key's row
// byte is a base plus the load number, so load 1 reads 0x85060020 or
// 0x85060060. 0 (no key) for load 0 and for loads past the row byte's
// range: 224 for the current, 160 for the power.
uint32_t LoadMeasureKey(uint32_t load, bool current);

class zelvoware_ups_mib : public MibGroup {
public:
    zelvoware_ups_mib();
    // The scalars the group adds, in order.
    static KeyedScalars scalars();
};
