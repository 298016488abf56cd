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
// Thread safety: as MibColumn; the device list takes its own list lock for
// each cell and none of the agent's locks.
#pragma once

#include <cstdint>
#include <string>

#include "mib/MibRowStatus.h"
#include "mib/MibTable.h"

class CDevices;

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

// An INTEGER cell.
class zelvoware_device_intcol : public MibColumn {
public:
    zelvoware_device_intcol(int column, mib_access access, uint32_t subKeyBase);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;

private:
    const uint32_t subKeyBase;
};

// An OCTET STRING cell; a SET sends its octets with type 4.
class zelvoware_device_strcol : public MibColumn {
public:
    zelvoware_device_strcol(int column, mib_access access, uint32_t subKeyBase);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;

protected:
    const uint32_t subKeyBase;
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
