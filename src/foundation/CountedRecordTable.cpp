/*
 * Keeps a record count in the table header of the packed block as records are added and removed.
 * An empty block under m_dwBlockKey is created whenever none is held, and an empty block under the
 * given key whenever one cannot be read. GetCount() answers from the base class while the data
 * list is active and from dwCount otherwise.
 */
#include "foundation/CountedRecordTable.h"

#include <cstdlib>

uint32_t CCountedRecordTable::Add(DataHeader* record, uint32_t key, BOOL* replaced) {
    if (m_pyFileBlock == nullptr && !CreateEmptyFileBlock(m_dwBlockKey)) {
        return 0;
    }
    BOOL wasReplaced = FALSE;
    const uint32_t used = CDataHeader::Add(record, key, &wasReplaced);
    // Only a new key raises dwCount. A replacement keeps the count, and a failed add (0) leaves it
    // unchanged.
    if (used != 0 && !wasReplaced) {
        DataTableHeader* header = GetTableHeader();
        if (header != nullptr) {
            ++header->dwCount;
        }
    }
    if (replaced != nullptr) {
        *replaced = wasReplaced;
    }
    return used;
}

int CCountedRecordTable::GetCount() {
    if (IsDataListActive()) {
        return CDataHeader::GetCount();
    }
    const DataTableHeader* header = GetTableHeader();
    return header != nullptr ? static_cast<int>(header->dwCount) : 0;
}

BOOL CCountedRecordTable::ReadFileBlock(const char* path, uint32_t key) {
    const BOOL read = CIndexedDataHeader::ReadFileBlock(path, key);
    // The read's own result is returned, so the caller still sees the failure even though an empty
    // block and key base were set up.
    if (!read && CreateEmptyFileBlock(key)) {
        SetKeyBase(key);
    }
    return read;
}

BOOL CCountedRecordTable::CreateFileBlock(uint32_t blockKey) {
    if (m_pyFileBlock != nullptr) {
        return TRUE;
    }
    return CreateEmptyFileBlock(blockKey);
}

BOOL CCountedRecordTable::Remove(uint32_t key) {
    // Whether a block was held is noted before removing. The count is lowered only then, and only
    // above 0, so it never wraps.
    const bool packed = m_pyFileBlock != nullptr;
    if (!CDataHeader::Remove(key)) {
        return FALSE;
    }
    DataTableHeader* header = packed ? GetTableHeader() : nullptr;
    if (header != nullptr && header->dwCount > 0) {
        --header->dwCount;
    }
    return TRUE;
}

// Frees the record stored at that list position.
void CCountedRecordTable::OnRemove(POSITION position) { std::free(m_list.GetAt(position)); }
