// In-memory identities of the records of a dense table, whose keys move
// with their rows (removing a record moves every later record down one
// row). Each record gets a serial number when it is loaded or made, and
// keeps it while other records come and go, so that something noted for a
// record finds that very record again, or learns that it is gone. Serials
// are never saved, never 0, and never repeat within the process: a record
// loaded again from its file is another record.
//
// The table keeps the serials in step with its records (rows 1..count);
// when they are found out of step (a change made by a path that did not
// tell them), every record gets a new serial, so that nothing noted before
// finds a record that may not be its own.
//
// Thread safety: none inside; the table's lock guards it with the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CRowSerials {
public:
    // Each of `count` records takes a new serial (the table was loaded).
    void Renew(size_t count);
    // A record was inserted at `row` (1-based; one after the last appends).
    void Insert(size_t row);
    // The record of `row` was removed: the later rows move down one.
    void Erase(size_t row);
    // The serial of `row` in a table of `count` rows; 0 for a row outside
    // 1..count.
    uint64_t SerialOf(size_t row, size_t count);
    // The row of the record with `serial` in a table of `count` rows; 0
    // when no record has it.
    size_t RowOf(uint64_t serial, size_t count);

private:
    void keepInStep(size_t count);

    std::vector<uint64_t> serials;
};
