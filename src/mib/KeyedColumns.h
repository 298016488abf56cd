// Columns of the server-keyed tables: each cell is the engine value of the
// key  class byte << 24 | table byte << 16 | column << 8 | row, asked of the
// engine server (g_pServer) on every read with requester address 0; a SET is
// handed to the engine at once, and the engine's refusal is answered
// commitFailed (keyedSetStatus). `tableKey` carries
// the class and table bytes in place (column and row 0), e.g. 0xA40C0000.
// The row takes one byte of the key, so these columns serve rows 1..255 only
// (tables built with MibTable::KEYED_ROW_LIMIT never hold others).
//
// Thread safety: as MibColumn; the engine's keyed get and set take none of
// the agent's locks.
#pragma once

#include <cstdint>

#include "mib/MibRowStatus.h"
#include "mib/MibTable.h"

// The engine key of a cell; 0 when the row does not fit its byte.
uint32_t keyedCellKey(uint32_t tableKey, int column, const Oidx& index);

class zelvoware_keyed_intcol : public MibColumn {
public:
    zelvoware_keyed_intcol(int column, mib_access access, uint32_t tableKey);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;

private:
    const uint32_t tableKey;
};

class zelvoware_keyed_strcol : public MibColumn {
public:
    zelvoware_keyed_strcol(int column, mib_access access, uint32_t tableKey);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;

private:
    const uint32_t tableKey;
};

// IpAddress cells: the engine's 32-bit value holds the first octet in its
// lowest byte, in both directions (type 64, length 4 on SET).
class zelvoware_keyed_adrcol : public MibColumn {
public:
    zelvoware_keyed_adrcol(int column, mib_access access, uint32_t tableKey);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;

private:
    const uint32_t tableKey;
};

// Column 2: the status cell is the integer cell of column 2; a create asks
// CServer::SnmpAddRow(rowKeyBase | row) (refused when it answers
// 0xFFFFFFFF), a destroy CServer::SnmpDeleteRow(rowKeyBase | row)
// (accepted when it answers 1).
class zelvoware_keyed_rowstatus : public MibRowStatus {
public:
    zelvoware_keyed_rowstatus(uint32_t tableKey, uint32_t rowKeyBase, unsigned long createLimit = 0);

protected:
    long readStatus(oid row) override;
    bool writeStatus(oid row, long status) override;
    bool createEngineRow(oid row) override;
    bool destroyEngineRow(oid row) override;

private:
    uint32_t statusKey(oid row) const;

    const uint32_t tableKey;
    const uint32_t rowKeyBase;
};
