/*
 * Builds the server-keyed tables of the private MIB from data. A ServerKeyedTableSpec gives the
 * entry OID, the table key and the columns. The ServerKeyedTable constructor turns each column
 * spec into a keyed column, in spec order, and attaches a facade slot when the spec names one. The
 * port, protocol and SNMP manager tables each keep a static instance pointer: it is set on
 * construction and cleared on destruction only if it still points at that object. The SNMP manager
 * group registers the manager-count scalar and then the manager table.
 */
#include "mibtables/ServerKeyedTables.h"

#include "agent/KeyedLeaves.h"

namespace {

// Two read-only columns. The row-key base, create limit and facade keep their defaults, so no
// facade slot is attached.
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

// The row tag is 0x07 << 16 = 0x70000, so row 3 is created or destroyed as 0x70003. A create limit
// of 0 sets no limit of the table's own. ResizeTo lets the engine's facade set the row count.
const ServerKeyedTableSpec SNMP_IP_TABLE = {
    oid_zwsIPEntry,
    0xA40C0000,
    {
        {1, KeyedCellKind::Integer, READONLY},
        {2, KeyedCellKind::RowStatus, READCREATE},
        {3, KeyedCellKind::Address, READWRITE},
        {4, KeyedCellKind::Text, READWRITE},
        {5, KeyedCellKind::Text, READWRITE},
        {6, KeyedCellKind::Integer, READWRITE},
        {7, KeyedCellKind::Integer, READWRITE},
        {8, KeyedCellKind::Text, READWRITE},
    },
    0x07u << 16,
    0,
    FacadeTableId::SnmpManagers,
    FacadeRowMode::ResizeTo,
};

// zwNumIPs: the engine's count of SNMP managers.
const uint32_t KEY_NUM_IPS = 0x85010009;

// Integer, text and address columns take the spec's column number and access along with the table
// key. The row-status column ignores both and takes the table key, row-key base and create limit
// instead.
MibColumn* makeKeyedColumn(const KeyedColumnSpec& column, const ServerKeyedTableSpec& table) {
    switch (column.kind) {
    case KeyedCellKind::Integer:
        return new zelvoware_keyed_intcol(column.column, column.access, table.tableKey);
    case KeyedCellKind::Text:
        return new zelvoware_keyed_strcol(column.column, column.access, table.tableKey);
    case KeyedCellKind::Address:
        return new zelvoware_keyed_adrcol(column.column, column.access, table.tableKey);
    case KeyedCellKind::RowStatus:
        return new zelvoware_keyed_rowstatus(table.tableKey, table.rowKeyBase, table.createLimit);
    }
    // Reached only for a kind value outside the enum; the null pointer then goes to add_col.
    return nullptr;
}

}  // namespace

// One INTEGER index and up to KEYED_ROW_LIMIT rows.
ServerKeyedTable::ServerKeyedTable(const ServerKeyedTableSpec& spec)
    : MibTable(Oidx(spec.entryOid), 1, MibTable::KEYED_ROW_LIMIT) {
    for (const KeyedColumnSpec& column : spec.columns) {
        add_col(makeKeyedColumn(column, spec));
    }
    // FacadeTableId::Count marks a table that has no facade slot.
    if (spec.facade != FacadeTableId::Count) {
        serve_facade(spec.facade, spec.facadeMode);
    }
}

zw_porttable_entry* zw_porttable_entry::instance = nullptr;
zw_protocoltable_entry* zw_protocoltable_entry::instance = nullptr;
zw_snmpiptable_entry* zw_snmpiptable_entry::instance = nullptr;

zw_porttable_entry::zw_porttable_entry() : ServerKeyedTable(PORT_TABLE) { instance = this; }

zw_porttable_entry::~zw_porttable_entry() {
    // The check means destroying an older table cannot clear the pointer to a newer one.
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

zw_snmpiptable_entry::zw_snmpiptable_entry() : ServerKeyedTable(SNMP_IP_TABLE) { instance = this; }

zw_snmpiptable_entry::~zw_snmpiptable_entry() {
    if (instance == this) {
        instance = nullptr;
    }
}

// zwNumIPs (.1.0) goes in first, then the table (.2.1), in OID order.
zelvoware_snmpiptable_mib::zelvoware_snmpiptable_mib() : MibGroup(Oidx(oid_zwsSnmpIpGroup), "zwsnmpiptable") {
    add(new zelvoware_keyed_intoid(Oidx(oid_zwsNumIPs), READONLY, KEY_NUM_IPS));
    add(new zw_snmpiptable_entry());
}
