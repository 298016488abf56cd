#include "engine/SnmpIpTable.h"

#include <cassert>
#include <cstdlib>

#include "foundation/DataArchive.h"

CSnmpIpTable::CSnmpIpTable() : m_bBlockRead(FALSE) {}

CSnmpIpTable::~CSnmpIpTable() { RemoveAll(); }

int CSnmpIpTable::GetCount() {
    if (IsDataListActive()) {
        return CDataHeader::GetCount();
    }
    const DataTableHeader* table = GetTableHeader();
    return table != nullptr ? static_cast<int>(table->dwCount) : 0;
}

BOOL CSnmpIpTable::ReadFileBlock(const char* path, uint32_t key) {
    m_bBlockRead = CDataHeader::ReadFileBlock(path, key);
    if (!m_bBlockRead && !IsFileBlockActive()) {
        CreateEmptyFileBlock(key);
        SetKeyBase(SNMP_IP_BLOCK_KEY);
        // The managers of the [IPAddresses] section are imported here by the
        // SNMP manager table proper.
    }
    // The MIB learns the number of rows here once the SNMP manager table of
    // the MIB exists.
    return TRUE;
}

void CSnmpIpTable::Serialize(CDataArchive& archive) {
    // Every field of the block (header, count, each record's header and
    // words) is a 32-bit word, so the block moves word by word.
    unsigned char* block = GetFileBlock();
    const uint32_t size = GetFileBlockSize();
    if (block == nullptr) {
        return;
    }
    for (uint32_t offset = 0; offset + 4 <= size; offset += 4) {
        uint32_t* word = reinterpret_cast<uint32_t*>(block + offset);
        if (archive.IsLoading()) {
            archive >> *word;
        } else {
            archive << *word;
        }
    }
}

BOOL CSnmpIpTable::CreateFileBlock(uint32_t blockKey) {
    (void)blockKey;
    assert(!"CSnmpIpTable::CreateFileBlock is never used");
    return FALSE;
}

void CSnmpIpTable::OnRemove(POSITION position) {
    if (position != nullptr) {
        std::free(m_list.GetAt(position));
    }
}

BOOL CSnmpIpTable::ResizeRecords() {
    bool shortRecord = false;
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwSize < SNMP_IP_RECORD_SIZE) {
            shortRecord = true;
        }
    }
    if (!shortRecord) {
        return TRUE;
    }
    return ResizeFileBlock(DATA_TABLE_HEADER_SIZE, SNMP_IP_RECORD_SIZE, CountBlockRecords());
}
