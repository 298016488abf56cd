/*
 * Serves the device-table cells from the engine's device data. An index is decoded into a device,
 * a sub-key and an item, and the integer, string and float columns read and write the engine at
 * that address. For a SET, each column gives a journal the record's name and copy, plus an undo
 * step that writes the old value back. A request's destroys can move devices and rows, so an undo
 * step finds its cell again by the device's key and a destroy mark.
 */
#include "mibmodules/DeviceColumns.h"

#include <cstdio>
#include <cstring>

#include "engine/devices/DeviceRecordCopy.h"
#include "engine/devices/Devices.h"
#include "mib/KeyedLeaves.h"
#include "mibmodules/DeviceTables.h"
#include "engine/server/Server.h"

// Accepts one to three index parts, each at most DEVICE_INDEX_LIMIT, and the first (the device)
// must also be nonzero. For example, index 4.2.7 gives device 4, sub-key subKeyBase | 2 and item
// 7, while index 4 gives device 4, subKeyBase and item 0.
bool deviceCellAddress(uint32_t subKeyBase, const Oidx& index, DeviceCellAddress& address) {
    if (index.empty() || index.size() > 3 || index[0] == 0 || index[0] > DEVICE_INDEX_LIMIT) {
        return false;
    }
    for (size_t part = 1; part < index.size(); ++part) {
        if (index[part] > DEVICE_INDEX_LIMIT) {
            return false;
        }
    }
    address.device = static_cast<uint32_t>(index[0]);
    address.subKey = subKeyBase;
    address.item = 0;
    if (index.size() >= 2) {
        address.subKey |= static_cast<uint32_t>(index[1]);
    }
    if (index.size() == 3) {
        address.item = static_cast<uint32_t>(index[2]);
    }
    return true;
}

// Null when no server exists, so callers check it before reaching the engine.
CDevices* engineDevices() { return g_pServer != nullptr ? &g_pServer->GetDevices() : nullptr; }

// ------------------------------------------------------------ undo

DeviceRowPlace::DeviceRowPlace(const MibRequest& request, uint32_t device, uint32_t row, const DeviceSubTable* rows)
    : journal(request.journal), key(0), row(row), rows(rows),
      mark(request.journal != nullptr ? request.journal->destroyMark() : 0) {
    // The device is remembered by its key, not by its index, so it can be found after earlier
    // devices move. Key 0 (no engine) makes find report it gone.
    CDevices* devices = engineDevices();
    key = devices != nullptr ? DeviceKeyAt(*devices, device) : 0;
}

bool DeviceRowPlace::find(uint32_t& deviceNow, uint32_t& rowNow) const {
    CDevices* devices = engineDevices();
    deviceNow = devices != nullptr && key != 0 ? DeviceIndexOf(*devices, key) : 0;
    rowNow = row;
    if (deviceNow == 0) {
        return false;
    }
    // Cells outside a sub-table whose rows move, or cells that address no row, need only the
    // device.
    if (rows == nullptr || row == 0) {
        return true;
    }
    if (journal != nullptr) {
        // The row is shifted by destroys noted after mark, looked up under the device key that
        // noteDestroyedDeviceRow uses as the group. A row destroyed since then comes back as 0.
        rowNow = journal->rowNow(rows, row, mark, key);
    }
    // A row past the device's current row count also counts as not found.
    return rowNow != 0 && rowNow <= rows->device_rows(deviceNow);
}

void noteDestroyedDeviceRow(const MibRequest& request, const DeviceSubTable& rows, uint32_t deviceKey, uint32_t row) {
    if (request.journal != nullptr) {
        // The device key is the group, so only later rows of the same device move.
        request.journal->noteDestroyedRow(&rows, row, deviceKey);
    }
}

DeviceCellColumn::DeviceCellColumn(int column, unsigned char syntax, mib_access access, uint32_t base)
    : MibColumn(column, syntax, access), subKeyBase(base) {}

bool DeviceCellColumn::record_name(const Oidx& index, MibRequest& request, RecordName& name) {
    (void)request;
    DeviceCellAddress at;
    CDevices* devices = engineDevices();
    return devices != nullptr && deviceCellAddress(subKeyBase, index, at) &&
           CDeviceRecordCopy::NameOf(*devices, at.device, at.subKey, at.columnOf(column()), name);
}

std::unique_ptr<CRecordCopy> DeviceCellColumn::copy_record(const Oidx& index, MibRequest& request) {
    (void)request;
    DeviceCellAddress at;
    CDevices* devices = engineDevices();
    if (devices == nullptr || !deviceCellAddress(subKeyBase, index, at)) {
        return nullptr;
    }
    // The copy is taken per device, whatever sub-key or item the index names.
    return CDeviceRecordCopy::Take(*devices, at.device);
}

