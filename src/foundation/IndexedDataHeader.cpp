/*
 * Keeps a key-sorted vector of (key, offset) pairs over the block's records so CDataHeader's
 * linear walk can be skipped. Whether the index may be used depends on m_built, m_generation and
 * m_blockSize (InStep). RebuildIndex fills the index from one walk. OnBlockRecordPut and
 * OnBlockRecordCut patch it in place, but only when the reported sizeBefore matches the size last
 * seen. Any mismatch clears m_built, and the next GetObjectByKey rebuilds. m_complete allows a
 * miss to be final, and m_recordsEnd gives FindAppendOffset its answer.
 */
#include "foundation/IndexedDataHeader.h"

#include <algorithm>
#include <new>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"

namespace {

// Comparator for lower_bound: the search lands on the first entry whose key is not below the one
// sought.
bool keyBefore(const HeaderIndexEntry& entry, uint32_t key) { return entry.dwKey < key; }

}  // namespace

CIndexedDataHeader::CIndexedDataHeader()
    : m_built(false), m_generation(0), m_blockSize(0), m_complete(false), m_recordsEnd(0) {}

CIndexedDataHeader::~CIndexedDataHeader() {
    DropIndex();
}

void CIndexedDataHeader::DropIndex() {
    // Swapping with an empty vector also releases the capacity, which clear() would keep.
    std::vector<HeaderIndexEntry>().swap(m_index);
    m_built = false;
    m_complete = false;
}

bool CIndexedDataHeader::InStep(uint32_t size) const {
    // All three must hold: an index built at size 4096 is out of step once the block reaches 8192
    // without a report, and is rebuilt.
    return m_built && m_generation == GetBlockGeneration() && m_blockSize == size;
}

bool CIndexedDataHeader::IsIndexComplete() const { return InStep(m_uFileBlockSize) && m_complete; }

BOOL CIndexedDataHeader::RebuildIndex() {
    DropIndex();
    // Built for this block even when it indexes nothing: the next lookup
    // does not rebuild it again.
    m_built = true;
    m_generation = GetBlockGeneration();
    m_blockSize = m_uFileBlockSize;
    // Starting value of m_recordsEnd: the header's dwSize capped at the block size, or the whole
    // block when it is smaller than a header; it stays at that value when the walk finds no
    // records.
    m_recordsEnd = m_uFileBlockSize >= DATA_HEADER_SIZE
                       ? std::min(m_uFileBlockSize, reinterpret_cast<const DataHeader*>(m_pyFileBlock)->dwSize)
                       : m_uFileBlockSize;
    const int wanted = GetCount();
    const uint32_t records = CountBlockRecords();
    // GetCount() of 0 or less gives an empty index, which counts as complete only when the block
    // holds no records.
    const uint32_t count = wanted > 0 ? std::min(static_cast<uint32_t>(wanted), records) : 0;
    try {
        // This reserve is the one allocation; push_back below stays within the reserved capacity.
        m_index.reserve(count);
    } catch (const std::bad_alloc&) {
        AppLog::instance()->log(APPLOG_ERROR, "[CIndexedDataHeader::RebuildIndex]: Memory was not allocated for index table");
        // m_built stays true, so later lookups do not retry the rebuild: an empty, incomplete
        // index sends them to the walk.
        m_index.clear();
        m_complete = false;
        return FALSE;
    }
    // Every record is walked, even past count, so that m_recordsEnd reaches the end of the last
    // one. A record at 64 with dwSize 32 and dwTotalSize 100 ends at 196.
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (m_index.size() < count) {
            m_index.push_back(HeaderIndexEntry{record->dwKey, OffsetOf(record)});
        }
        m_recordsEnd = OffsetOf(record) + record->dwSize + record->dwTotalSize;
    }
    // Among equal keys the first in the block comes first, as a walk finds
    // it.
    std::stable_sort(m_index.begin(), m_index.end(),
                     [](const HeaderIndexEntry& a, const HeaderIndexEntry& b) { return a.dwKey < b.dwKey; });
    // Complete means every record is indexed and no key appears twice; either shortfall makes
    // misses fall back to the walk.
    m_complete = m_index.size() == records;
    for (size_t i = 1; m_complete && i < m_index.size(); ++i) {
        if (m_index[i].dwKey == m_index[i - 1].dwKey) {
            m_complete = false;
        }
    }
    return TRUE;
}

