// The device group of the private MIB (1.3.6.1.4.1.32473.10.2,
// "zwDevTable"): zwNumDevices, the device table, the main-load table and
// the device sub-tables (variables, events, controls with their data items,
// loads, schedules, load groups), described as data: each table's entry
// OID, index parts, sub-key base and columns (DeviceColumns).
//
// Rows are placeholders that follow the engine's device list through the
// agent facade:
//  - the device table (slot Devices) holds rows 1..N, N the number of
//    registered devices; the engine appends a row when a device registers
//    (the device's SNMP index is the new row) and removes the LAST row when
//    a device goes, whichever it was, since the list renumbers the devices
//    after it. The main-load table always holds the same rows 1..N.
//  - the sub-tables hold rows d.1 .. d.n for every device d, n the count
//    the device registered (slots DeviceVariables, DeviceEvents,
//    DeviceControls, DeviceLoads, DeviceSchedules, DeviceLoadGroups); when
//    a device goes they are rebuilt from the counts the remaining devices
//    report now (device-table columns 17, 18, 19, 20, 26 and 27), so no row
//    of a former numbering stays behind.
//  - the control-data table holds, for every control row d.c, the item
//    rows d.c.j (j = 1..6) whose column 4 the device answers non-empty when
//    the control's row is made; the control table makes and rebuilds them.
// A manager cannot create a device (the engine refuses), but may destroy
// one through zwDevValue (column 2): the device list deletes it and
// renumbers the rest, and the tables then settle to the new list as after
// an engine-side removal (last device row and main-load row removed,
// sub-tables rebuilt). A manager may create and destroy load groups and
// schedules through their row-status column (DeviceSubRowStatus).
//
// Device numbers and rows within a device stay within DEVICE_INDEX_LIMIT.
//
// Thread safety and lock order: the device list's lock, then
// "ZelvoSnmpMutex", then a sub-table's count lock, then a table's row lock.
// The facade calls facadeAddRows / facadeDeleteRow under "ZelvoSnmpMutex"
// (the engine holds the list lock around a device registration and
// removal, so the item tests of the controls run under both); the rebuild
// asks the device list for counts before it takes any lock of its own. A
// manager's destroy runs on the agent's loop thread and holds the list lock
// from the engine's delete to the end of the settling (taking
// "ZelvoSnmpMutex" inside it), so no device registers in between. The
// row-status column of the load groups and schedules calls the engine
// without any lock of the agent, then makes its row change (and that of the
// UPS load-group table) under "ZelvoSnmpMutex".
#pragma once

#include <cstdint>
#include <vector>

#include "mib/FacadeTable.h"
#include "mib/MibGroup.h"
#include "mib/MibRowStatus.h"
#include "mib/MibTable.h"
#include "mib/TableInstance.h"
#include "foundation/Mutex.h"
#include "mibmodules/DeviceColumns.h"

// RowStatus: zwDevValue of the device table; SubRowStatus: the row-status
// column of a counted per-device table (load groups, schedules).
enum class DeviceCellKind { Integer, Text, FloatText, RowStatus, SubRowStatus };

// Columns first..last of one kind and access.
struct DeviceColumnSpec {
    int first;
    int last;
    DeviceCellKind kind;
    mib_access access;
};

struct DeviceTableSpec {
    const char* entryOid;
    size_t indexParts;    // 1: (device); 2: (device, row)
    uint32_t subKeyBase;  // sub-table id << 16 (the main-load table: its fixed sub-key)
    std::vector<DeviceColumnSpec> columns;
    FacadeTableId facade = FacadeTableId::Count;
    // Sub-tables: the device-table column with each device's row count.
    uint32_t countColumn = 0;
    // Float cells: the column with the number of decimals of the row.
    int precisionColumn = 0;
    // Row status: the most rows per device a manager may create up to (0:
    // no limit), and whether device 1's rows are mirrored by the UPS
    // group's load-group table.
    unsigned int createLimit = 0;
    bool mirroredByUpsLoadGroups = false;
};

// A table of device cells (index parts within DEVICE_INDEX_LIMIT).
class DeviceTable : public MibTable {
public:
    explicit DeviceTable(const DeviceTableSpec& spec);
    // The device number follows the request's destroys of devices (the
    // device table's): a request names the devices as they were when it
    // began.
    bool index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const override;
};

