// A keyed block of records whose table header counts them: new records
// raise the count, the count answers GetCount while the records are packed,
// and a block missing from the file starts as an empty block under the
// table's key. Base of the engine's record tables (consoles, attached
// devices). The records are indexed by key (CIndexedDataHeader), and the
// index is kept in step with every add, replacement and removal, so finding
// or adding a record does not walk the block however many it holds.
//
// Thread safety: none of its own; the owning collection locks it.
#pragma once

#include "foundation/IndexedDataHeader.h"

class CCountedRecordTable : public CIndexedDataHeader {
public:
    // Adds a record (creating the empty block first when none is held);
    // a new key raises the header's count, a replaced record does not.
    uint32_t Add(DataHeader* record, uint32_t key, BOOL* replaced) override;
    int GetCount() override;
    // A block that cannot be read leaves an empty block under `key`.
    BOOL ReadFileBlock(const char* path, uint32_t key) override;
    // The block is never built from a list: ensures the empty block of
    // blockKey exists and returns 1.
    BOOL CreateFileBlock(uint32_t blockKey) override;
    // Removes the record and uncounts it; the other keys stay.
    BOOL Remove(uint32_t key) override;
    using CDataHeader::Remove;
    // Records are malloc'ed blocks.
    void OnRemove(POSITION position) override;

protected:
    explicit CCountedRecordTable(uint32_t blockKey) : m_dwBlockKey(blockKey) {}

    const uint32_t m_dwBlockKey;
};
