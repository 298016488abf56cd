/*
 * Builds the server-keyed tables and their groups from the constant specs below. Each spec's
 * columns become keyed column objects that share the table's key. A row-status column also carries
 * the spec's row tag and create limit. A table whose spec names a facade slot registers it, so the
 * engine can change its row count. Each group constructor adds its keyed scalars in list order,
 * then its one table.
 */
#include "mibmodules/ServerKeyedTables.h"

#include "mib/KeyedLeaves.h"

namespace {

// Read-only and with every row field left at its default, so the facade stays Count and the
// constructor registers no slot; nothing changes the row count.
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

// Rows are created with the tag 0x07 << 16 ORed with the row number, for example row 3 gives
// 0x00070003. A limit of 0 leaves the count bounded only by the table's own row limit. ResizeTo
// lets the engine set the count directly through the SnmpManagers slot.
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

// A manager may create rows only up to 2, while the engine adds rows one at a time through the
// RemoteEngines slot (AppendOne).
const ServerKeyedTableSpec REMOTE_TABLE = {
    oid_zwsRemoteEntry,
    0xA8100000,
    {
        {1, KeyedCellKind::Integer, READONLY},
        {2, KeyedCellKind::RowStatus, READCREATE},
        {3, KeyedCellKind::Text, READWRITE},
        {4, KeyedCellKind::Integer, READWRITE},
        {5, KeyedCellKind::Text, READWRITE},
        {6, KeyedCellKind::Integer, READWRITE},
        {7, KeyedCellKind::Integer, READWRITE},
        {8, KeyedCellKind::Integer, READONLY},
        {9, KeyedCellKind::Text, READONLY},
        {10, KeyedCellKind::Text, READWRITE},
        {11, KeyedCellKind::Text, READWRITE},
        {12, KeyedCellKind::Integer, READWRITE},
    },
    0x09u << 16,
    2,
    FacadeTableId::RemoteEngines,
    FacadeRowMode::AppendOne,
};

// Has a row-status column but no facade slot, so only a manager's create could add rows.
const ServerKeyedTableSpec CONTACT_TABLE = {
    oid_zwsContactEntry,
    0xA6040000,
    {
        {1, KeyedCellKind::Integer, READONLY},
        {2, KeyedCellKind::RowStatus, READCREATE},
        {3, KeyedCellKind::Text, READWRITE},
        {4, KeyedCellKind::Text, READWRITE},
        {5, KeyedCellKind::Text, READWRITE},
        {6, KeyedCellKind::Text, READWRITE},
        {7, KeyedCellKind::Text, READWRITE},
        {8, KeyedCellKind::Integer, READWRITE},
        {9, KeyedCellKind::Text, READWRITE},
        {10, KeyedCellKind::Integer, READWRITE},
        {11, KeyedCellKind::Integer, READWRITE},
        {12, KeyedCellKind::Integer, READWRITE},
    },
    0x06u << 16,
};

const ServerKeyedTableSpec SYSLOG_TABLE = {
    oid_zwsSyslogEntry,
    0xA9300000,
    {
        {1, KeyedCellKind::Integer, READONLY},
        {2, KeyedCellKind::RowStatus, READCREATE},
        {3, KeyedCellKind::Text, READWRITE},
        {4, KeyedCellKind::Integer, READWRITE},
    },
    0x0Du << 16,
};

const ServerKeyedTableSpec GROUP_TABLE = {
    oid_zwsGroupEntry,
    0x010D0000,
    {
        {1, KeyedCellKind::Integer, READONLY},
        {2, KeyedCellKind::Text, READONLY},
    },
};

// The count scalars and their engine keys.
const uint32_t KEY_NUM_IPS = 0x85010009;
const uint32_t KEY_NUM_CONTACTS = 0x85010008;
const uint32_t KEY_NUM_SYSLOGS = 0x8501000C;
const uint32_t KEY_NUM_GROUPS = 12;
const uint32_t KEY_NUM_REMOTE = 41;
const uint32_t KEY_REMOTE_UPDATE_NOTIFICATION = 0xA8100100;

// Each data column gets the spec's column number and access, plus the table key that the engine
// combines with column and row. The row-status column gets neither the column number nor the
// access from the spec, only the table key, row tag and create limit.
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
    // Reached only for a kind value outside the four enumerators.
    return nullptr;
}

