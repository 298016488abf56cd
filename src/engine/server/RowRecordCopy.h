// The record copy of a dense row table (the SNMP managers, the remote
// engines): the record's stored words and the texts it names, and the
// serial by which the table finds the record again wherever its rows moved
// (CRowSerials). Restore hands them to the table's PutBack, which writes
// back what a manager's SET writes, under the table's lock.
#pragma once

#include <cstdint>

#include "engine/server/RecordCopy.h"
#include "foundation/StringTable.h"

template <class Table, class Record, int TextCount>
class RowRecordCopy : public CRecordCopy {
public:
    RowRecordCopy(Table& table, uint64_t serial, const Record& record)
        : table(table), serial(serial), record(record) {}
    bool Restore() override { return table.PutBack(serial, record, texts); }

    // The texts the record names, in the table's order.
    KeptString texts[TextCount];

private:
    Table& table;
    const uint64_t serial;
    const Record record;
};
