// Tables of the private MIB whose cells the engine serves by a 32-bit key
// (class byte << 24 | table byte << 16 | column << 8 | row), described as
// data: the entry OID, the table's class and table bytes, and its columns.
// The rows are placeholders 1..count kept by the table (see MibTable); the
// values live in the engine and are asked for on every read.
//
// The port and protocol tables belong to the engine data group; they, the
// contact, syslog-target and group tables are served empty (nothing in the
// daemon adds rows to them, and the engine refuses a manager's create), so
// a walk passes straight from their count objects to what follows.
//
// The SNMP manager table carries rows: the engine registers its records
// through the agent facade (addrow(n) on load), and managers create and
// destroy rows through its row-status column (column 2), which asks the
// engine to add or delete the record of row key 0x07 << 16 | row.
//
// Thread safety: as MibTable. `instance` is set when a table is built
// (while the MIB is initialised, on the main thread) and cleared when it
// is destroyed.
#pragma once

#include <cstdint>
#include <vector>

#include "mib/FacadeTable.h"
#include "mib/KeyedColumns.h"
#include "mib/MibGroup.h"
#include "mib/MibTable.h"
#include "mib/TableInstance.h"

// Integer, text and IpAddress cells, and the row-status column (always
// column 2, read-create).
enum class KeyedCellKind { Integer, Text, Address, RowStatus };

struct KeyedColumnSpec {
    int column;
    KeyedCellKind kind;
    mib_access access;
};

struct ServerKeyedTableSpec {
    const char* entryOid;
    uint32_t tableKey;  // class and table bytes in place, column and row 0
    std::vector<KeyedColumnSpec> columns;
    // Tables with rows: the engine's row tag for creates and destroys
    // (table << 16, the row ORed in), the most rows a manager may create up
    // to (0: no limit of its own), and the facade slot through which the
    // engine changes the rows (Count: none).
    uint32_t rowKeyBase = 0;
    unsigned long createLimit = 0;
    FacadeTableId facade = FacadeTableId::Count;
    FacadeRowMode facadeMode = FacadeRowMode::ResizeTo;
};

// A counted server-keyed table (one INTEGER index, rows 1..255).
class ServerKeyedTable : public MibTable {
public:
    explicit ServerKeyedTable(const ServerKeyedTableSpec& spec);
};


// The scalars of a table's group, each a keyed leaf: read-only integers
// unless said otherwise.
struct KeyedScalarSpec {
    const char* oid;
    uint32_t key;
    bool text = false;
    mib_access access = READONLY;
};

// A group of the private MIB made of keyed scalars and one table.
class ServerKeyedGroup : public MibGroup {
public:
    ServerKeyedGroup(const char* root, const char* name, const std::vector<KeyedScalarSpec>& scalars,
                     MibTable* table);
};

using zw_porttable_intcol = zelvoware_keyed_intcol;
using zw_porttable_strcol = zelvoware_keyed_strcol;
using zw_protocoltable_intcol = zelvoware_keyed_intcol;
using zw_protocoltable_strcol = zelvoware_keyed_strcol;
using zw_snmpiptable_intcol = zelvoware_keyed_intcol;
using zw_snmpiptable_strcol = zelvoware_keyed_strcol;
using zw_snmpiptable_adrcol = zelvoware_keyed_adrcol;
using zw_snmpiptable_rowstatus = zelvoware_keyed_rowstatus;
using zw_contacttable_intcol = zelvoware_keyed_intcol;
using zw_contacttable_strcol = zelvoware_keyed_strcol;
using zw_contacttable_rowstatus = zelvoware_keyed_rowstatus;
using zw_syslogtable_intcol = zelvoware_keyed_intcol;
using zw_syslogtable_strcol = zelvoware_keyed_strcol;
using zw_syslogtable_rowstatus = zelvoware_keyed_rowstatus;
using zw_remotetable_intcol = zelvoware_keyed_intcol;
using zw_remotetable_strcol = zelvoware_keyed_strcol;
using zw_remotetable_rowstatus = zelvoware_keyed_rowstatus;
using zw_grouptable_intcol = zelvoware_keyed_intcol;
using zw_grouptable_strcol = zelvoware_keyed_strcol;