DataHeader* CIndexedDataHeader::GetObjectByKey(uint32_t key) {
    // Without a block nothing is rebuilt, so the lookup falls through to the base walk.
    if (!InStep(m_uFileBlockSize) && m_pyFileBlock != nullptr) {
        RebuildIndex();
    }
    if (InStep(m_uFileBlockSize)) {
        // Over keys [3, 7, 9], key 7 is found; key 8 lands on 9, which is a miss and is final only
        // while the index is complete.
        const auto found = std::lower_bound(m_index.begin(), m_index.end(), key, keyBefore);
        if (found != m_index.end() && found->dwKey == key) {
            // Used only while the block still has that record there.
            DataHeader* record = GetBlockRecordAt(found->dwOffset);
            if (record != nullptr && record->dwKey == key) {
                return record;
            }
            // Something changed the block unseen: the next lookup rebuilds.
            m_built = false;
        } else if (m_complete) {
            return nullptr;
        }
    }
    // Reached when the index is out of step, incomplete, or stale at the entry found.
    return CDataHeader::GetObjectByKey(key);
}

void CIndexedDataHeader::ShiftFrom(uint32_t from, int64_t delta) {
    // Past m_recordsEnd no record can lie, so nothing moves.
    if (delta == 0 || from >= m_recordsEnd) {
        return;
    }
    for (HeaderIndexEntry& entry : m_index) {
        if (entry.dwOffset >= from) {
            // An entry at 200 shifted from 150 by -20 moves to 180.
            entry.dwOffset = static_cast<uint32_t>(entry.dwOffset + delta);
        }
    }
}

void CIndexedDataHeader::OnBlockRecordPut(uint32_t key, uint32_t offset, uint32_t cutLength, uint32_t recordSize,
                                          uint32_t sizeBefore) {
    // A size other than the one last seen means a change went unreported, so the index waits for a
    // rebuild.
    if (!InStep(sizeBefore)) {
        m_built = false;
        return;
    }
    // Replacing a 40-byte record at 100 with 60 bytes gives delta +20 and moves every entry from
    // 140 on.
    const int64_t delta = static_cast<int64_t>(recordSize) - cutLength;
    if (cutLength > 0) {
        // Replaced in place: the records after it moved by the difference.
        ShiftFrom(offset + cutLength, delta);
    } else {
        // The shift runs before the new entry is inserted, so only the records that were already
        // there move by the new record's size.
        ShiftFrom(offset, delta);
        const auto at = std::lower_bound(m_index.begin(), m_index.end(), key, keyBefore);
        if (at != m_index.end() && at->dwKey == key) {
            // A key indexed twice would leave the walk and the index at odds.
            m_complete = false;
        }
        try {
            m_index.insert(at, HeaderIndexEntry{key, offset});
        } catch (const std::bad_alloc&) {
            AppLog::instance()->log(APPLOG_ERROR, "[CIndexedDataHeader]: Memory was not allocated for index table");
            DropIndex();
            return;
        }
    }
    // An append exactly at m_recordsEnd 500 of 60 bytes makes it 560.
    if (offset <= m_recordsEnd) {
        m_recordsEnd = static_cast<uint32_t>(m_recordsEnd + delta);
    }
    // Recording the new size lets the next report's sizeBefore match.
    m_blockSize = m_uFileBlockSize;
}

void CIndexedDataHeader::OnBlockRecordCut(uint32_t key, uint32_t offset, uint32_t length, uint32_t sizeBefore) {
    if (!InStep(sizeBefore)) {
        m_built = false;
        return;
    }
    auto at = std::lower_bound(m_index.begin(), m_index.end(), key, keyBefore);
    // Among equal keys, the entry is chosen by its offset.
    while (at != m_index.end() && at->dwKey == key && at->dwOffset != offset) {
        ++at;
    }
    if (at != m_index.end() && at->dwKey == key) {
        m_index.erase(at);
    }
    // Cutting 30 bytes at 100 moves the entries at 130 and beyond down by 30.
    ShiftFrom(offset + length, -static_cast<int64_t>(length));
    if (offset < m_recordsEnd) {
        // The min keeps m_recordsEnd from dropping below offset or wrapping.
        m_recordsEnd -= std::min(length, m_recordsEnd - offset);
    }
    m_blockSize = m_uFileBlockSize;
}

bool CIndexedDataHeader::FindAppendOffset(uint32_t key, uint32_t* offset) {
    // Since the index is sorted, back() holds the greatest key; a complete empty index accepts any
    // key.
    if (!IsIndexComplete() || (!m_index.empty() && m_index.back().dwKey >= key)) {
        return false;
    }
    *offset = m_recordsEnd;
    return true;
}

BOOL CIndexedDataHeader::ReadFileBlock(const char* path, uint32_t key) {
    DropIndex();
    const BOOL read = CDataHeader::ReadFileBlock(path, key);
    // The rebuild's result is not passed on: a failed allocation only makes lookups walk the
    // block.
    RebuildIndex();
    return read;
}

void CIndexedDataHeader::Serialize(CDataArchive& archive) {
    CDataHeader::Serialize(archive);
    if (archive.IsLoading()) {
        // Only loading replaces the block, so only loading rebuilds the index.
        RebuildIndex();
    }
}
