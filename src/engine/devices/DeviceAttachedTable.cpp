/*
 * Keeps the attached-device records as a counted record table whose block exists, empty, from
 * construction on. Add first tries to claim a template placeholder that matches the new record's
 * port kind and device list key, and falls back to the counted table's add. Serialize moves the
 * block word by word in both directions and walks records by their stored sizes; on load it zeroes
 * the words the file's version does not store. GetRecord and GetRecordAt return only full 76-byte
 * records, so older blocks must be widened by UpdateStructure before records can be read through
 * them. MarkAllPlaceholders flags every record that holds a flag word, so that later Adds can
 * claim them.
 */
#include "engine/devices/DeviceAttachedTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "foundation/BlockBytes.h"
#include "foundation/DataArchive.h"

namespace {

using namespace blockbytes;

// With the 16-byte record header and the words before them, TEXT_WORDS_AT is 52 and USB_ID_AT is
// 72. Bytes 52 to 71 hold the maker, protocol, name, region and location words, which a file
// without texts does not store.
const uint32_t TEXT_WORDS_AT = offsetof(DeviceAttachedEntry, dwManufNameKey);
const uint32_t USB_ID_AT = offsetof(DeviceAttachedEntry, dwUsbId);

// The words of a record that are string keys: model, port, remote engine,
// maker, name, region and location.
const std::vector<uint32_t>& textKeyOffsets() {
    // Built once, on the first call. AppendTextKeys and CollectTextKeys both use this list, so
    // both give the keys in the same order.
    static const std::vector<uint32_t> offsets = {
        offsetof(DeviceAttachedEntry, dwModelNameKey),   offsetof(DeviceAttachedEntry, dwPortNameKey),
        offsetof(DeviceAttachedEntry, dwRemoteAgentKey), offsetof(DeviceAttachedEntry, dwManufNameKey),
        offsetof(DeviceAttachedEntry, dwNameKey),        offsetof(DeviceAttachedEntry, dwRegionKey),
        offsetof(DeviceAttachedEntry, dwLocationKey)};
    return offsets;
}

// The direction is taken from the archive on each call. Loading writes the word just read into the
// block; storing sends the block's word out.
void moveWord(CDataArchive& archive, unsigned char* p) {
    if (archive.IsLoading()) {
        uint32_t word = 0;
        archive >> word;
        putWord(p, word);
    } else {
        archive << wordAt(p);
    }
}

// The tests are joined with OR. Example: version 0x0C042800 gives major 12, minor 4 and build 40.
// With 39 it is above (40 > 39); with 48 it is not. Any major of 13 or more, or any minor above 4,
// passes whatever the build.
bool versionAbove(uint32_t version, uint32_t build) {
    const uint32_t major = version >> 24;
    const uint32_t minor = (version >> 16) & 0xFF;
    const uint32_t buildOf = (version >> 8) & 0xFF;
    return major >= 13 || minor > 4 || buildOf > build;
}

}  // namespace

// The thresholds differ, so a file may store the texts but not the USB id. Build 40 has texts but
// no id; build 49 has both.
bool DeviceFileHasTexts(uint32_t version) { return versionAbove(version, 39); }
bool DeviceFileHasUsbId(uint32_t version) { return versionAbove(version, 48); }

CDeviceAttachedTable::CDeviceAttachedTable() : CCountedRecordTable(DEVICE_ATTACHED_TABLE_KEY) {
    CreateEmptyFileBlock(DEVICE_ATTACHED_TABLE_KEY);
    SetKeyBase(DEVICE_ATTACHED_TABLE_KEY);
}

CDeviceAttachedTable::~CDeviceAttachedTable() { RemoveAll(); }