// Row `row` of `table` (and `group`), as the rows stood when the request
// began, as the request's destroys so far left it: 0 when it destroyed it.
// Row 0 (no row) stays 0.
oid deviceRowNow(const SetJournal& journal, const void* table, oid row, uint64_t group = 0);


// The engine's side of a manager's create and destroy of a load group or
// schedule, by row key (sub-table id << 16 | device << 8 | row): by default
// the server's SnmpAddRow (0xFFFFFFFF: refused) and SnmpDeleteRow.
class DeviceRowEngine {
public:
    virtual ~DeviceRowEngine() = default;
    virtual uint32_t addRow(uint32_t key);
    virtual int deleteRow(uint32_t key);
};

// A sub-table of rows (device, row) with a row count per device.
class DeviceSubTable : public DeviceTable {
public:
    explicit DeviceSubTable(const DeviceTableSpec& spec);

    // Makes the rows of `device` exactly device.1 .. device.count (count
    // below 0 taken as 0, above DEVICE_INDEX_LIMIT as that limit) and
    // stores it as the device's count, growing the count array to `device`
    // elements when shorter. The count stored; -1 for a device number
    // outside 1..DEVICE_INDEX_LIMIT (nothing changes).
    int set_device_rows(int device, int count);
    // Drops every row, then gives each device 1..devices the rows of the
    // count it reports now (device-table column countColumn); the count
    // array then has `devices` elements. The caller holds the device list's
    // lock or "ZelvoSnmpMutex" (see the file comment).
    virtual void rebuild(unsigned long devices);

    // The row changes of a manager's create and destroy, made after the
    // engine accepted them (the caller holds "ZelvoSnmpMutex"): appends row
    // device.(count+1), or removes the device's LAST row device.count
    // whichever row was destroyed, and adjusts the count. The new count
    // (create) or the count before (destroy); 0 when nothing changed (a
    // device beyond the count array, a row beyond the index limit, no row).
    unsigned int commit_created_device_row(unsigned int device);
    unsigned int commit_destroyed_device_row(unsigned int device);
    // Where the row-status column sends creates and destroys (null: the
    // server). Before requests reach the table only.
    void use_row_engine(DeviceRowEngine* engine) { rowEngine = engine; }
    DeviceRowEngine& row_engine() { return rowEngine != nullptr ? *rowEngine : serverRows; }

    // The number of elements of the count array, and element d-1 (0 for a
    // device beyond it).
    unsigned int device_count() const;
    unsigned int device_rows(unsigned int device) const;
    // Whether managers create and destroy its rows (it has a row-status
    // column): a destroy then moves the device's later rows down one.
    bool rows_destroyed_by_managers() const { return managedRows; }

    // Also the row within the device follows the request's destroys of
    // the device's rows, where managers destroy them.
    bool index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const override;

    // The device's rows from the facade (SnmpRegisterDeviceData).
    int facadeAddRows(int device, int count) override;
    // Rows go only through the device table's rebuild.
    void facadeDeleteRow(unsigned int index) override;

protected:
    // Adds rows device.first .. device.last (within 1..DEVICE_INDEX_LIMIT;
    // nothing when last < first) and raises the device's count to last.
    void add_device_rows(int device, int first, int last);
    // What facadeAddRows answers after set_device_rows gave `stored`.
    virtual int facade_result(int stored) const { return stored; }

private:
    void set_rows_locked(unsigned int device, unsigned int count);

    const uint32_t countColumn;
    const bool managedRows;
    mutable Mutex countLock;
    std::vector<unsigned int> counts;  // guarded by countLock; element d-1: rows of device d
    DeviceRowEngine serverRows;
    DeviceRowEngine* rowEngine = nullptr;
};

// Device variables (1.3.6.1.4.1.32473.10.2.3.1.1), index (device,
// variable), sub-table 0x02; columns 10 to 15 are floats printed with the
// decimals of column 9.
class zw_devvartable_entry : public WithInstance<zw_devvartable_entry, DeviceSubTable> {
public:
    zw_devvartable_entry();
    // Adds rows device.(oldCount+1) .. device.newCount (nothing when
    // newCount <= oldCount); 0.
    int addrow(int device, int oldCount, int newCount);
    // The rebuild from the device table's count (rows from column 17); 0.
    int delrow();

protected:
    int facade_result(int stored) const override {
        return stored < 0 ? stored : 0;
    }
};

