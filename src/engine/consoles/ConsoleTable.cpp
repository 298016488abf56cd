#include "engine/consoles/ConsoleTable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/BlockBytes.h"

namespace {

using namespace blockbytes;

// Bytes of a record that every console record must have: its header,
// dwCount and dwDeviceOffset.
const uint32_t MIN_RECORD_SIZE = offsetof(ConsoleEntry, dwFlags);
// Bytes of a sub-record that must be there: its header and dwGaugeCount.
const uint32_t MIN_DEVICE_RECORD_SIZE = offsetof(ConsoleDeviceEntry, dwGauge);

// The fields of the fixed part after the header, in file order. Words move
// as little-endian words, texts as bytes.
struct Field {
    uint32_t offset;
    uint32_t size;
    bool word;
    bool time;  // only in files that ConsoleFileHasTimes accepts
};

#define GW_WORD(name) {offsetof(ConsoleEntry, name), 4, true, false}
#define GW_TEXT(name) {offsetof(ConsoleEntry, name), sizeof(ConsoleEntry::name), false, false}
#define GW_TIME(name) {offsetof(ConsoleEntry, name), sizeof(ConsoleEntry::name), false, true}
const Field FIELDS[] = {
    GW_WORD(dwCount),           GW_WORD(dwDeviceOffset),     GW_WORD(dwFlags),
    GW_WORD(dwDeviceIndex),     GW_WORD(dwIpAddress),        GW_WORD(dwDtaLogFlags),
    GW_WORD(dwDtaLogMaxRecords), GW_TEXT(yDtaLogStartDate),  GW_TEXT(yDtaLogEndDate),
    GW_WORD(dwEvtLogFlags),     GW_WORD(dwEvtLogMaxRecords), GW_TEXT(yEvtLogStartDate),
    GW_TEXT(yEvtLogEndDate),    GW_WORD(dwSnmpTrapPort),     GW_WORD(dwSnmpQueryPort),
    GW_WORD(dwCommunity),       GW_TIME(yDtaLogStartTime),   GW_TIME(yDtaLogEndTime),
};
#undef GW_WORD
#undef GW_TEXT
#undef GW_TIME

// Moves one word or a run of bytes of the block through the archive.
void moveWord(CDataArchive& archive, unsigned char* p) {
    uint32_t word = 0;
    if (archive.IsLoading()) {
        archive >> word;
        putWord(p, word);
    } else {
        archive << wordAt(p);
    }
}

void moveBytes(CDataArchive& archive, unsigned char* p, uint32_t size) {
    if (size == 0) {
        return;
    }
    if (archive.IsLoading()) {
        archive.ReadBytes(p, size);
    } else {
        archive.WriteBytes(p, size);
    }
}

// Reads and drops bytes that the table does not keep.
void skipInput(CDataArchive& archive, uint32_t size) {
    unsigned char scrap[64];
    while (size > 0) {
        const uint32_t chunk = std::min<uint32_t>(size, sizeof(scrap));
        archive.ReadBytes(scrap, chunk);
        size -= chunk;
    }
}

// The bytes a record occupies in its block.
uint64_t extentOf(const DataHeader& record) { return static_cast<uint64_t>(record.dwSize) + record.dwTotalSize; }

// A record's device offset, kept between its required words and its end.
uint32_t deviceOffsetOf(const unsigned char* record, uint64_t extent) {
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(wordAt(record + offsetof(ConsoleEntry, dwDeviceOffset)),
                                                             MIN_RECORD_SIZE),
                                                    extent));
}