uint32_t CDeviceAttachedTable::Add(DataHeader* record, uint32_t key, BOOL* replaced) {
    if (record == nullptr) {
        return 0;
    }
    // A null record, or one shorter than the current layout, never meets the placeholder scan and
    // goes straight to the counted table's add.
    if (key == DATA_KEY_NEXT && record->dwSize >= DEVICE_ATTACHED_RECORD_SIZE) {
        const DeviceAttachedEntry* fresh = reinterpret_cast<const DeviceAttachedEntry*>(record);
        // Records are scanned in index order, and the first placeholder whose port-kind bits
        // (flags & 0x0F) and device list key equal the new record's is claimed. Short records come
        // back null from GetRecordAt and are passed over.
        for (int i = 0; i < GetCount(); ++i) {
            DeviceAttachedEntry* held = GetRecordAt(i);
            if (held != nullptr && (held->dwFlags & DEVICE_FLAG_PLACEHOLDER) != 0 &&
                (held->dwFlags & DEVICE_FLAG_PORT_MASK) == (fresh->dwFlags & DEVICE_FLAG_PORT_MASK) &&
                held->dwDeviceListKey == fresh->dwDeviceListKey) {
                held->dwPortNameKey = fresh->dwPortNameKey;
                held->dwBoardNumber = fresh->dwBoardNumber;
                held->dwPortNumber = fresh->dwPortNumber;
                held->dwRemoteAgentKey = fresh->dwRemoteAgentKey;
                held->dwRemoteAgentIndex = fresh->dwRemoteAgentIndex;
                // Clearing the flag means a placeholder is claimed at most once; the next record
                // of the same kind looks further or is added anew. The placeholder's other words,
                // such as its model name key, poll rate and protocol, stay as the template set
                // them.
                held->dwFlags &= ~DEVICE_FLAG_PLACEHOLDER;
                if (replaced != nullptr) {
                    *replaced = TRUE;
                }
                // The placeholder's own key comes back and the count is left alone, since no
                // record was added.
                return held->header.dwKey;
            }
        }
    }
    return CCountedRecordTable::Add(record, key, replaced);
}

void CDeviceAttachedTable::Serialize(CDataArchive& archive) {
    // With no block, or one smaller than the table header, nothing is moved in either direction.
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_TABLE_HEADER_SIZE) {
        return;
    }
    unsigned char* block = m_pyFileBlock;
    // For the 20-byte table header this moves five words: the block's four DataHeader words and
    // the record count.
    for (uint32_t i = 0; i < DATA_TABLE_HEADER_SIZE / 4; ++i) {
        moveWord(archive, block + 4 * i);
    }
    DataHeader header;
    // The copy is taken after the move, so when loading, dwSize and dwTotalSize are the values
    // just read.
    std::memcpy(&header, block, sizeof(header));
    // The block passed its checks (loading) or was built here (storing):
    // header, records and their sizes lie inside it and are multiples of 4.
    uint64_t position = DATA_TABLE_HEADER_SIZE;
    // Header words past DATA_TABLE_HEADER_SIZE, up to the stored header size, move too, so records
    // start where the stored header says. The block size bounds the loop.
    for (; position < header.dwSize && position + 4 <= m_uFileBlockSize; position += 4) {
        moveWord(archive, block + position);
    }
    // end is the header size plus the records' total, cut to the block. Example: header {20, key,
    // 20, 152} in a 172-byte block gives end 172, which holds two 76-byte records at 20 and 96.
    const uint64_t end =
        std::min<uint64_t>(m_uFileBlockSize, static_cast<uint64_t>(header.dwSize) + header.dwTotalSize);
    const bool texts = DeviceFileHasTexts(m_dwVersion);
    const bool usbId = DeviceFileHasUsbId(m_dwVersion);
    // Each pass needs a whole record header before end. Each record is stepped over by its own
    // dwSize plus dwTotalSize, so shorter records from older files are read at their stored
    // length.
    while (end - position >= DATA_HEADER_SIZE) {
        unsigned char* record = block + position;
        // The four header words move first; only after that does recordHeader hold the loaded
        // sizes.
        for (uint32_t i = 0; i < 4; ++i) {
            moveWord(archive, record + 4 * i);
        }
        DataHeader recordHeader;
        std::memcpy(&recordHeader, record, sizeof(recordHeader));
        const uint64_t extent = static_cast<uint64_t>(recordHeader.dwSize) + recordHeader.dwTotalSize;
        // The walk stops at the first record whose extent is smaller than a header, runs past end,
        // or is not a multiple of 4. Words from that record on are not moved.
        if (extent < DATA_HEADER_SIZE || extent > end - position || (extent & 3u) != 0) {
            break;
        }
        // The rest of the record moves whatever its length. Example: a 60-byte older record moves
        // 11 more words after its header.
        for (uint64_t at = DATA_HEADER_SIZE; at < extent; at += 4) {
            moveWord(archive, record + at);
        }
        if (archive.IsLoading()) {
            // Words the file's version does not store are not ours to keep.
            for (uint32_t at = TEXT_WORDS_AT; at < USB_ID_AT && !texts && at + 4 <= recordHeader.dwSize; at += 4) {
                putWord(record + at, 0);
            }
            if (!usbId && USB_ID_AT + 4 <= recordHeader.dwSize) {
                putWord(record + USB_ID_AT, 0);
            }
        }
        position += extent;
    }
}

