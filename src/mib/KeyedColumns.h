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

// What the cell columns share: the cell's key, and the engine record a SET
// of the cell writes (CServer::RecordOfKey): where the engine names one
// (the SNMP managers' and remote engines' rows), the request's journal
// keeps a copy of the record before the request's first write to it, and
// its undo puts that copy back; elsewhere the cell's old value is SET back.
class zelvoware_keyed_cellcol : public MibColumn {
public:
    zelvoware_keyed_cellcol(int column, unsigned char syntax, mib_access access, uint32_t tableKey);
    bool record_name(const Oidx& index, MibRequest& request, RecordName& name) override;
    std::unique_ptr<CRecordCopy> copy_record(const Oidx& index, MibRequest& request) override;

protected:
    uint32_t cellKey(const Oidx& index) const { return keyedCellKey(tableKey, column(), index); }

private:
    const uint32_t tableKey;
};

class zelvoware_keyed_intcol : public zelvoware_keyed_cellcol {
public:
    zelvoware_keyed_intcol(int column, mib_access access, uint32_t tableKey);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
};

class zelvoware_keyed_strcol : public zelvoware_keyed_cellcol {
public:
    zelvoware_keyed_strcol(int column, mib_access access, uint32_t tableKey);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
};

// IpAddress cells: the engine's 32-bit value holds the first octet in its
// lowest byte, in both directions (type 64, length 4 on SET).
class zelvoware_keyed_adrcol : public zelvoware_keyed_cellcol {
public:
    zelvoware_keyed_adrcol(int column, mib_access access, uint32_t tableKey);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
};

// Column 2: the status cell is the integer cell of column 2; a create asks
// CServer::SnmpAddRow(rowKeyBase | row) (refused when it answers
// 0xFFFFFFFF), a destroy CServer::SnmpDeleteRow(rowKeyBase | row)
// (accepted when it answers 1). A row's identity is the serial of its
// engine record (CServer::RecordOfKey); an activation is final where the
// engine says so (CServer::ActivationIsFinal: the remote engines).
class zelvoware_keyed_rowstatus : public MibRowStatus {
public:
    zelvoware_keyed_rowstatus(uint32_t tableKey, uint32_t rowKeyBase, unsigned long createLimit = 0);

protected:
    long readStatus(oid row) override;
    bool writeStatus(oid row, long status) override;
    bool createEngineRow(oid row) override;
    bool destroyEngineRow(oid row) override;
    uint64_t rowIdentity(oid row) override;
    bool activationIsFinal() const override;

private:
    uint32_t statusKey(oid row) const;

    const uint32_t tableKey;
    const uint32_t rowKeyBase;
};