// Device events (1.3.6.1.4.1.32473.10.2.3.2.1), index (device, event),
// sub-table 0x03, 39 columns.
class zw_devevttable_entry : public WithInstance<zw_devevttable_entry, DeviceSubTable> {
public:
    zw_devevttable_entry();
    // The rows of `device` become device.1 .. device.count; returns count.
    int addrow(int device, int count);
    // The rebuild from the device table's count (rows from column 18); 0.
    int delrow();
};

// The data items of the controls (1.3.6.1.4.1.32473.10.2.3.4.1), index
// (device, control, item), sub-table 0x05 with the control in the sub-key
// and the item in the upper 16 bits of the column argument; six columns.
// Its rows belong to the control table.
class zw_devctldtatable_entry : public WithInstance<zw_devctldtatable_entry, DeviceTable> {
public:
    static const unsigned int ITEMS_PER_CONTROL = 6;
    zw_devctldtatable_entry();
    // The item rows of control device.control become those of the items
    // 1..6 whose column 4 the device answers with a non-empty value now
    // (asked before the rows change); 0.
    int addrow(int device, int control);
    // Removes the item rows of the device's controls above `controls`.
    void remove_controls_above(unsigned int device, unsigned int controls);
    // Every item row goes (the control table's rebuild); 0.
    int delrow();
};

// The controls of the devices (1.3.6.1.4.1.32473.10.2.3.3.1), index
// (device, control), sub-table 0x01, six columns (column 4 zwDevCtlMask).
// Each control row comes with its item rows in the control-data table
// (zw_devctldtatable_entry::instance).
class zw_devctltable_entry : public WithInstance<zw_devctltable_entry, DeviceSubTable> {
public:
    zw_devctltable_entry();
    // The rows of `device` become device.1 .. device.count, each followed
    // by its item rows; the item rows of controls beyond count go; 0.
    int addrow(int device, int count);
    // The rebuild of both tables from the device table's count (rows from
    // column 19); 0.
    int delrow();
    void rebuild(unsigned long devices) override;
    // addrow; -1 for a device number outside 1..DEVICE_INDEX_LIMIT.
    int facadeAddRows(int device, int count) override;
};

// The loads of the devices (1.3.6.1.4.1.32473.10.2.3.5.1), index (device,
// load), sub-table 0x04, twelve columns (column 2 zwDevLodValue).
class zw_devlodtable_entry : public WithInstance<zw_devlodtable_entry, DeviceSubTable> {
public:
    zw_devlodtable_entry();
    // The rows of `device` become device.1 .. device.count; 0.
    int addrow(int device, int count);
    // The rebuild from the device table's count (rows from column 20); 0.
    int delrow();

protected:
    int facade_result(int stored) const override { return stored < 0 ? stored : 0; }
};

// The load groups of the devices (1.3.6.1.4.1.32473.10.2.3.7.1), index
// (device, load group), sub-table 0x0E, six columns: column 2 the row
// status, column 5 zwDevLodGrpValue. Device 1's load groups are also the
// rows of the UPS group's load-group table, which a manager's create or
// destroy here grows or shrinks with them.
class zw_devlodgrptable_entry : public WithInstance<zw_devlodgrptable_entry, DeviceSubTable> {
public:
    zw_devlodgrptable_entry();
    // The rows of `device` become device.1 .. device.count; 0.
    int addrow(int device, int count);
    // The rebuild from the device table's count (rows from column 27); 0.
    int delrow();

protected:
    int facade_result(int stored) const override { return stored < 0 ? stored : 0; }
};

// The schedules of the devices (1.3.6.1.4.1.32473.10.2.3.6.1), index
// (device, schedule), sub-table 0x0B, eight columns (column 2 the row
// status); a manager may create up to MAX_SCHEDULES per device.
class zw_devschedtable_entry : public WithInstance<zw_devschedtable_entry, DeviceSubTable> {
public:
    static const unsigned int MAX_SCHEDULES = 64;
    zw_devschedtable_entry();
    // The rows of `device` become device.1 .. device.count; 0.
    int addrow(unsigned int device, unsigned int count);
    // The rebuild from the device table's count (rows from column 26); 0.
    int delrow();

protected:
    int facade_result(int stored) const override { return stored < 0 ? stored : 0; }
};