// One device sub-record at `p`, `room` bytes left in its record; returns
// the bytes it occupies, 0 when it does not fit (the walk stops; *moved
// tells how many of its bytes, its header, went through the archive).
uint32_t serializeDevice(CDataArchive& archive, unsigned char* p, uint64_t room, uint32_t* moved) {
    *moved = 0;
    if (room < MIN_DEVICE_RECORD_SIZE) {
        return 0;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        moveWord(archive, p + 4 * i);
    }
    *moved = DATA_HEADER_SIZE;
    const uint32_t size = headerAt(p).dwSize;
    if (size < MIN_DEVICE_RECORD_SIZE || size > room) {
        return 0;
    }
    unsigned char* countAt = p + offsetof(ConsoleDeviceEntry, dwGaugeCount);
    unsigned char* gauges = p + offsetof(ConsoleDeviceEntry, dwGauge);
    // The stored count never decides how much is read: at most the four
    // words the record holds, and the rest of the sub-record is skipped by
    // its stored size.
    const uint32_t room4 = std::min<uint32_t>((size - MIN_DEVICE_RECORD_SIZE) / 4, CONSOLE_GAUGE_COUNT);
    uint32_t words = room4;
    if (archive.IsLoading()) {
        uint32_t stored = 0;
        archive >> stored;
        words = std::min(stored, room4);
        // Held as it will be saved: every gauge word the sub-record has
        // room for.
        putWord(countAt, room4);
    } else {
        archive << words;
    }
    for (uint32_t i = 0; i < words; ++i) {
        moveWord(archive, gauges + 4 * i);
    }
    const uint32_t rest = size - MIN_DEVICE_RECORD_SIZE - 4 * words;
    if (archive.IsLoading()) {
        skipInput(archive, rest);
    } else {
        moveBytes(archive, gauges + 4 * words, rest);
    }
    return size;
}

// One record at `p` of `extent` bytes (its header already moved).
void serializeRecord(CDataArchive& archive, unsigned char* p, uint64_t extent, bool readTimes) {
    // dwCount and dwDeviceOffset first: the device offset bounds the fixed
    // part, which decides the fields that the record holds.
    moveWord(archive, p + offsetof(ConsoleEntry, dwCount));
    moveWord(archive, p + offsetof(ConsoleEntry, dwDeviceOffset));
    const uint32_t fixed = deviceOffsetOf(p, extent);
    for (const Field& field : FIELDS) {
        if (field.offset < MIN_RECORD_SIZE || field.offset >= fixed) {
            continue;
        }
        const uint32_t size = std::min(field.size, fixed - field.offset);
        if (field.time && archive.IsLoading() && !readTimes) {
            skipInput(archive, size);
        } else if (field.word && size == 4) {
            moveWord(archive, p + field.offset);
        } else {
            moveBytes(archive, p + field.offset, size);
        }
    }
    if (fixed > CONSOLE_RECORD_SIZE) {
        moveBytes(archive, p + CONSOLE_RECORD_SIZE, fixed - CONSOLE_RECORD_SIZE);
    }
    uint64_t position = fixed;
    const uint32_t count = wordAt(p + offsetof(ConsoleEntry, dwCount));
    uint32_t whole = 0;
    for (; whole < count; ++whole) {
        uint32_t moved = 0;
        const uint32_t used = serializeDevice(archive, p + position, extent - position, &moved);
        if (used == 0) {
            position += moved;
            break;
        }
        position += used;
    }
    if (archive.IsLoading() && whole < count) {
        // A record cut short holds only the sub-records that are whole.
        putWord(p + offsetof(ConsoleEntry, dwCount), whole);
    }
    // Whatever follows the sub-records inside the record goes as it is.
    moveBytes(archive, p + position, static_cast<uint32_t>(extent - position));
}

}  // namespace

bool ConsoleFileHasTimes(uint32_t version) {
    const uint32_t major = version >> 24;
    const uint32_t minor = (version >> 16) & 0xFF;
    const uint32_t build = (version >> 8) & 0xFF;
    return major >= 13 || minor > 4 || build > 39;
}

CConsoleTable::CConsoleTable() : CCountedRecordTable(CONSOLE_TABLE_KEY) {
    CreateEmptyFileBlock(CONSOLE_TABLE_KEY);
    SetKeyBase(CONSOLE_TABLE_KEY);
}

CConsoleTable::~CConsoleTable() { RemoveAll(); }

