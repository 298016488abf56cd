#include "mibtables/ServerKeyedTables.h"

namespace {

const ServerKeyedTableSpec PORT_TABLE = {
    oid_zwsPortEntry,
    0xC20F0000,
    {
        {1, KeyedCellKind::Integer, READONLY},
        {2, KeyedCellKind::Text, READONLY},
    },
};

const ServerKeyedTableSpec PROTOCOL_TABLE = {
    oid_zwsProtocolEntry,
    0xC10E0000,
    {
        {1, KeyedCellKind::Integer, READONLY},
        {2, KeyedCellKind::Integer, READONLY},
        {3, KeyedCellKind::Text, READONLY},
    },
};

MibColumn* makeKeyedColumn(const KeyedColumnSpec& spec, uint32_t tableKey) {
    switch (spec.kind) {
    case KeyedCellKind::Integer:
        return new zelvoware_keyed_intcol(spec.column, spec.access, tableKey);
    case KeyedCellKind::Text:
        return new zelvoware_keyed_strcol(spec.column, spec.access, tableKey);
    }
    return nullptr;
}

}  // namespace

ServerKeyedTable::ServerKeyedTable(const ServerKeyedTableSpec& spec)
    : MibTable(Oidx(spec.entryOid), 1, MibTable::KEYED_ROW_LIMIT) {
    for (const KeyedColumnSpec& column : spec.columns) {
        add_col(makeKeyedColumn(column, spec.tableKey));
    }
}

zw_porttable_entry* zw_porttable_entry::instance = nullptr;
zw_protocoltable_entry* zw_protocoltable_entry::instance = nullptr;

zw_porttable_entry::zw_porttable_entry() : ServerKeyedTable(PORT_TABLE) { instance = this; }

zw_porttable_entry::~zw_porttable_entry() {
    if (instance == this) {
        instance = nullptr;
    }
}

zw_protocoltable_entry::zw_protocoltable_entry() : ServerKeyedTable(PROTOCOL_TABLE) { instance = this; }

zw_protocoltable_entry::~zw_protocoltable_entry() {
    if (instance == this) {
        instance = nullptr;
    }
}
