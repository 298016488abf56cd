// The MIB tables whose rows the engine changes through the agent facade
// (CZelvoSnmp): each such table implements FacadeTable and registers itself
// under its id when it is created, and unregisters when it goes. The facade
// looks the tables up under its own mutex and calls them; a table that is
// not registered answers -1.
//
// Thread safety: registration and look-up may run on any thread (the slots
// are atomic); a table must stay alive while it is registered. The calls
// of FacadeTable run under "ZelvoSnmpMutex" (and take the table's own row
// lock inside): a table must not call back into the facade, send a trap or
// take the Net-SNMP lock while it holds its row lock.
#pragma once

enum class FacadeTableId {
    Devices,           // zwDeviceTable (with the main-load table): one row per device
    DeviceVariables,   // the sub-tables of one device
    DeviceEvents,
    DeviceControls,    // with their control-data rows
    DeviceLoads,
    DeviceSchedules,
    DeviceLoadGroups,
    UpsLoads,          // the UPS group's load tables (device 1 only)
    UpsLoadCurrents,
    UpsLoadPowers,
    UpsLoadGroups,
    UpsMibAlarms,      // the alarm table of the standard UPS MIB
    UpsAlarms,         // the alarm table of the UPS group
    SnmpManagers,      // zwIPTable
    RemoteEngines,     // the remote-engine table
    Count
};

class FacadeTable {
public:
    virtual ~FacadeTable() = default;

    // Adds rows and returns the table's result (-1 for failure):
    //  - device sub-tables: `count` rows for the device with SNMP index
    //    `device`; the table's result;
    //  - UPS load tables and the SNMP manager table: `count` rows (device
    //    not used); the table's result;
    //  - devices, alarm tables and remote engines: one row (both arguments
    //    unused); the new row count, or for the alarm tables the new index.
    virtual int facadeAddRows(int device, int count) = 0;

    // Removes a row: the alarm tables the row `index`; the device and
    // remote-engine tables their last row whatever the index (the device
    // table also rebuilds the device sub-tables).
    virtual void facadeDeleteRow(unsigned int index) = 0;
};

// Puts `table` in the slot of `id` (null empties the slot).
void registerFacadeTable(FacadeTableId id, FacadeTable* table);

// The table registered under `id`, or null.
FacadeTable* facadeTable(FacadeTableId id);
