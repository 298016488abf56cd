#include "foundation/IndexedDataHeader.h"

#include <algorithm>
#include <new>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"

CIndexedDataHeader::CIndexedDataHeader() : m_pIndex(nullptr), m_dwIndexCount(0) {}

CIndexedDataHeader::~CIndexedDataHeader() {
    DropIndex();
}

void CIndexedDataHeader::DropIndex() {
    delete[] m_pIndex;
    m_pIndex = nullptr;
    m_dwIndexCount = 0;
}

BOOL CIndexedDataHeader::RebuildIndex() {
    DropIndex();
    const int wanted = GetCount();
    if (wanted <= 0) {
        return TRUE;
    }
    const uint32_t count = std::min(static_cast<uint32_t>(wanted), CountBlockRecords());
    if (count == 0) {
        return TRUE;
    }
    m_pIndex = new (std::nothrow) HeaderIndexEntry[count];
    if (m_pIndex == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CIndexedDataHeader::RebuildIndex]: Memory was not allocated for index table");
        return FALSE;
    }
    DataHeader* record = GetFirstBlockRecord();
    for (uint32_t i = 0; i < count && record != nullptr; ++i) {
        m_pIndex[i].dwKey = record->dwKey;
        m_pIndex[i].dwOffset = OffsetOf(record);
        record = GetNextBlockRecord(record);
    }
    m_dwIndexCount = count;
    std::sort(m_pIndex, m_pIndex + count,
              [](const HeaderIndexEntry& a, const HeaderIndexEntry& b) { return a.dwKey < b.dwKey; });
    return TRUE;
}

DataHeader* CIndexedDataHeader::GetObjectByKey(uint32_t key) {
    if (m_pIndex != nullptr) {
        HeaderIndexEntry* end = m_pIndex + m_dwIndexCount;
        const HeaderIndexEntry* found = std::lower_bound(
            m_pIndex, end, key, [](const HeaderIndexEntry& entry, uint32_t wanted) { return entry.dwKey < wanted; });
        if (found != end && found->dwKey == key) {
            // Used only while the block still has that record there.
            DataHeader* record = GetBlockRecordAt(found->dwOffset);
            if (record != nullptr && record->dwKey == key) {
                return record;
            }
        }
    }
    return CDataHeader::GetObjectByKey(key);
}

BOOL CIndexedDataHeader::ReadFileBlock(const char* path, uint32_t key) {
    DropIndex();
    const BOOL read = CDataHeader::ReadFileBlock(path, key);
    RebuildIndex();
    return read;
}

void CIndexedDataHeader::Serialize(CDataArchive& archive) {
    CDataHeader::Serialize(archive);
    if (archive.IsLoading()) {
        RebuildIndex();
    }
}
