// Tables of the private MIB whose cells the engine serves by a 32-bit key
// (class byte << 24 | table byte << 16 | column << 8 | row), described as
// data: the entry OID, the table's class and table bytes, and its columns.
// The rows are placeholders 1..count kept by the table (see MibTable); the
// values live in the engine and are asked for on every read.
//
// The port and protocol tables belong to the engine data group; no part of
// the daemon adds rows to them, so they are served empty and a walk passes
// straight from their count objects to the next scalar.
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

#include "agent/FacadeTable.h"
#include "agent/KeyedColumns.h"
#include "agent/MibGroup.h"
#include "agent/MibTable.h"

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

using zw_porttable_intcol = zelvoware_keyed_intcol;
using zw_porttable_strcol = zelvoware_keyed_strcol;
using zw_protocoltable_intcol = zelvoware_keyed_intcol;
using zw_protocoltable_strcol = zelvoware_keyed_strcol;
using zw_snmpiptable_intcol = zelvoware_keyed_intcol;
using zw_snmpiptable_strcol = zelvoware_keyed_strcol;
using zw_snmpiptable_adrcol = zelvoware_keyed_adrcol;
using zw_snmpiptable_rowstatus = zelvoware_keyed_rowstatus;

inline constexpr char oid_zwsPortEntry[] = "1.3.6.1.4.1.32473.10.1.10.2.1";
inline constexpr char oid_zwsProtocolEntry[] = "1.3.6.1.4.1.32473.10.1.9.2.1";
inline constexpr char oid_zwsSnmpIpGroup[] = "1.3.6.1.4.1.32473.14.2";
inline constexpr char oid_zwsNumIPs[] = "1.3.6.1.4.1.32473.14.2.1.0";
inline constexpr char oid_zwsIPTable[] = "1.3.6.1.4.1.32473.14.2.2";
inline constexpr char oid_zwsIPEntry[] = "1.3.6.1.4.1.32473.14.2.2.1";

// Ports: 1 number, 2 name; class 0xC2, table 0x0F.
class zw_porttable_entry : public ServerKeyedTable {
public:
    zw_porttable_entry();
    ~zw_porttable_entry() override;
    static zw_porttable_entry* instance;
};

// Protocols: 1 number, 2 code, 3 name; class 0xC1, table 0x0E.
class zw_protocoltable_entry : public ServerKeyedTable {
public:
    zw_protocoltable_entry();
    ~zw_protocoltable_entry() override;
    static zw_protocoltable_entry* instance;
};

// SNMP managers: 1 row number, 2 row status, 3 address, 4 name,
// 5 community, 6 port, 7 a four-bit setting, 8 password; class 0xA4, table
// 0x0C (the engine's block key 0xA40C0000), row key 0x07 << 16 | row. The
// engine resizes it through the facade slot SnmpManagers (addrow(n)).
class zw_snmpiptable_entry : public ServerKeyedTable {
public:
    zw_snmpiptable_entry();
    ~zw_snmpiptable_entry() override;
    static zw_snmpiptable_entry* instance;
};

// The SNMP manager group ("zwsnmpiptable"): zwNumIPs (.1.0, read-only) and
// the table (.2.1).
class zelvoware_snmpiptable_mib : public MibGroup {
public:
    zelvoware_snmpiptable_mib();
    ~zelvoware_snmpiptable_mib() override = default;
};
