// CIndexedDataHeader: a keyed data block (CDataHeader) with a sorted index
// of its packed records, for lookups by key.
//
// The index holds each indexed record's key and offset, sorted by key, and
// is kept in step with the block: a record put into the block (added,
// replaced, grown or shrunk) or cut out of it updates the index - the new
// key is inserted (at the end when it is the greatest, as a table's new
// keys are), and the offsets behind the change move by the bytes it added
// or took away. A block replaced as a whole (loaded, resized, rebuilt, put
// back) leaves the index out of step, and the next lookup rebuilds it with
// one walk of the block. So a lookup, hit or miss, costs a binary search
// however many records the block holds, and a new record with the greatest
// key is appended without walking the block (FindAppendOffset).
//
// The index stays an accelerator that can never mislead: an entry is used
// only while a whole record with its key still lies at its offset, and a
// key the index lacks is taken as absent only while the index holds every
// record of the block (IsIndexComplete); otherwise the block is walked.
//
// Thread safety: none inside, as for CDataHeader; the owner guards the
// table and its index together.
#pragma once

#include <cstdint>
#include <vector>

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
    // Binary search of the index (rebuilt first when it is out of step with
    // the block); an entry is used only when the record at its offset still
    // has the key. A miss is final while the index is complete, otherwise
    // the block is walked.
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
    uint32_t GetIndexCount() const { return static_cast<uint32_t>(m_index.size()); }
    // Whether the index is in step with the block and holds every record of
    // it, once each: a key it lacks is then not in the block.
    bool IsIndexComplete() const;
    // The index's entries, in key order (for tests).
    const std::vector<HeaderIndexEntry>& GetIndex() const { return m_index; }

protected:
    void DropIndex();
    void OnBlockRecordPut(uint32_t key, uint32_t offset, uint32_t cutLength, uint32_t recordSize,
                          uint32_t sizeBefore) override;
    void OnBlockRecordCut(uint32_t key, uint32_t offset, uint32_t length, uint32_t sizeBefore) override;
    bool FindAppendOffset(uint32_t key, uint32_t* offset) override;

private:
    // Whether the index was built for the block as it is: same generation,
    // and the size the index last saw (sizeBefore: the size before a change
    // being reported).
    bool InStep(uint32_t size) const;
    // Moves the offsets at or after `from` by delta bytes.
    void ShiftFrom(uint32_t from, int64_t delta);

    std::vector<HeaderIndexEntry> m_index;
    bool m_built;               // the index was built for generation m_generation
    uint64_t m_generation;      // the block generation the index was built for
    uint32_t m_blockSize;       // the block size the index last saw
    bool m_complete;            // every record of the block is indexed, once
    uint32_t m_recordsEnd;      // the end of the block's last whole record
};
