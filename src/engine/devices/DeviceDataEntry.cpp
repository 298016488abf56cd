/*
 * Base for a device's sub-block tables. Initialize binds the table to its device. GetAt indexes
 * fixed-size records from the block's first record. ReadFileBlock locates one sub-block in the
 * data file and loads it through the subclass's Serialize into a freshly zeroed buffer. It then
 * checks the result and either adopts the new block, with its version and key base, or puts the
 * earlier block back.
 */
#include "engine/devices/DeviceDataEntry.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/DeviceData.h"

CDeviceDataEntry::CDeviceDataEntry() : m_pDevice(nullptr) {}

CDeviceDataEntry::~CDeviceDataEntry() { RemoveAll(); }

void CDeviceDataEntry::Serialize(CDataArchive& archive) { (void)archive; }

BOOL CDeviceDataEntry::CreateFileBlock(uint32_t blockKey) {
    (void)blockKey;
    return 0;
}

void CDeviceDataEntry::OnRemove(POSITION position) { (void)position; }

// Example: a first record at offset 20 with dwSize 100 puts index 2 at offset 220. Indexes at or
// beyond the header's dwCount, or below 0, give null.
DataHeader* CDeviceDataEntry::GetAt(int index) {
    const DataTableHeader* header = GetTableHeader();
    DataHeader* first = GetFirstBlockRecord();
    if (header == nullptr || first == nullptr || index < 0 || static_cast<uint32_t>(index) >= header->dwCount) {
        return nullptr;
    }
    // The 64-bit sum stops a large index times the record size from wrapping; an offset above 32
    // bits gives null rather than a wrong record.
    const uint64_t offset = OffsetOf(first) + static_cast<uint64_t>(first->dwSize) * static_cast<uint32_t>(index);
    return offset <= 0xFFFFFFFFull ? GetBlockRecordAt(static_cast<uint32_t>(offset)) : nullptr;
}

DataHeader* CDeviceDataEntry::GetNextEntryBlock(DataHeader* entry) const {
    return entry != nullptr ? GetNextBlockRecord(entry) : nullptr;
}

BOOL CDeviceDataEntry::Initialize(CDeviceEntry* device) {
    m_pDevice = device;
    return 1;
}

BOOL CDeviceDataEntry::ReadFileBlock(const char* path, uint32_t deviceKey, uint32_t subBlockKey) {
    if (path == nullptr) {
        return 0;
    }
    // The file is opened read-only in binary mode. A file that cannot be opened returns 0 without
    // a log line.
    std::fstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        return 0;
    }
    AppLog* log = AppLog::instance();
    CDataArchive archive(file, CDataArchive::load);
    DeviceSubBlockLocation where;
    if (CDeviceData::LocateSubBlock(archive, file, path, deviceKey, subBlockKey, &where) != BINARY_FILE_BLOCK_FOUND) {
        log->logFormatted(APPLOG_ERROR, "[CDeviceDataEntry::ReadFileBlock]: Key was not located (%u) hex (0x%04x)",
                          subBlockKey, subBlockKey);
        return 0;
    }
    // calloc zeroes the new block, so bytes that Serialize does not fill, such as words a short
    // record lacks, read as 0.
    unsigned char* block = static_cast<unsigned char*>(std::calloc(where.dwSize, 1));
    if (block == nullptr) {
        log->log(APPLOG_ERROR, "[CDeviceDataEntry::ReadFileBlock]: Memory was not allocated for data block");
        return 0;
    }
    // The table's block, size and version are set aside, so that a corrupt sub-block leaves the
    // table as it was.
    unsigned char* previous = m_pyFileBlock;
    const uint32_t previousSize = m_uFileBlockSize;
    const uint32_t previousVersion = m_dwVersion;
    m_pyFileBlock = block;
    m_uFileBlockSize = where.dwSize;
    // The version is set before Serialize, because Serialize decides from m_dwVersion which words
    // the file stores.
    m_dwVersion = where.dwVersion;
    Serialize(archive);
    std::string reason;
    if (!archive.IsValid() || !IsFileBlockValid(&reason)) {
        log->logFormatted(APPLOG_ERROR,
                          "[CDeviceDataEntry::ReadFileBlock]: Sub-block 0x%08X of device 0x%08X is corrupt: %s",
                          subBlockKey, deviceKey, reason.c_str());
        // FreeFileBlock runs while the new block is current; the saved block, size and version are
        // then put back.
        FreeFileBlock();
        m_pyFileBlock = previous;
        m_uFileBlockSize = previousSize;
        m_dwVersion = previousVersion;
        return 0;
    }
    // The old block is released only after the new one has passed its checks.
    std::free(previous);
    // New records take the keys after the last one loaded.
    uint32_t lastKey = 0;
    for (const DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        lastKey = record->dwKey;
    }
    if (lastKey != 0) {
        SetKeyBase(lastKey);
    }
    return 1;
}