inline constexpr char oid_zwsPortEntry[] = "1.3.6.1.4.1.32473.10.1.10.2.1";
inline constexpr char oid_zwsProtocolEntry[] = "1.3.6.1.4.1.32473.10.1.9.2.1";
inline constexpr char oid_zwsSnmpIpGroup[] = "1.3.6.1.4.1.32473.14.2";
inline constexpr char oid_zwsNumIPs[] = "1.3.6.1.4.1.32473.14.2.1.0";
inline constexpr char oid_zwsIPTable[] = "1.3.6.1.4.1.32473.14.2.2";
inline constexpr char oid_zwsIPEntry[] = "1.3.6.1.4.1.32473.14.2.2.1";
inline constexpr char oid_zwsContactGroup[] = "1.3.6.1.4.1.32473.14.1";
inline constexpr char oid_zwsNumContacts[] = "1.3.6.1.4.1.32473.14.1.1.0";
inline constexpr char oid_zwsContactTable[] = "1.3.6.1.4.1.32473.14.1.2";
inline constexpr char oid_zwsContactEntry[] = "1.3.6.1.4.1.32473.14.1.2.1";
inline constexpr char oid_zwsSyslogGroup[] = "1.3.6.1.4.1.32473.17";
inline constexpr char oid_zwsNumSyslogs[] = "1.3.6.1.4.1.32473.17.1.0";
inline constexpr char oid_zwSyslogTable[] = "1.3.6.1.4.1.32473.17.2";
inline constexpr char oid_zwsSyslogEntry[] = "1.3.6.1.4.1.32473.17.2.1";
inline constexpr char oid_zwsRemoteGroup[] = "1.3.6.1.4.1.32473.10.6";
inline constexpr char oid_zwsNumRemote[] = "1.3.6.1.4.1.32473.10.6.1.0";
inline constexpr char oid_zwsRemoteEntry[] = "1.3.6.1.4.1.32473.10.6.2.1";
inline constexpr char oid_zwsRemoteUpdateNotification[] = "1.3.6.1.4.1.32473.10.6.3.1.0";
inline constexpr char oid_zwsGroupGroup[] = "1.3.6.1.4.1.32473.10.3";
inline constexpr char oid_zwsNumGroups[] = "1.3.6.1.4.1.32473.10.3.1.0";
inline constexpr char oid_zwsGroupEntry[] = "1.3.6.1.4.1.32473.10.3.2.1";

// Ports: 1 number, 2 name; class 0xC2, table 0x0F. No rows.
class zw_porttable_entry : public WithInstance<zw_porttable_entry, ServerKeyedTable> {
public:
    zw_porttable_entry();
};

// Protocols: 1 number, 2 code, 3 name; class 0xC1, table 0x0E. No rows.
class zw_protocoltable_entry : public WithInstance<zw_protocoltable_entry, ServerKeyedTable> {
public:
    zw_protocoltable_entry();
};

// SNMP managers: 1 row number, 2 row status, 3 address, 4 name,
// 5 community, 6 port, 7 a four-bit setting, 8 password; class 0xA4, table
// 0x0C (the engine's block key 0xA40C0000), row key 0x07 << 16 | row. The
// engine resizes it through the facade slot SnmpManagers (addrow(n)).
class zw_snmpiptable_entry : public WithInstance<zw_snmpiptable_entry, ServerKeyedTable> {
public:
    zw_snmpiptable_entry();
};

// Contacts: 1 row number, 2 row status, 3-7 texts, 8 integer, 9 text,
// 10-12 integers; class 0xA6, table 0x04, row key 0x06 << 16 | row. The
// engine keeps no contacts: cells read 0 or the empty text and creates are
// refused, so the table stays empty.
class zw_contacttable_entry : public WithInstance<zw_contacttable_entry, ServerKeyedTable> {
public:
    zw_contacttable_entry();
};

// Syslog targets: 1 row number, 2 row status, 3 text, 4 integer; class
// 0xA9, table 0x30, row key 0x0D << 16 | row. Empty, as the contacts.
class zw_syslogtable_entry : public WithInstance<zw_syslogtable_entry, ServerKeyedTable> {
public:
    zw_syslogtable_entry();
};

// Remote engines: 1 row number, 2 row status, 3 address, 4 SNMP version,
// 5 community, 6 port, 7 trap port, 8 engine type, 9 software version,
// 10 MAC address, 11 host name, 12 preferred devices; class 0xA8, table
// 0x10, row key 0x09 << 16 | row. The engine appends a row through the
// facade slot RemoteEngines for each engine it takes in (addrow()) and
// removes the last one when an engine goes; a manager may create rows up
// to 2.
class zw_remotetable_entry : public WithInstance<zw_remotetable_entry, ServerKeyedTable> {
public:
    zw_remotetable_entry();
};

// Groups: 1 number, 2 name, read-only; class 0x01, table 0x0D (the
// engine's constants). Nothing adds rows.
class zw_grouptable_entry : public ServerKeyedTable {
public:
    zw_grouptable_entry();
};

// The SNMP manager group ("zwsnmpiptable"): zwNumIPs (.1.0) and the table.
class zelvoware_snmpiptable_mib : public ServerKeyedGroup {
public:
    zelvoware_snmpiptable_mib();
};

// The remote-engine group ("zwremotetable"): zwNumRemote (.1.0), the
// table, and zwRemoteUpdateNotification (.3.1.0), whose SET hands a
// notification written as text to the engine.
class zelvoware_remotetable_mib : public ServerKeyedGroup {
public:
    zelvoware_remotetable_mib();
};

// The contact group ("zwcontacttable"): zwNumContacts (.1.0) and the table.
class zelvoware_contacttable_mib : public ServerKeyedGroup {
public:
    zelvoware_contacttable_mib();
};

// The syslog-target group ("zwsyslogtable"): zwNumSyslogs (.1.0) and the
// table.
class zelvoware_syslogtable_mib : public ServerKeyedGroup {
public:
    zelvoware_syslogtable_mib();
};

// The group-table group ("zwgrouptable"): zwNumGroups (.1.0) and the table.
class zelvoware_grouptable_mib : public ServerKeyedGroup {
public:
    zelvoware_grouptable_mib();
};
