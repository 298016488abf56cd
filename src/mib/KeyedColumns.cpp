/*
 * Implements keyed table cells and row status. A table key, a column and a one-part row index are
 * turned into an engine key, and g_pServer is called with requester 0. Each cell method rebuilds
 * the key through cellKey on every call, and a key of 0 marks a cell that does not fit the key's
 * bytes. The row status reuses the same key builder for its status cell, and creates or deletes
 * engine rows at rowKeyBase | row.
 */
#include "mib/KeyedColumns.h"

#include "mib/KeyedLeaves.h"

#include "engine/server/Server.h"

namespace {

// SnmpAddRow's answer for a row it did not add; any other answer counts as created.
const uint32_t ROW_REFUSED_BY_ENGINE = 0xFFFFFFFF;

// The engine is asked with requester address 0 in every table cell.
const uint32_t NO_REQUESTER = 0;

}  // namespace

uint32_t keyedCellKey(uint32_t tableKey, int column, const Oidx& index) {
    // Only a one-part index from 1 to KEYED_ROW_LIMIT and a column from 1 to 255 are accepted;
    // anything else yields 0, which every caller treats as no cell.
    if (index.size() != 1 || index[0] == 0 || index[0] > MibTable::KEYED_ROW_LIMIT || column <= 0 || column > 255) {
        return 0;
    }
    // Keeps the class and table bytes of tableKey, then adds the column and the row: tableKey
    // 0xA40C0000, column 3, row 7 gives 0xA40C0307.
    return (tableKey & 0xFFFF0000u) | static_cast<uint32_t>(column) << 8 | static_cast<uint32_t>(index[0]);
}

zelvoware_keyed_cellcol::zelvoware_keyed_cellcol(int column, unsigned char syntax, mib_access access, uint32_t key)
    : MibColumn(column, syntax, access), tableKey(key) {}

bool zelvoware_keyed_cellcol::record_name(const Oidx& index, MibRequest& request, RecordName& name) {
    (void)request;
    const uint32_t key = cellKey(index);
    // False without a key or a server; otherwise the engine reports whether the cell writes a
    // record and names it.
    return key != 0 && g_pServer != nullptr && g_pServer->RecordOfKey(key, NO_REQUESTER, name);
}

std::unique_ptr<CRecordCopy> zelvoware_keyed_cellcol::copy_record(const Oidx& index, MibRequest& request) {
    (void)request;
    const uint32_t key = cellKey(index);
    // Null, meaning no record copy, when there is no key or no server.
    return key != 0 && g_pServer != nullptr ? g_pServer->CopyRecordOfKey(key, NO_REQUESTER) : nullptr;
}

zelvoware_keyed_intcol::zelvoware_keyed_intcol(int column, mib_access access, uint32_t key)
    : zelvoware_keyed_cellcol(column, ASN_INTEGER, access, key) {}

int zelvoware_keyed_intcol::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    const uint32_t key = cellKey(index);
    if (key == 0) {
        return SNMP_NOSUCHINSTANCE;
    }
    // Without a server the cell reads 0 rather than an error.
    out = MibValue::Integer(g_pServer != nullptr ? g_pServer->SnmpGetLongValByKey(key, NO_REQUESTER, 0) : 0);
    return SNMP_ERR_NOERROR;
}

int zelvoware_keyed_intcol::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)request;
    const uint32_t key = cellKey(index);
    // A cell with no key, or no server, accepts the SET with no effect and no error.
    if (key == 0 || g_pServer == nullptr) {
        return SNMP_ERR_NOERROR;
    }
    // keyedSetStatus maps the engine's result; only Done gives noError.
    return keyedSetStatus(g_pServer->SnmpSetLongValByKey(key, NO_REQUESTER, static_cast<int32_t>(value.integer)));
}

zelvoware_keyed_strcol::zelvoware_keyed_strcol(int column, mib_access access, uint32_t key)
    : zelvoware_keyed_cellcol(column, ASN_OCTET_STR, access, key) {}

int zelvoware_keyed_strcol::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    const uint32_t key = cellKey(index);
    if (key == 0) {
        return SNMP_NOSUCHINSTANCE;
    }
    // The engine's text is copied at once: it may change after this call.
    const char* text = g_pServer != nullptr ? g_pServer->SnmpGetStrValByKey(key, NO_REQUESTER, 0) : "";
    out = MibValue::OctetString(text != nullptr ? text : "");
    return SNMP_ERR_NOERROR;
}