SetJournal::Step DeviceCellColumn::undo_step(const Oidx& index, MibRequest& request, const MibValue& value) {
    DeviceCellAddress at;
    CDevices* devices = engineDevices();
    if (devices == nullptr || !deviceCellAddress(subKeyBase, index, at) ||
        DeviceIgnoresSet(*devices, at.device, at.subKey, at.columnOf(column()))) {
        return {};
    }
    MibValue old;
    // The old value is read before the write. When it cannot be read, or already equals the new
    // value, there is nothing to put back.
    if (get_value(index, request, old) != SNMP_ERR_NOERROR || old.sameAs(value)) {
        return {};
    }
    const DeviceSubTable* table = dynamic_cast<const DeviceSubTable*>(my_table());
    // The sub-table goes to the place only when managers can destroy its rows, because only then
    // can the row number shift before the undo runs.
    const DeviceRowPlace place(request, at.device, index.size() >= 2 ? static_cast<uint32_t>(index[1]) : 0,
                               table != nullptr && table->rows_destroyed_by_managers() ? table : nullptr);
    // The step keeps its own copies of the index, place and old value, and replays them through
    // this column's set using the request that withoutJournal gives.
    return [this, index, place, old, again = request.withoutJournal()]() mutable {
        uint32_t device = 0;
        uint32_t row = 0;
        if (!place.find(device, row)) {
            return false;
        }
        // The index is rebuilt from where the device and row stand now; the item part is kept as
        // given.
        Oidx now = MibTable::index({device});
        if (index.size() >= 2) {
            now += row;
        }
        if (index.size() == 3) {
            now += index[2];
        }
        return set(now, again, old) == SNMP_ERR_NOERROR;
    };
}

// ------------------------------------------------------------ cells

zelvoware_device_intcol::zelvoware_device_intcol(int column, mib_access access, uint32_t base)
    : DeviceCellColumn(column, ASN_INTEGER, access, base) {}

int zelvoware_device_intcol::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    DeviceCellAddress at;
    if (!deviceCellAddress(subKeyBase, index, at)) {
        return SNMP_NOSUCHINSTANCE;
    }
    CDevices* devices = engineDevices();
    const int32_t value =
        devices != nullptr ? devices->SnmpGetLongDeviceData(at.device, at.subKey, at.columnOf(column())) : 0;
    out = MibValue::Integer(value);
    return SNMP_ERR_NOERROR;
}

int zelvoware_device_intcol::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)request;
    DeviceCellAddress at;
    CDevices* devices = engineDevices();
    if (devices == nullptr || !deviceCellAddress(subKeyBase, index, at)) {
        return SNMP_ERR_NOERROR;
    }
    // keyedSetStatus turns the engine's result into the returned status; the integer is narrowed
    // to 32 bits.
    return keyedSetStatus(devices->SnmpSetLongDeviceData(at.device, at.subKey, at.columnOf(column()),
                                                         static_cast<int32_t>(value.integer)));
}

zelvoware_device_strcol::zelvoware_device_strcol(int column, mib_access access, uint32_t base)
    : DeviceCellColumn(column, ASN_OCTET_STR, access, base) {}

int zelvoware_device_strcol::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    DeviceCellAddress at;
    if (!deviceCellAddress(subKeyBase, index, at)) {
        return SNMP_NOSUCHINSTANCE;
    }
    CDevices* devices = engineDevices();
    // The answer lives in this thread's answer storage: copied at once.
    const char* text =
        devices != nullptr ? devices->SnmpGetStrDeviceData(at.device, at.subKey, at.columnOf(column())) : "";
    out = MibValue::OctetString(text != nullptr ? text : "");
    return SNMP_ERR_NOERROR;
}

int zelvoware_device_strcol::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)request;
    DeviceCellAddress at;
    CDevices* devices = engineDevices();
    if (devices == nullptr || !deviceCellAddress(subKeyBase, index, at)) {
        return SNMP_ERR_NOERROR;
    }
    // The octets are passed with their length, so the value needs no terminating zero byte.
    return keyedSetStatus(devices->SnmpSetDeviceData(at.device, at.subKey, at.columnOf(column()), KEYED_OCTET_STRING,
                                                     value.octets.data(), static_cast<uint32_t>(value.octets.size())));
}

zelvoware_device_fltcol::zelvoware_device_fltcol(int column, mib_access access, uint32_t base, int precision)
    : zelvoware_device_strcol(column, access, base), precisionColumn(precision) {}

std::string zelvoware_device_fltcol::render(uint32_t bits, int32_t precision) {
    float value = 0;
    static_assert(sizeof(value) == sizeof(bits), "a single-precision float has 32 bits");
    std::memcpy(&value, &bits, sizeof(value));
    const int decimals = precision > FLOAT_DECIMALS_LIMIT ? FLOAT_DECIMALS_LIMIT : static_cast<int>(precision);
    const double widened = value;
    // Measured first, so the text always has the room it needs.
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, widened);
    if (length <= 0) {
        return std::string();
    }
    // The extra byte holds snprintf's terminating zero, which the resize then drops.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), "%.*f", decimals, widened);
    text.resize(static_cast<size_t>(length));
    return text;
}

int zelvoware_device_fltcol::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    DeviceCellAddress at;
    if (!deviceCellAddress(subKeyBase, index, at)) {
        return SNMP_NOSUCHINSTANCE;
    }
    CDevices* devices = engineDevices();
    int32_t precision = 0;
    int32_t bits = 0;
    if (devices != nullptr) {
        // The precision comes from precisionColumn at the same sub-key and item, and the float's
        // bits come from this column.
        precision = devices->SnmpGetLongDeviceData(at.device, at.subKey, at.columnOf(precisionColumn));
        bits = devices->SnmpGetLongDeviceData(at.device, at.subKey, at.columnOf(column()));
    }
    out = MibValue::OctetString(render(static_cast<uint32_t>(bits), precision));
    return SNMP_ERR_NOERROR;
}