void CConsoleTable::Serialize(CDataArchive& archive) {
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_TABLE_HEADER_SIZE) {
        return;
    }
    unsigned char* block = m_pyFileBlock;
    CDataHeader::Serialize(archive, reinterpret_cast<DataHeader*>(block));
    moveWord(archive, block + DATA_HEADER_SIZE);
    const DataHeader header = headerAt(block);
    // A larger header of an older layout goes as it is.
    const uint32_t headerSize = std::min(std::max(header.dwSize, DATA_TABLE_HEADER_SIZE), m_uFileBlockSize);
    moveBytes(archive, block + DATA_TABLE_HEADER_SIZE, headerSize - DATA_TABLE_HEADER_SIZE);
    const uint64_t end = std::min<uint64_t>(m_uFileBlockSize, static_cast<uint64_t>(headerSize) + header.dwTotalSize);
    const bool readTimes = ConsoleFileHasTimes(m_dwVersion);
    uint64_t position = headerSize;
    while (end - position >= MIN_RECORD_SIZE) {
        unsigned char* record = block + position;
        for (uint32_t i = 0; i < 4; ++i) {
            moveWord(archive, record + 4 * i);
        }
        const uint64_t extent = extentOf(headerAt(record));
        if (extent < MIN_RECORD_SIZE || extent > end - position) {
            break;
        }
        serializeRecord(archive, record, extent, readTimes);
        position += extent;
    }
}

BOOL CConsoleTable::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    if (!ValidateRecordBlock(block, size, MIN_RECORD_SIZE, reason)) {
        return FALSE;
    }
    const DataHeader header = headerAt(block);
    const uint64_t end = static_cast<uint64_t>(header.dwSize) + header.dwTotalSize;
    for (uint64_t position = header.dwSize; position < end;) {
        const unsigned char* record = block + position;
        const uint64_t extent = extentOf(headerAt(record));
        const uint32_t deviceOffset = wordAt(record + offsetof(ConsoleEntry, dwDeviceOffset));
        const uint32_t count = wordAt(record + offsetof(ConsoleEntry, dwCount));
        if (deviceOffset < MIN_RECORD_SIZE || (deviceOffset & 3u) != 0) {
            setReason(reason, "console record at offset %llu has device offset %u inside its leading words",
                      static_cast<unsigned long long>(position), deviceOffset);
            return FALSE;
        }
        // A record cut short keeps what it holds: its fixed part up to its
        // end, and the sub-records that are whole (the walk stops at the
        // first that is cut, one whose size runs past the record).
        uint64_t sub = std::min<uint64_t>(deviceOffset, extent);
        for (uint32_t i = 0; i < count && extent - sub >= 4; ++i) {
            const uint32_t subSize = wordAt(record + sub);
            if (subSize < MIN_DEVICE_RECORD_SIZE || (subSize & 3u) != 0) {
                setReason(reason, "console record at offset %llu: device %u of %u has size %u",
                          static_cast<unsigned long long>(position), i + 1, count, subSize);
                return FALSE;
            }
            if (subSize > extent - sub) {
                break;
            }
            sub += subSize;
        }
        position += extent;
    }
    return TRUE;
}

void CConsoleTable::CollectTextKeys(std::vector<uint32_t>& keys) {
    CollectRecordWords({offsetof(ConsoleEntry, dwCommunity)}, keys);
}

ConsoleEntry* CConsoleTable::GetRecord(uint32_t key) {
    DataHeader* record = GetObjectByKey(key);
    return record != nullptr && record->dwSize >= CONSOLE_RECORD_SIZE ? reinterpret_cast<ConsoleEntry*>(record)
                                                                      : nullptr;
}

ConsoleEntry* CConsoleTable::GetRecordAt(int index) {
    DataHeader* record = GetAt(index);
    return record != nullptr && record->dwSize >= CONSOLE_RECORD_SIZE ? reinterpret_cast<ConsoleEntry*>(record)
                                                                      : nullptr;
}

