// Columns of the device tables: each cell is a cell of the engine's device
// list (CServer::GetDevices() of g_pServer), addressed by device number,
// sub-key and column, and asked for on every read; a SET is handed to the
// device at once and reported as success (what the device does with it is
// the device's).
//
// A row index is (device), (device, row) or (device, row, item): the device
// number is the first sub-identifier, and the sub-key is the table's sub-key
// base (sub-table id << 16, e.g. 0x030000 for the events) with the row, when
// the index has one, in its low 16 bits. An item (the data items of a
// control) travels in the upper 16 bits of the column argument. Tables
// built with DEVICE_INDEX_LIMIT never hold a row that does not fit there.
//
// A SET that fails in a request is taken back by device, not by row: a
// mirrored device's cells that it keeps restore the copy of the device taken
// before the request first wrote to it (CDeviceRecordCopy), which finds the
// device by its key; another device's cell gets its old value back in the
// same device and row, found again (DeviceRowPlace); a cell the device
// ignores has nothing to take back.
//
// Thread safety: as MibColumn; the device list takes its own list lock for
// each cell and none of the agent's locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mib/MibRowStatus.h"
#include "mib/MibTable.h"

class CDevices;
class DeviceSubTable;

// The largest device number and row-within-device the device tables serve:
// the row takes the low 16 bits of the sub-key, and the device list
// addresses no device number above it either.
inline constexpr oid DEVICE_INDEX_LIMIT = 0xFFFF;

// Where a cell of a device table lives in the device list.
struct DeviceCellAddress {
    uint32_t device = 0;
    uint32_t subKey = 0;
    uint32_t item = 0;
    // The column argument of the device list for table column `column`.
    uint32_t columnOf(int column) const { return item << 16 | static_cast<uint32_t>(column); }
};

// The address of the cell of row `index` of a table with sub-key base
// `subKeyBase`; false for an index the device tables never hold.
bool deviceCellAddress(uint32_t subKeyBase, const Oidx& index, DeviceCellAddress& address);

// The device list of the engine server; null when there is no server.
CDevices* engineDevices();

// A device and a row within it as an undo step notes them, found again
// when the step runs: the device by its key, which stays with it while the
// devices before it go; the row, in a table whose rows managers destroy
// (each device's rows numbered 1..n, a destroy moving the device's later
// rows down), through the destroys the request made since (SetJournal's
// rowNow, the device's key naming its rows).
class DeviceRowPlace {
public:
    // Row `row` (0: none) of the device with SNMP index `device` as the
    // request sees them now; `rows`: the table whose rows managers
    // destroy, or null.
    DeviceRowPlace(const MibRequest& request, uint32_t device, uint32_t row, const DeviceSubTable* rows);
    // Their SNMP index and row now; false when the device is gone, or its
    // row was destroyed or lies beyond the device's rows.
    bool find(uint32_t& device, uint32_t& row) const;

private:
    const SetJournal* journal;
    uint32_t key;
    uint32_t row;
    const DeviceSubTable* rows;
    size_t mark;
};

// Notes in the request's journal that the request destroyed row `row` of
// the device with key `deviceKey` in `rows`.
void noteDestroyedDeviceRow(const MibRequest& request, const DeviceSubTable& rows, uint32_t deviceKey, uint32_t row);

// A cell of a device table (see the file comment for its undo).
class DeviceCellColumn : public MibColumn {
public:
    DeviceCellColumn(int column, unsigned char syntax, mib_access access, uint32_t subKeyBase);
    bool record_name(const Oidx& index, MibRequest& request, RecordName& name) override;
    std::unique_ptr<CRecordCopy> copy_record(const Oidx& index, MibRequest& request) override;
    SetJournal::Step undo_step(const Oidx& index, MibRequest& request, const MibValue& value) override;

protected:
    const uint32_t subKeyBase;
};

// An INTEGER cell.
class zelvoware_device_intcol : public DeviceCellColumn {
public:
    zelvoware_device_intcol(int column, mib_access access, uint32_t subKeyBase);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
};

// An OCTET STRING cell; a SET sends its octets with type 4.
class zelvoware_device_strcol : public DeviceCellColumn {
public:
    zelvoware_device_strcol(int column, mib_access access, uint32_t subKeyBase);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
};

// A single-precision value that the device keeps as the 32-bit pattern of
// an IEEE 754 float, answered as decimal text (OCTET STRING) with as many
// decimals as column `precisionColumn` of the same row gives ("%.*f"; a
// negative precision gives 6). A SET sends its octets with type 4, as a
// string column does.
class zelvoware_device_fltcol : public zelvoware_device_strcol {
public:
    zelvoware_device_fltcol(int column, mib_access access, uint32_t subKeyBase, int precisionColumn);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;

    // The text of the float whose bit pattern is `bits`, with `precision`
    // decimals. The whole text is answered, however long; the precision
    // is capped at FLOAT_DECIMALS_LIMIT, which already shows every digit a
    // single-precision value can have (the smallest has 149 decimals), so
    // a device's precision cannot make the text grow without bound.
    static std::string render(uint32_t bits, int32_t precision);
    static constexpr int32_t FLOAT_DECIMALS_LIMIT = 149;

private:
    const int precisionColumn;
};
