/*
 * Answers the read-only cells of the alarm tables. Each column keeps its cell kind and engine key
 * and maps the kind to an SNMP syntax when it is built. On each read it asks the engine for the
 * row's value with the requesting manager's address. Without an engine, integers read 0, texts are
 * empty and OIDs are 0.0.
 */
#include "mibmodules/AlarmColumns.h"

#include "engine/server/Server.h"

namespace {

// Text and EmptyText are octet strings and ObjectId is an OID; RowNumber, Integer and any other
// kind fall to INTEGER.
unsigned char syntaxOf(AlarmCell kind) {
    switch (kind) {
    case AlarmCell::Text:
    case AlarmCell::EmptyText:
        return ASN_OCTET_STR;
    case AlarmCell::ObjectId:
        return ASN_OBJECT_ID;
    default:
        return ASN_INTEGER;
    }
}

// The engine's OID for an alarm: (length / 4) 32-bit sub-identifiers; the
// null OID 0.0 when it has none.
Oidx alarmOid(uint32_t key, uint32_t manager, uint32_t row) {
    uint32_t type = 6;  // OBJECT IDENTIFIER
    KeyedSlot value = 0;
    // length goes in holding the row and comes back as the answer's byte count, so 8 bytes give
    // two sub-identifiers.
    uint32_t length = row;  // the engine reads the row index here
    Oidx result;
    if (g_pServer != nullptr && g_pServer->SnmpGetValByKey(key, manager, &type, &value, &length) && value != 0) {
        const uint32_t* parts = reinterpret_cast<const uint32_t*>(EngineKey::textOf(value));
        for (uint32_t i = 0; i < length / 4; ++i) {
            result += parts[i];
        }
    }
    // Fewer than two sub-identifiers, a single one included, also give 0.0.
    return result.size() >= 2 ? result : Oidx("0.0");
}

}  // namespace

AlarmColumn::AlarmColumn(int column, AlarmCell kind, uint32_t key)
    : MibColumn(column, syntaxOf(kind), READONLY), kind(kind), key(key) {}

int AlarmColumn::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    const uint32_t row = static_cast<uint32_t>(index[0]);
    switch (kind) {
    case AlarmCell::RowNumber:
        out = MibValue::Integer(row);
        break;
    case AlarmCell::Integer:
        out = MibValue::Integer(g_pServer != nullptr ? g_pServer->SnmpGetLongValByKey(key, request.managerAddress, row)
                                                     : 0);
        break;
    case AlarmCell::Text: {
        const char* text =
            g_pServer != nullptr ? g_pServer->SnmpGetStrValByKey(key, request.managerAddress, row) : nullptr;
        out = MibValue::OctetString(text != nullptr ? text : "");
        break;
    }
    case AlarmCell::ObjectId:
        out = MibValue();
        out.type = ASN_OBJECT_ID;
        out.objectId = alarmOid(key, request.managerAddress, row);
        break;
    case AlarmCell::EmptyText:
        out = MibValue::OctetString("");
        break;
    }
    return SNMP_ERR_NOERROR;
}