BOOL CConsoleTable::IsStructureUpdateNeeded() {
    const DataTableHeader* header = GetTableHeader();
    if (header == nullptr) {
        return FALSE;
    }
    if (header->header.dwSize != DATA_TABLE_HEADER_SIZE) {
        return TRUE;
    }
    for (const DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(record);
        const uint64_t extent = extentOf(*record);
        const uint32_t count = wordAt(p + offsetof(ConsoleEntry, dwCount));
        const uint32_t deviceOffset = wordAt(p + offsetof(ConsoleEntry, dwDeviceOffset));
        if (record->dwTotalSize != 0 || deviceOffset != CONSOLE_RECORD_SIZE ||
            record->dwSize != CONSOLE_RECORD_SIZE + static_cast<uint64_t>(CONSOLE_DEVICE_RECORD_SIZE) * count) {
            return TRUE;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = CONSOLE_RECORD_SIZE + static_cast<uint64_t>(i) * CONSOLE_DEVICE_RECORD_SIZE;
            if (at + DATA_HEADER_SIZE > extent || wordAt(p + at) != CONSOLE_DEVICE_RECORD_SIZE) {
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL CConsoleTable::UpdateStructure(const ConsoleEntry* defaults) {
    const DataTableHeader* oldHeader = GetTableHeader();
    if (oldHeader == nullptr) {
        return TRUE;
    }
    uint64_t size = DATA_TABLE_HEADER_SIZE;
    for (const DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        const uint32_t count = wordAt(reinterpret_cast<const unsigned char*>(record) + offsetof(ConsoleEntry, dwCount));
        size += CONSOLE_RECORD_SIZE + static_cast<uint64_t>(CONSOLE_DEVICE_RECORD_SIZE) * count;
    }
    unsigned char* block = size <= 0xFFFFFFFFull ? static_cast<unsigned char*>(std::calloc(size, 1)) : nullptr;
    if (block == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR,
                                "[CConsoleTable::Resize]: Memory was not allocated for resizing data block");
        return FALSE;
    }
    std::memcpy(block, m_pyFileBlock, DATA_TABLE_HEADER_SIZE);
    DataHeader header = headerAt(block);
    header.dwSize = DATA_TABLE_HEADER_SIZE;
    header.dwOffset = DATA_TABLE_HEADER_SIZE;
    header.dwTotalSize = static_cast<uint32_t>(size - DATA_TABLE_HEADER_SIZE);
    putHeader(block, header);

    uint64_t at = DATA_TABLE_HEADER_SIZE;
    for (const DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        const unsigned char* old = reinterpret_cast<const unsigned char*>(record);
        const uint64_t extent = extentOf(*record);
        const uint32_t count = wordAt(old + offsetof(ConsoleEntry, dwCount));
        const uint32_t fixed = deviceOffsetOf(old, extent);
        unsigned char* slot = block + at;
        if (defaults != nullptr) {
            std::memcpy(slot, defaults, CONSOLE_RECORD_SIZE);
        }
        std::memcpy(slot, old, std::min(fixed, CONSOLE_RECORD_SIZE));
        DataHeader fresh = headerAt(slot);
        fresh.dwSize = CONSOLE_RECORD_SIZE + CONSOLE_DEVICE_RECORD_SIZE * count;
        fresh.dwTotalSize = 0;
        putHeader(slot, fresh);
        putWord(slot + offsetof(ConsoleEntry, dwDeviceOffset), CONSOLE_RECORD_SIZE);
        uint64_t sub = fixed;
        for (uint32_t i = 0; i < count; ++i) {
            unsigned char* device = slot + CONSOLE_RECORD_SIZE + static_cast<size_t>(i) * CONSOLE_DEVICE_RECORD_SIZE;
            const uint32_t subSize = extent - sub >= DATA_HEADER_SIZE ? wordAt(old + sub) : 0;
            if (subSize >= DATA_HEADER_SIZE && subSize <= extent - sub) {
                std::memcpy(device, old + sub, std::min(subSize, CONSOLE_DEVICE_RECORD_SIZE));
                sub += subSize;
            } else {
                sub = extent;
            }
            putWord(device, CONSOLE_DEVICE_RECORD_SIZE);
            putWord(device + offsetof(ConsoleDeviceEntry, dwGaugeCount), CONSOLE_GAUGE_COUNT);
        }
        at += fresh.dwSize;
    }
    AdoptFileBlock(block, static_cast<uint32_t>(size));
    return TRUE;
}
