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
// Thread safety: as MibTable. `instance` is set when a table is built
// (while the MIB is initialised, on the main thread) and cleared when it
// is destroyed.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/KeyedColumns.h"
#include "agent/MibTable.h"

enum class KeyedCellKind { Integer, Text };

struct KeyedColumnSpec {
    int column;
    KeyedCellKind kind;
    mib_access access;
};

struct ServerKeyedTableSpec {
    const char* entryOid;
    uint32_t tableKey;  // class and table bytes in place, column and row 0
    std::vector<KeyedColumnSpec> columns;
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

inline constexpr char oid_zwsPortEntry[] = "1.3.6.1.4.1.32473.10.1.10.2.1";
inline constexpr char oid_zwsProtocolEntry[] = "1.3.6.1.4.1.32473.10.1.9.2.1";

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