// A text spec becomes a string leaf and anything else an integer leaf; both take the spec's key
// and access, which default to a read-only integer.
MibEntry* makeScalar(const KeyedScalarSpec& scalar) {
    if (scalar.text) {
        return new zelvoware_keyed_stroid(Oidx(scalar.oid), scalar.access, scalar.key);
    }
    return new zelvoware_keyed_intoid(Oidx(scalar.oid), scalar.access, scalar.key);
}

}  // namespace

// One INTEGER index and the shared keyed row limit; columns are added in spec order.
ServerKeyedTable::ServerKeyedTable(const ServerKeyedTableSpec& spec)
    : MibTable(Oidx(spec.entryOid), 1, MibTable::KEYED_ROW_LIMIT) {
    for (const KeyedColumnSpec& column : spec.columns) {
        add_col(makeKeyedColumn(column, spec));
    }
    // Count marks a table without a facade slot, and such tables get no serve_facade call.
    if (spec.facade != FacadeTableId::Count) {
        serve_facade(spec.facade, spec.facadeMode);
    }
}

// The scalars are added before the table, each in the order given.
ServerKeyedGroup::ServerKeyedGroup(const char* root, const char* name, const std::vector<KeyedScalarSpec>& scalars,
                                   MibTable* table)
    : MibGroup(Oidx(root), name) {
    for (const KeyedScalarSpec& scalar : scalars) {
        add(makeScalar(scalar));
    }
    add(table);
}

// The WithInstance wrappers record the built table in their `instance` pointer.
zw_porttable_entry::zw_porttable_entry() : WithInstance(PORT_TABLE) {}
zw_protocoltable_entry::zw_protocoltable_entry() : WithInstance(PROTOCOL_TABLE) {}
zw_snmpiptable_entry::zw_snmpiptable_entry() : WithInstance(SNMP_IP_TABLE) {}
zw_remotetable_entry::zw_remotetable_entry() : WithInstance(REMOTE_TABLE) {}
zw_contacttable_entry::zw_contacttable_entry() : WithInstance(CONTACT_TABLE) {}
zw_syslogtable_entry::zw_syslogtable_entry() : WithInstance(SYSLOG_TABLE) {}
// Built on ServerKeyedTable directly, so unlike the others it keeps no `instance` pointer.
zw_grouptable_entry::zw_grouptable_entry() : ServerKeyedTable(GROUP_TABLE) {}

zelvoware_snmpiptable_mib::zelvoware_snmpiptable_mib()
    : ServerKeyedGroup(oid_zwsSnmpIpGroup, "zwsnmpiptable", {{oid_zwsNumIPs, KEY_NUM_IPS}},
                       new zw_snmpiptable_entry()) {}

// Two scalars: the read-only integer count, and a read-write text leaf for update notifications.
zelvoware_remotetable_mib::zelvoware_remotetable_mib()
    : ServerKeyedGroup(oid_zwsRemoteGroup, "zwremotetable",
                       {{oid_zwsNumRemote, KEY_NUM_REMOTE},
                        {oid_zwsRemoteUpdateNotification, KEY_REMOTE_UPDATE_NOTIFICATION, true, READWRITE}},
                       new zw_remotetable_entry()) {}

zelvoware_contacttable_mib::zelvoware_contacttable_mib()
    : ServerKeyedGroup(oid_zwsContactGroup, "zwcontacttable", {{oid_zwsNumContacts, KEY_NUM_CONTACTS}},
                       new zw_contacttable_entry()) {}

zelvoware_syslogtable_mib::zelvoware_syslogtable_mib()
    : ServerKeyedGroup(oid_zwsSyslogGroup, "zwsyslogtable", {{oid_zwsNumSyslogs, KEY_NUM_SYSLOGS}},
                       new zw_syslogtable_entry()) {}

zelvoware_grouptable_mib::zelvoware_grouptable_mib()
    : ServerKeyedGroup(oid_zwsGroupGroup, "zwgrouptable", {{oid_zwsNumGroups, KEY_NUM_GROUPS}},
                       new zw_grouptable_entry()) {}
