// CIndexedDataHeader: a keyed data block (CDataHeader) with a sorted index
// of its packed records, for lookups by key.
//
// The index holds each indexed record's key and offset, sorted by key. It is
// an accelerator only: an entry is used while a whole record with its key
// still lies at its offset, and a miss falls back to walking the block, so
// after changes made without RebuildIndex a lookup still finds new records,
// misses removed ones and never points outside the block.
//
// Thread safety: none inside, as for CDataHeader; the owner guards the
// table and its index together.
#pragma once

#include <cstdint>

#include "foundation/DataHeader.h"

typedef struct _tag_HeaderIndexEntry {
    uint32_t dwKey;
    uint32_t dwOffset;  // the record's offset from the block start
} HeaderIndexEntry;

class CIndexedDataHeader : public CDataHeader {
public:
    CIndexedDataHeader();
    ~CIndexedDataHeader() override;

    int GetCount() override = 0;
    // Binary search of the index; an entry is used only when the record at
    // its offset still has the key, otherwise (and on a miss) the block is
    // walked.
    DataHeader* GetObjectByKey(uint32_t key) override;
    // Drops the index, reads the block, rebuilds the index. The result is
    // whether the block was read.
    BOOL ReadFileBlock(const char* path, uint32_t key) override;
    // The base's header; after loading the index is rebuilt.
    void Serialize(CDataArchive& archive) override;

    // Drops the index; when GetCount() is above 0 indexes that many records
    // of the block (fewer if the block holds fewer), sorted by key. 0 when
    // the index could not be allocated (logged; lookups walk the block).
    BOOL RebuildIndex();
    uint32_t GetIndexCount() const { return m_dwIndexCount; }

protected:
    void DropIndex();

    HeaderIndexEntry* m_pIndex;
    uint32_t m_dwIndexCount;
};
