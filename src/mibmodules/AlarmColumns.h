// The cells of the alarm tables: each answers from the engine for the
// alarm whose row index is the cell's row (the engine looks it up among all
// devices), with the requesting manager's address.
//
// Called on the agent's loop thread (see MibColumn).
#pragma once

#include <cstdint>

#include "mib/MibTable.h"

enum class AlarmCell {
    RowNumber,  // INTEGER: the row number itself
    Integer,    // INTEGER: the engine's value of the key (0 when unknown)
    Text,       // OCTET STRING: the engine's text of the key (empty when unknown)
    ObjectId,   // OBJECT IDENTIFIER: the engine's OID of the key (0.0 when unknown)
    EmptyText,  // OCTET STRING: always empty
};

class AlarmColumn : public MibColumn {
public:
    AlarmColumn(int column, AlarmCell kind, uint32_t key = 0);
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;

private:
    const AlarmCell kind;
    const uint32_t key;
};
