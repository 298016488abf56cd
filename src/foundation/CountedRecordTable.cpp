#include "foundation/CountedRecordTable.h"

uint32_t CCountedRecordTable::Add(DataHeader* record, uint32_t key, BOOL* replaced) {
    if (m_pyFileBlock == nullptr && !CreateEmptyFileBlock(m_dwBlockKey)) {
        return 0;
    }
    BOOL wasReplaced = FALSE;
    const uint32_t used = CDataHeader::Add(record, key, &wasReplaced);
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
    const BOOL read = CDataHeader::ReadFileBlock(path, key);
    if (!read && CreateEmptyFileBlock(key)) {
        SetKeyBase(key);
    }
    return read;
}