// The main load of each device (1.3.6.1.4.1.32473.10.2.4.1): index
// (device), fixed sub-key 0x040000, four INTEGER columns (column 3
// writable). Rows 1..N as the device table's (MibTable::addrow(n)).
class zw_devmainloadtable_entry : public WithInstance<zw_devmainloadtable_entry, DeviceTable> {
public:
    zw_devmainloadtable_entry();
};

// The device table (1.3.6.1.4.1.32473.10.2.2.1): index (device), 28
// columns, sub-key 0; column 2 (zwDevValue) is the device's status and the
// row-status column.
class zw_devtable_entry : public WithInstance<zw_devtable_entry, DeviceTable> {
public:
    zw_devtable_entry();

    // The tables that follow this one's rows: the main-load table and the
    // sub-tables, rebuilt in the order given. Before registration only.
    void follow_with(zw_devmainloadtable_entry* mainLoad, const std::vector<DeviceSubTable*>& subTables);

    // Appends device row count+1 and its main-load row; the new count, or
    // -1 when the table already holds DEVICE_INDEX_LIMIT rows.
    int addrow();
    // Removes the last device row, rebuilds the sub-tables from the
    // remaining devices and removes the main-load row beyond them; the new
    // count (0 and nothing touched on an empty table).
    int delrow();
    // After a manager's destroy removed the last row: the main-load table
    // and the sub-tables settle to the device rows as delrow leaves them.
    void settle_after_destroy();

    int facadeAddRows(int device, int count) override;
    void facadeDeleteRow(unsigned int index) override;

private:
    void resync_followers();

    zw_devmainloadtable_entry* mainLoad = nullptr;
    std::vector<DeviceSubTable*> subTables;
};

// zwDevValue: the device's status (1 ready, 2 suspended, 3 neither) and the
// RowStatus column of the device table. The row key of the engine's
// create and destroy is the bare device number: a create is always refused
// by the engine; a destroy deletes the device from the list, and then the
// device table settles (settle_after_destroy), all under the device list's
// lock. No status is written after a destroy: the row now shows the device
// that moved up into it. The undo of a status finds the device by its key
// (DeviceRowPlace); a status the device ignores (a mirrored device keeps
// its own state) has nothing to take back.
class zelvoware_device_rowstatus : public MibRowStatus {
public:
    zelvoware_device_rowstatus();
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
    SetJournal::Step undo_step(const Oidx& index, MibRequest& request, const MibValue& value) override;

protected:
    long readStatus(oid row) override;
    bool writeStatus(oid row, long status) override;
    bool createEngineRow(oid row) override;
    bool destroyEngineRow(oid row) override;
};

// The row-status column (2) of the load-group and schedule tables, index
// (device d, row i). A row exists when d is within the table's count array
// and 1 <= i <= the device's count. SET results, any non-zero one reaching
// the manager as commitFailed with the count, the rows and the UPS
// load-group table unchanged:
//   i = 0                                   ROW_EXISTS
//   1 active, 2 notInService   present:     the status written, ROW_DONE;
//                                           not kept by the engine:
//                                           ROW_NOT_KEPT
//                              absent:      ROW_ABSENT
//   3 notReady                 present: ROW_EXISTS; absent: ROW_ABSENT
//   4 createAndGo,             d beyond the array: ROW_ABSENT; present:
//   5 createAndWait            ROW_EXISTS; not the device's count+1, the
//                              create limit reached, or d or i beyond the
//                              row key's 255: ROW_ABSENT; the engine
//                              refuses: ROW_REFUSED; else the status
//                              written, row d.(count+1) added, ROW_DONE;
//                              a status the engine did not keep deletes
//                              its new record again: ROW_NOT_KEPT
//   6 destroy                  absent: ROW_ABSENT; d or i beyond the row
//                              key's 255 or the engine refuses:
//                              ROW_REFUSED; else the device's LAST row
//                              removed, 6 written to row d.i, ROW_DONE
//   any other value            present: nothing done, ROW_DONE; absent:
//                              ROW_ABSENT
// Device 1's creates and destroys of load groups append or remove the last
// row of the UPS load-group table, which shows device 1's load groups.
// A destroy is noted in the request's journal (noteDestroyedDeviceRow),
// and the undo steps find their device and row again (DeviceRowPlace): a
// create is taken back only while the row made is still the device's last.
class DeviceSubRowStatus : public MibColumn {
public:
    enum Status { active = 1, notInService = 2, notReady = 3, createAndGo = 4, createAndWait = 5, destroy = 6 };
    static const int COLUMN = 2;
    static const oid ROW_KEY_PART_LIMIT = 255;