BOOL CDeviceAttachedTable::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    // A record shorter than the oldest layout (cut short) keeps the words
    // it holds; UpdateStructure gives it the rest as 0.
    return ValidateRecordBlock(block, size, DATA_HEADER_SIZE, reason);
}

void CDeviceAttachedTable::CollectTextKeys(std::vector<uint32_t>& keys) { CollectRecordWords(textKeyOffsets(), keys); }

void CDeviceAttachedTable::AppendTextKeys(const DeviceAttachedEntry& record, std::vector<uint32_t>& keys) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (const uint32_t offset : textKeyOffsets()) {
        keys.push_back(wordAt(bytes + offset));
    }
}

// A record shorter than 76 bytes (an older layout not yet widened) reads as absent, so no caller
// reads past its stored size through this getter.
DeviceAttachedEntry* CDeviceAttachedTable::GetRecord(uint32_t key) {
    DataHeader* record = GetObjectByKey(key);
    return record != nullptr && record->dwSize >= DEVICE_ATTACHED_RECORD_SIZE
               ? reinterpret_cast<DeviceAttachedEntry*>(record)
               : nullptr;
}

// Add's placeholder scan goes through this getter, so only widened records can be claimed.
DeviceAttachedEntry* CDeviceAttachedTable::GetRecordAt(int index) {
    DataHeader* record = GetAt(index);
    return record != nullptr && record->dwSize >= DEVICE_ATTACHED_RECORD_SIZE
               ? reinterpret_cast<DeviceAttachedEntry*>(record)
               : nullptr;
}

BOOL CDeviceAttachedTable::IsStructureUpdateNeeded() {
    return IsStructureUpdateAvailable(DATA_TABLE_HEADER_SIZE, DEVICE_ATTACHED_RECORD_SIZE);
}

// Without a table header there is nothing to widen, and TRUE comes back. Otherwise each record the
// block holds is resized to 76 bytes.
BOOL CDeviceAttachedTable::UpdateStructure() {
    const DataTableHeader* header = GetTableHeader();
    if (header == nullptr) {
        return TRUE;
    }
    return ResizeFileBlock(DATA_TABLE_HEADER_SIZE, DEVICE_ATTACHED_RECORD_SIZE, CountBlockRecords());
}

void CDeviceAttachedTable::MarkAllPlaceholders() {
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        // Before the block is widened, a record may be shorter; one that
        // holds its flag word is marked.
        if (record->dwSize >= offsetof(DeviceAttachedEntry, dwFlags) + 4) {
            reinterpret_cast<DeviceAttachedEntry*>(record)->dwFlags |= DEVICE_FLAG_PLACEHOLDER;
        }
    }
}
