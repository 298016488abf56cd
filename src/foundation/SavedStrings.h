// The string block that a save of a data file writes: only the strings that
// some record names.
//
// Equal texts share one string key, so a SET that replaces a text cannot
// drop the old text's string; a save, which sees every record, can. The
// saver names every record that may hold a string key (the tables it writes
// through KeepNamedBy, records it holds elsewhere in memory through Keys),
// writes Block() as the file's string block and, once the file is in place,
// calls Commit: the string table then holds what the file holds, and a
// replaced text no longer grows the file or the memory.
//
// Strings stored since the last commit are kept as well (see
// CStringTable::GetRecentKeys): the record meant to name such a text may not
// be in place yet when a save runs. Until Commit the string table is not
// changed, so a save that fails drops nothing and a caller can still go
// back to the values it held.
//
// Thread safety: none inside. The saver holds the lock that guards the
// string table and the records from the first call to Commit.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/StringTable.h"

class CDataHeader;

class CSavedStrings {
public:
    explicit CSavedStrings(CStringTable& strings);

    CSavedStrings(const CSavedStrings&) = delete;
    CSavedStrings& operator=(const CSavedStrings&) = delete;

    // Keeps the strings that the records of table name
    // (CDataHeader::CollectTextKeys).
    void KeepNamedBy(CDataHeader& table);
    // The string keys kept so far, to which a saver appends the keys of
    // records held outside the tables it writes.
    std::vector<uint32_t>& Keys() { return m_keys; }

    // The string block to write: a copy of the kept strings and of those
    // stored since the last commit, with the table's block key and last key.
    // Built at the first call; keys kept after it are not in it.
    CStringTable* Block();
    // The file is written: the string table takes the block (built here if
    // Block was not called). Once; a second call does nothing.
    void Commit();

private:
    CStringTable& m_strings;
    std::vector<uint32_t> m_keys;
    CStringTable m_block;
    bool m_built;
    bool m_committed;
};