    DeviceSubRowStatus(uint32_t subKeyBase, unsigned int createLimit, bool mirroredByUpsLoadGroups);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
    // As every RowStatus column (MibRowStatus::undoOf), at the device and
    // row found again; nothing for a status the device ignores.
    SetJournal::Step undo_step(const Oidx& index, MibRequest& request, const MibValue& value) override;

private:
    int create(DeviceSubTable& table, uint32_t device, uint32_t row, long status);
    int remove(DeviceSubTable& table, uint32_t device, uint32_t row);
    uint32_t rowKey(uint32_t device, uint32_t row) const;

    const uint32_t subKeyBase;
    const unsigned int createLimit;
    const bool mirroredByUpsLoadGroups;
};

// The device group ("zwDevTable"): zwNumDevices (.1.0, engine key
// 0x85010005), the device table, the main-load table, the variable, event,
// control, control-data, load, load-group and schedule tables.
class zelvoware_devtable_mib : public MibGroup {
public:
    zelvoware_devtable_mib();
    // The specs of the group's tables, in the order it adds them.
    static std::vector<const DeviceTableSpec*> tables();
};

using zw_devtable_intcol = zelvoware_device_intcol;
using zw_devtable_strcol = zelvoware_device_strcol;
using zw_devtable_rowstatus = zelvoware_device_rowstatus;
using zw_devmainloadtable_intcol = zelvoware_device_intcol;
using zw_devvartable_intcol = zelvoware_device_intcol;
using zw_devvartable_strcol = zelvoware_device_strcol;
using zw_devvartable_fltcol = zelvoware_device_fltcol;
using zw_devevttable_intcol = zelvoware_device_intcol;
using zw_devevttable_strcol = zelvoware_device_strcol;
using zw_devctltable_intcol = zelvoware_device_intcol;
using zw_devctltable_strcol = zelvoware_device_strcol;
using zw_devctldtatable_intcol = zelvoware_device_intcol;
using zw_devctldtatable_strcol = zelvoware_device_strcol;
using zw_devlodtable_intcol = zelvoware_device_intcol;
using zw_devlodtable_strcol = zelvoware_device_strcol;
using zw_devlodgrptable_intcol = zelvoware_device_intcol;
using zw_devlodgrptable_strcol = zelvoware_device_strcol;
using zw_devlodgrptable_rowstatus = DeviceSubRowStatus;
using zw_devschedtable_intcol = zelvoware_device_intcol;
using zw_devschedtable_strcol = zelvoware_device_strcol;
using zw_devschedtable_rowstatus = DeviceSubRowStatus;