int zelvoware_keyed_strcol::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)request;
    const uint32_t key = cellKey(index);
    if (key == 0 || g_pServer == nullptr) {
        return SNMP_ERR_NOERROR;
    }
    // The octets go over unchanged with their length, so embedded zero bytes and an empty value
    // reach the engine as they are.
    return keyedSetStatus(g_pServer->SnmpSetValByKey(key, NO_REQUESTER, KEYED_OCTET_STRING, value.octets.data(),
                                                     static_cast<uint32_t>(value.octets.size())));
}

zelvoware_keyed_adrcol::zelvoware_keyed_adrcol(int column, mib_access access, uint32_t key)
    : zelvoware_keyed_cellcol(column, ASN_IPADDRESS, access, key) {}

int zelvoware_keyed_adrcol::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    const uint32_t key = cellKey(index);
    if (key == 0) {
        return SNMP_NOSUCHINSTANCE;
    }
    // The engine's signed 32-bit value is reinterpreted bit for bit as the address.
    const int32_t value = g_pServer != nullptr ? g_pServer->SnmpGetLongValByKey(key, NO_REQUESTER, 0) : 0;
    out = MibValue::IpAddress(static_cast<uint32_t>(value));
    return SNMP_ERR_NOERROR;
}

int zelvoware_keyed_adrcol::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)request;
    const uint32_t key = cellKey(index);
    if (key == 0 || g_pServer == nullptr) {
        return SNMP_ERR_NOERROR;
    }
    // value.integer holds the four octets as Mib.cpp's valueOf copied them; their 32 bits are
    // handed over as 4 bytes.
    const uint32_t address = static_cast<uint32_t>(value.integer);
    return keyedSetStatus(g_pServer->SnmpSetValByKey(key, NO_REQUESTER, KEYED_IPADDRESS, &address, 4));
}

zelvoware_keyed_rowstatus::zelvoware_keyed_rowstatus(uint32_t key, uint32_t rowKey, unsigned long createLimit)
    : MibRowStatus(createLimit), tableKey(key), rowKeyBase(rowKey) {}

uint32_t zelvoware_keyed_rowstatus::statusKey(oid row) const {
    // The status cell is column COLUMN at index {row}, so row 0, or a row above the limit, gives
    // key 0.
    return keyedCellKey(tableKey, COLUMN, MibTable::index({row}));
}

long zelvoware_keyed_rowstatus::readStatus(oid row) {
    const uint32_t key = statusKey(row);
    // Reads 0 for a row without a key or when there is no server.
    return key != 0 && g_pServer != nullptr ? g_pServer->SnmpGetLongValByKey(key, NO_REQUESTER, 0) : 0;
}

bool zelvoware_keyed_rowstatus::writeStatus(oid row, long status) {
    const uint32_t key = statusKey(row);
    // With no key or no server the write is reported as accepted; otherwise only
    // KeyedSetResult::Done counts.
    if (key == 0 || g_pServer == nullptr) {
        return true;
    }
    return g_pServer->SnmpSetLongValByKey(key, NO_REQUESTER, static_cast<int32_t>(status)) == KeyedSetResult::Done;
}

bool zelvoware_keyed_rowstatus::createEngineRow(oid row) {
    // Rows above KEYED_ROW_LIMIT are refused before the engine is asked; the row is ORed into
    // rowKeyBase's low bits.
    if (row > MibTable::KEYED_ROW_LIMIT || g_pServer == nullptr) {
        return false;
    }
    return g_pServer->SnmpAddRow(rowKeyBase | static_cast<uint32_t>(row)) != ROW_REFUSED_BY_ENGINE;
}

bool zelvoware_keyed_rowstatus::destroyEngineRow(oid row) {
    if (row > MibTable::KEYED_ROW_LIMIT || g_pServer == nullptr) {
        return false;
    }
    // Only an answer of exactly 1 counts as destroyed.
    return g_pServer->SnmpDeleteRow(rowKeyBase | static_cast<uint32_t>(row)) == 1;
}

uint64_t zelvoware_keyed_rowstatus::rowIdentity(oid row) {
    RecordName name;
    const uint32_t key = statusKey(row);
    // The id of the engine record is the row's identity; it is 0 when the row has no key, there is
    // no server, or there is no record.
    return key != 0 && g_pServer != nullptr && g_pServer->RecordOfKey(key, NO_REQUESTER, name) ? name.id : 0;
}

bool zelvoware_keyed_rowstatus::activationIsFinal() const { return CServer::ActivationIsFinal(tableKey); }