inline constexpr char oid_zwsDevTableGroup[] = "1.3.6.1.4.1.32473.10.2";
inline constexpr char oid_zwsNumDevices[] = "1.3.6.1.4.1.32473.10.2.1.0";
inline constexpr char oid_zwsDeviceTable[] = "1.3.6.1.4.1.32473.10.2.2";
inline constexpr char oid_zwsDeviceEntry[] = "1.3.6.1.4.1.32473.10.2.2.1";
inline constexpr char oid_zwsDevValue[] = "1.3.6.1.4.1.32473.10.2.2.1.2";
inline constexpr char oid_zwsDevCommPortType[] = "1.3.6.1.4.1.32473.10.2.2.1.4";
inline constexpr char oid_zwsDevCommPort[] = "1.3.6.1.4.1.32473.10.2.2.1.5";
inline constexpr char oid_zwsDevCommBoardNum[] = "1.3.6.1.4.1.32473.10.2.2.1.6";
inline constexpr char oid_zwsDevCommPortNum[] = "1.3.6.1.4.1.32473.10.2.2.1.7";
inline constexpr char oid_zwsDevManufacturer[] = "1.3.6.1.4.1.32473.10.2.2.1.8";
inline constexpr char oid_zwsDevModel[] = "1.3.6.1.4.1.32473.10.2.2.1.9";
inline constexpr char oid_zwsDevName[] = "1.3.6.1.4.1.32473.10.2.2.1.10";
inline constexpr char oid_zwsDevLocation[] = "1.3.6.1.4.1.32473.10.2.2.1.12";
inline constexpr char oid_zwsDevRegion[] = "1.3.6.1.4.1.32473.10.2.2.1.13";
inline constexpr char oid_zwsDevProtocol[] = "1.3.6.1.4.1.32473.10.2.2.1.15";
inline constexpr char oid_zwsDevNumVariables[] = "1.3.6.1.4.1.32473.10.2.2.1.17";
inline constexpr char oid_zwsDevNumEvents[] = "1.3.6.1.4.1.32473.10.2.2.1.18";
inline constexpr char oid_zwsDevNumControls[] = "1.3.6.1.4.1.32473.10.2.2.1.19";
inline constexpr char oid_zwsDevNumSched[] = "1.3.6.1.4.1.32473.10.2.2.1.26";
inline constexpr char oid_zwsDevVarTable[] = "1.3.6.1.4.1.32473.10.2.3.1";
inline constexpr char oid_zwsDevVarEntry[] = "1.3.6.1.4.1.32473.10.2.3.1.1";
inline constexpr char oid_zwsDevVarDisplayMask[] = "1.3.6.1.4.1.32473.10.2.3.1.1.3";
inline constexpr char oid_zwsDevVarValue[] = "1.3.6.1.4.1.32473.10.2.3.1.1.6";
inline constexpr char oid_zwsDevEvtTable[] = "1.3.6.1.4.1.32473.10.2.3.2";
inline constexpr char oid_zwsDevEvtEntry[] = "1.3.6.1.4.1.32473.10.2.3.2.1";
inline constexpr char oid_zwsDevEvtInAlarm[] = "1.3.6.1.4.1.32473.10.2.3.2.1.6";
inline constexpr char oid_zwsDevEvtActionMask[] = "1.3.6.1.4.1.32473.10.2.3.2.1.7";
inline constexpr char oid_zwsDevEvtIpContact[] = "1.3.6.1.4.1.32473.10.2.3.2.1.22";
inline constexpr char oid_zwsDevCtlTable[] = "1.3.6.1.4.1.32473.10.2.3.3";
inline constexpr char oid_zwsDevCtlEntry[] = "1.3.6.1.4.1.32473.10.2.3.3.1";
inline constexpr char oid_zwsDevCtlMask[] = "1.3.6.1.4.1.32473.10.2.3.3.1.4";
inline constexpr char oid_zwsDevCtlDtaTable[] = "1.3.6.1.4.1.32473.10.2.3.4";
inline constexpr char oid_zwsDevCtlDtaEntry[] = "1.3.6.1.4.1.32473.10.2.3.4.1";
inline constexpr char oid_zwsDevLodTable[] = "1.3.6.1.4.1.32473.10.2.3.5";
inline constexpr char oid_zwsDevLodEntry[] = "1.3.6.1.4.1.32473.10.2.3.5.1";
inline constexpr char oid_zwsDevLodValue[] = "1.3.6.1.4.1.32473.10.2.3.5.1.2";
inline constexpr char oid_zwsDevSchedTable[] = "1.3.6.1.4.1.32473.10.2.3.6";
inline constexpr char oid_zwsDevSchedEntry[] = "1.3.6.1.4.1.32473.10.2.3.6.1";
inline constexpr char oid_zwsDevLodGrpTable[] = "1.3.6.1.4.1.32473.10.2.3.7";
inline constexpr char oid_zwsDevLodGrpEntry[] = "1.3.6.1.4.1.32473.10.2.3.7.1";
inline constexpr char oid_zwsDevLodGrpValue[] = "1.3.6.1.4.1.32473.10.2.3.7.1.5";
inline constexpr char oid_zwsDevMainLoadTable[] = "1.3.6.1.4.1.32473.10.2.4";
inline constexpr char oid_zwsDevMainLoadEntry[] = "1.3.6.1.4.1.32473.10.2.4.1";
inline constexpr char oid_zwsDevMainLoadValue[] = "1.3.6.1.4.1.32473.10.2.4.1.1";
