/*
 * Keeps a list of DeviceBlock records, each with seven slots that point at other CDataHeader
 * tables, and packs the list into one device block: a table header, then for each device an entry
 * header with its count, seven 16-byte sub-block headers and the slots' packed bytes.
 * CreateFileBlock builds that block from the tables' current file blocks, and StoreBlock writes it
 * as little-endian words, letting an attached table serialize its own sub-block while its size
 * still matches the packed one. ValidateDeviceBlock checks the layout of entries and sub-blocks,
 * and FindSubBlock walks even an unchecked block within its bounds. LocateSubBlock combines the
 * two to seek a file archive to one device's sub-block. Adding or removing a device frees the
 * packed block, and StoreBlock writes nothing until CreateFileBlock has run again.
 */
#include "foundation/DeviceData.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/BlockBytes.h"

namespace {

using namespace blockbytes;

// Packed sizes are summed in 64 bits and compared against this limit, because the block's size
// must fit its 32-bit size word.
const uint64_t kMaxBlockSize = 0xFFFFFFFFull;
const uint32_t kSubHeadersSize = DEVICE_SUB_HEADER_SIZE * DEVICE_SUB_BLOCK_COUNT;  // 112

// This order fixes both the order of the sub-block headers in every packed entry and the slot that
// slotOf maps a stored key back to.
const uint32_t kSubBlockKeys[DEVICE_SUB_BLOCK_COUNT] = {
    DEVICE_SUB_KEY_COMMANDS, DEVICE_SUB_KEY_CONTROLS,  DEVICE_SUB_KEY_EVENTS,     DEVICE_SUB_KEY_LOADS,
    DEVICE_SUB_KEY_VARIABLES, DEVICE_SUB_KEY_SCHEDULES, DEVICE_SUB_KEY_LOAD_GROUPS};

// Linear search over the seven keys; -1 for a key that no slot has, which StoreEntry treats as a
// sub-block with no table.
int slotOf(uint32_t subBlockKey) {
    for (int slot = 0; slot < DEVICE_SUB_BLOCK_COUNT; ++slot) {
        if (kSubBlockKeys[slot] == subBlockKey) {
            return slot;
        }
    }
    return -1;
}

// Prefers the key that AddBlock stored in pDevEntry (the value CDataHeader::Add returned); a block
// without an entry falls back to its own header key.
uint32_t keyOf(const DeviceBlock* device) {
    return device->pDevEntry != nullptr ? device->pDevEntry->header.dwKey : device->header.dwKey;
}

// Writes size bytes held in host order as little-endian words (a tail of
// fewer than four bytes as bytes).
void writeWords(CDataArchive& archive, const unsigned char* bytes, uint64_t size) {
    // For size 10, the words at 0 and 4 are written first, then bytes 8 and 9 one at a time.
    uint64_t at = 0;
    for (; at + 4 <= size; at += 4) {
        archive << wordAt(bytes + at);
    }
    for (; at < size; ++at) {
        archive << bytes[at];
    }
}

// One sub-block of a stored device entry, its start counted from the
// block start.
struct SubBlockSpan {
    uint32_t key;
    // Counted from the block start: the sub-block header's own position plus its dwOffset.
    uint64_t start;
    uint32_t size;
};

// The stored shape of one device entry at offset pos of a block whose
// records (the entries) have passed ValidateRecordBlock with 20-byte
// minimum: the entry lies whole in the block and holds its count word.
struct EntryShape {
    DataHeader header;
    uint32_t count;        // sub-block headers
    uint64_t headersFrom;  // first sub-block header
    uint64_t headersEnd;   // after the last sub-block header
    uint64_t end;          // after the entry
};

// Positions are 64-bit so that sums of stored 32-bit fields cannot wrap. Example: an entry at 16
// with dwSize 20, count 7 and dwTotalSize 152 gives headersFrom 36, headersEnd 36 + 7 * 16 = 148
// and end 36 + 152 = 188.
EntryShape entryShape(const unsigned char* block, uint64_t pos) {
    EntryShape shape;
    shape.header = headerAt(block + pos);
    shape.count = wordAt(block + pos + DATA_HEADER_SIZE);
    shape.headersFrom = pos + shape.header.dwSize;
    shape.headersEnd = shape.headersFrom + static_cast<uint64_t>(shape.count) * DEVICE_SUB_HEADER_SIZE;
    shape.end = shape.headersFrom + shape.header.dwTotalSize;
    return shape;
}

// Reads and checks the sub-block headers of an entry: each 16 bytes, its
// sub-block aligned, after the headers and inside the entry. spans gets
// them sorted by start. Only for an entry whose headers fit in it.
BOOL readSpans(const unsigned char* block, const EntryShape& shape, std::unique_ptr<SubBlockSpan[]>* spans,
               std::string* reason) {
    // At least one element is allocated, so an entry with no sub-blocks still gets a non-null
    // array and a TRUE result.
    spans->reset(new (std::nothrow) SubBlockSpan[shape.count > 0 ? shape.count : 1]);
    if (!*spans) {
        setReason(reason, "no memory to check %u sub-blocks", shape.count);
        return FALSE;
    }
    for (uint32_t i = 0; i < shape.count; ++i) {
        const uint64_t at = shape.headersFrom + static_cast<uint64_t>(i) * DEVICE_SUB_HEADER_SIZE;
        const DataHeader sub = headerAt(block + at);
        // dwOffset counts from this sub-block header itself, not from the entry or the block.
        const uint64_t start = at + sub.dwOffset;
        if (sub.dwSize != DEVICE_SUB_HEADER_SIZE) {
            setReason(reason, "sub-block header %u of device 0x%08X has size %u", i, shape.header.dwKey, sub.dwSize);
            return FALSE;
        }
        if (!isWordMultiple(sub.dwOffset) || !isWordMultiple(sub.dwTotalSize)) {
            setReason(reason, "sub-block 0x%08X of device 0x%08X has offset %u and size %u, not multiples of 4",
                      sub.dwKey, shape.header.dwKey, sub.dwOffset, sub.dwTotalSize);
            return FALSE;
        }
        // With the example entry (headersEnd 148, end 188), the first header at 36 with offset 112
        // starts at 148, so a size of up to 40 bytes passes and 44 is refused.
        if (start < shape.headersEnd || start + sub.dwTotalSize > shape.end) {
            setReason(reason, "sub-block 0x%08X of device 0x%08X (%u bytes at offset %u) lies outside its entry",
                      sub.dwKey, shape.header.dwKey, sub.dwTotalSize, sub.dwOffset);
            return FALSE;
        }
        (*spans)[i] = {sub.dwKey, start, sub.dwTotalSize};
    }
    // Sorting by start lets callers check for overlap and write the sub-blocks in stored order in
    // a single pass.
    std::sort(spans->get(), spans->get() + shape.count,
              [](const SubBlockSpan& a, const SubBlockSpan& b) { return a.start < b.start; });
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------- life

CDeviceData::CDeviceData() = default;

CDeviceData::~CDeviceData() {
    RemoveAll();
}

// An out-of-range slot gives 0 instead of reading past kSubBlockKeys.
uint32_t CDeviceData::GetSubBlockKey(int slot) {
    return slot >= 0 && slot < DEVICE_SUB_BLOCK_COUNT ? kSubBlockKeys[slot] : 0;
}

void CDeviceData::OnRemove(POSITION position) {
    DeviceBlock* device = static_cast<DeviceBlock*>(m_list.GetAt(position));
    if (device == nullptr) {
        return;
    }
    // The entry header always comes from AddBlock, so this table frees it whether or not the block
    // itself is external.
    delete device->pDevEntry;
    device->pDevEntry = nullptr;
    // The tables named in the slots are their owners'; only a DeviceBlock
    // handed over to this table is deleted.
    if (!device->bExternal) {
        delete device;
    }
}

BOOL CDeviceData::Remove(uint32_t key) {
    POSITION position = nullptr;
    if (!Find(key, &position)) {
        return FALSE;
    }
    // The packed block is freed before the device goes, because it still holds that device's
    // entry.
    FreeFileBlock();
    return Remove(position);
}

// ---------------------------------------------------------------- building

uint32_t CDeviceData::Add(DataHeader*, uint32_t key, BOOL* replaced) {
    // Plain records are refused, because a device needs the entry header and slot ownership flag
    // that only AddBlock sets up; 0 is the same failure value AddBlock returns.
    if (replaced != nullptr) {
        *replaced = FALSE;
    }
    AppLog::instance()->logFormatted(APPLOG_ERROR,
                                     "[CDeviceData::Add]: Record 0x%08X refused: devices are added with AddBlock", key);
    return 0;
}

uint32_t CDeviceData::AddBlock(DeviceBlock* device, uint32_t key, BOOL external) {
    AppLog* log = AppLog::instance();
    if (device == nullptr) {
        log->log(APPLOG_ERROR, "[CDeviceData::AddBlock]: No device block");
        return 0;
    }
    if (m_list.Find(device) != nullptr) {
        // Its entry header would be freed twice.
        log->logFormatted(APPLOG_ERROR, "[CDeviceData::AddBlock]: Device 0x%08X is in the table already",
                          keyOf(device));
        return 0;
    }
    // The entry starts with the full seven-slot count; its key is filled in only after
    // CDataHeader::Add has accepted the device.
    DeviceDataEntry* entry = new (std::nothrow)
        DeviceDataEntry{{DEVICE_DATA_ENTRY_SIZE, 0, DEVICE_DATA_ENTRY_SIZE, 0}, DEVICE_SUB_BLOCK_COUNT};
    if (entry == nullptr) {
        log->log(APPLOG_ERROR, "[CDeviceData::AddBlock]: Memory was not allocated for device entry");
        return 0;
    }
    // A packed block describes the list it was packed from.
    FreeFileBlock();
    // The device header is reset to a bare entry-size header with nothing after it before it goes
    // into the list.
    device->header.dwSize = DEVICE_DATA_ENTRY_SIZE;
    device->header.dwTotalSize = 0;
    const uint32_t added = CDataHeader::Add(&device->header, key, nullptr);
    // On failure the new entry is freed and the device is left without pDevEntry, so it must not
    // be treated as a member of the table.
    if (added == 0) {
        delete entry;
        log->logFormatted(APPLOG_ERROR, "[CDeviceData::AddBlock]: Device 0x%08X was not added", key);
        return 0;
    }
    entry->header.dwKey = added;
    device->pDevEntry = entry;
    // With external TRUE, OnRemove frees only the entry header and leaves the DeviceBlock itself
    // to its owner.
    device->bExternal = external;
    return added;
}

BOOL CDeviceData::AttachTable(int slot, CDataHeader* table, DeviceBlock* device) {
    if (device == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CDeviceData::AttachTable]: No device block");
        return FALSE;
    }
    // The table is only referenced here; OnRemove never deletes it.
    device->data[slot].pdh = table;
    return TRUE;
}

BOOL CDeviceData::CreateEvtBlock(CDataHeader* table, DeviceBlock* device) {
    return AttachTable(DEVICE_SUB_EVENTS, table, device);
}

BOOL CDeviceData::CreateCmdBlock(CDataHeader*, DeviceBlock*) {
    return TRUE;
}

BOOL CDeviceData::CreateCtlBlock(CDataHeader*, DeviceBlock*) {
    return TRUE;
}

BOOL CDeviceData::CreateLodBlock(CDataHeader*, DeviceBlock*) {
    return TRUE;
}

BOOL CDeviceData::CreateVarBlock(CDataHeader*, DeviceBlock*) {
    return TRUE;
}

BOOL CDeviceData::CreateSchedBlock(CDataHeader*, DeviceBlock*) {
    return TRUE;
}

BOOL CDeviceData::CreateLodGrpBlock(CDataHeader*, DeviceBlock*) {
    return TRUE;
}

// Works in two passes. The first asks every slot's table for its packed bytes, checks them and
// sums the sizes. The second writes the table header, then for each device its entry, seven
// sub-block headers and the accepted bytes. Example: one device whose only non-empty slot holds 40
// bytes gives total = DATA_TABLE_HEADER_SIZE + DEVICE_DATA_ENTRY_SIZE + 112 + 40.
BOOL CDeviceData::CreateFileBlock(uint32_t) {
    AppLog* log = AppLog::instance();
    FreeFileBlock();
    const uint32_t devices = m_list.GetCount();
    // An empty list leaves no packed block, so a following StoreBlock writes nothing.
    if (devices == 0) {
        return FALSE;
    }
    // Each slot's bytes and size, asked of its table now.
    struct Piece {
        const unsigned char* bytes;
        uint32_t size;
    };
    // Indexed as device times seven plus slot, in list order, which is the same order the second
    // pass walks.
    std::unique_ptr<Piece[]> pieces(new (std::nothrow) Piece[static_cast<size_t>(devices) * DEVICE_SUB_BLOCK_COUNT]);
    if (!pieces) {
        log->log(APPLOG_ERROR, "[CDeviceData::CreateFileBlock]: Memory was not allocated for data block");
        return FALSE;
    }
    uint64_t total = DATA_TABLE_HEADER_SIZE;
    size_t at = 0;
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const DeviceBlock* device = static_cast<const DeviceBlock*>(m_list.GetNext(position));
        // Every device carries its entry and all seven headers, even when all of its slots are
        // empty.
        total += DEVICE_DATA_ENTRY_SIZE + kSubHeadersSize;
        for (int slot = 0; slot < DEVICE_SUB_BLOCK_COUNT; ++slot, ++at) {
            pieces[at] = {nullptr, 0};
            const CDataHeader* table = device->data[slot].pdh;
            if (table == nullptr || table->GetFileBlock() == nullptr || table->GetFileBlockSize() == 0) {
                continue;
            }
            const unsigned char* bytes = table->GetFileBlock();
            const uint32_t size = table->GetFileBlockSize();
            // A sub-block no reader accepts would make the whole device
            // block unreadable: it is stored empty instead.
            std::string reason;
            if (!table->ValidateFileBlock(bytes, size, &reason) ||
                !ValidateRecordBlock(bytes, size, DATA_HEADER_SIZE, &reason)) {
                log->logFormatted(APPLOG_ERROR,
                                  "[CDeviceData::CreateFileBlock]: Sub-block 0x%08X of device 0x%08X is stored empty: %s",
                                  kSubBlockKeys[slot], keyOf(device), reason.c_str());
                continue;
            }
            pieces[at] = {bytes, size};
            total += size;
        }
        // Checked after each device, so the total is refused as soon as it passes 4 GiB rather
        // than after the walk.
        if (total > kMaxBlockSize) {
            log->log(APPLOG_ERROR, "[CDeviceData::CreateFileBlock]: The device block would exceed 4 GiB");
            return FALSE;
        }
    }

    // The cast is exact because total has been checked against kMaxBlockSize.
    unsigned char* block = AllocateFileBlock(static_cast<uint32_t>(total));
    if (block == nullptr) {
        return FALSE;
    }
    // dwTotalSize counts everything after the table header; the last field is the device count.
    const DeviceDataTable header = {
        {DATA_TABLE_HEADER_SIZE, DEVICE_DATA_BLOCK_KEY, DATA_TABLE_HEADER_SIZE,
         static_cast<uint32_t>(total) - DATA_TABLE_HEADER_SIZE},
        devices};
    std::memcpy(block, &header, sizeof(header));
    unsigned char* out = block + DATA_TABLE_HEADER_SIZE;
    at = 0;
    position = m_list.GetHeadPosition();
    while (position != nullptr) {
        DeviceBlock* device = static_cast<DeviceBlock*>(m_list.GetNext(position));
        const Piece* piece = &pieces[at];
        // Stepping by seven keeps the index aligned with this device's pieces from the first pass.
        at += DEVICE_SUB_BLOCK_COUNT;
        uint32_t sizes = 0;
        for (int slot = 0; slot < DEVICE_SUB_BLOCK_COUNT; ++slot) {
            sizes += piece[slot].size;
        }
        const DeviceDataEntry entry = {
            {DEVICE_DATA_ENTRY_SIZE, keyOf(device), DEVICE_DATA_ENTRY_SIZE, kSubHeadersSize + sizes},
            DEVICE_SUB_BLOCK_COUNT};
        // The device's own entry is overwritten with the packed one, so keyOf and the stored sizes
        // agree with the block.
        if (device->pDevEntry != nullptr) {
            *device->pDevEntry = entry;
        }
        std::memcpy(out, &entry, sizeof(entry));
        out += DEVICE_DATA_ENTRY_SIZE;
        // Sub-block i starts right after the seventh header: (7 - i) headers
        // further on, plus the sub-blocks before it.
        uint32_t before = 0;
        for (int slot = 0; slot < DEVICE_SUB_BLOCK_COUNT; ++slot) {
            // Example: with slots 0 and 1 holding 8 and 12 bytes, slot 2's offset is (7 - 2) * 16
            // + 20 = 100. Its header sits 32 bytes after headersFrom, so the sub-block starts at
            // 132, just after the 112 bytes of headers and the 20 bytes of data.
            const DataHeader sub = {DEVICE_SUB_HEADER_SIZE, kSubBlockKeys[slot],
                                    (DEVICE_SUB_BLOCK_COUNT - slot) * DEVICE_SUB_HEADER_SIZE + before,
                                    piece[slot].size};
            std::memcpy(out, &sub, sizeof(sub));
            out += DEVICE_SUB_HEADER_SIZE;
            before += piece[slot].size;
        }
        // Empty slots take no bytes, so their headers point at where the next non-empty sub-block
        // starts, with size 0.
        for (int slot = 0; slot < DEVICE_SUB_BLOCK_COUNT; ++slot) {
            if (piece[slot].size > 0) {
                std::memcpy(out, piece[slot].bytes, piece[slot].size);
                out += piece[slot].size;
            }
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------- files

void CDeviceData::Serialize(CDataArchive& archive) {
    if (archive.IsLoading()) {
        LoadBlock(archive);
    } else {
        StoreBlock(archive);
    }
}

void CDeviceData::LoadBlock(CDataArchive& archive) {
    // ReadFileBlock allocated the block at the checked size of the stored
    // block, a multiple of 4; every stored value is a word.
    for (uint32_t at = 0; at + 4 <= m_uFileBlockSize && archive.IsValid(); at += 4) {
        // Reading stops as soon as the archive is no longer valid, and the rest of the block is
        // left unwritten.
        uint32_t word = 0;
        archive >> word;
        std::memcpy(m_pyFileBlock + at, &word, sizeof(word));
    }
}

void CDeviceData::StoreBlock(CDataArchive& archive) {
    if (m_pyFileBlock == nullptr || m_uFileBlockSize == 0) {
        return;
    }
    std::string reason;
    if (!ValidateDeviceBlock(m_pyFileBlock, m_uFileBlockSize, &reason)) {
        // Not a block this table built or read; its bytes are all that can
        // be written, and they keep the size announced.
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CDeviceData::Serialize]: The packed block is not a device block: %s",
                                         reason.c_str());
        writeWords(archive, m_pyFileBlock, m_uFileBlockSize);
        return;
    }
    const DataHeader header = headerAt(m_pyFileBlock);
    // Only the table header goes out here; the entries follow one at a time, so that attached
    // tables can write their own sub-blocks.
    writeWords(archive, m_pyFileBlock, header.dwSize);
    // Entries were packed in list order; an entry is written through the
    // device at its position when that device still has its key.
    POSITION position = m_list.GetHeadPosition();
    const uint32_t end = header.dwSize + header.dwTotalSize;
    for (uint32_t pos = header.dwSize; pos < end;) {
        const DataHeader entry = headerAt(m_pyFileBlock + pos);
        // The list position advances with every entry, so the nth entry is paired with the nth
        // device; a key mismatch makes StoreEntry use the packed copy for that whole entry.
        const DeviceBlock* device = position != nullptr ? static_cast<const DeviceBlock*>(m_list.GetNext(position))
                                                        : nullptr;
        if (device != nullptr && keyOf(device) != entry.dwKey) {
            device = nullptr;
        }
        StoreEntry(archive, pos, device);
        // For a validated block, dwSize plus dwTotalSize lands exactly on the next entry.
        pos += entry.dwSize + entry.dwTotalSize;
    }
    // Any bytes between the announced end and the block size are written unchanged.
    writeWords(archive, m_pyFileBlock + end, m_uFileBlockSize - end);
}

void CDeviceData::StoreEntry(CDataArchive& archive, uint32_t pos, const DeviceBlock* device) {
    const EntryShape shape = entryShape(m_pyFileBlock, pos);
    // The entry header, the count and all the sub-block headers are written just as they were
    // packed.
    writeWords(archive, m_pyFileBlock + pos, shape.headersEnd - pos);
    std::unique_ptr<SubBlockSpan[]> spans;
    // No reason is asked for here; a failed check only means that the rest of the entry is copied
    // as packed.
    if (!readSpans(m_pyFileBlock, shape, &spans, nullptr)) {
        writeWords(archive, m_pyFileBlock + shape.headersEnd, shape.end - shape.headersEnd);
        return;
    }
    // The block passed ValidateDeviceBlock: the sub-blocks fill the rest of
    // the entry back to back, in the order of their starts.
    for (uint32_t i = 0; i < shape.count; ++i) {
        const SubBlockSpan& span = spans[i];
        if (span.size == 0) {
            continue;
        }
        const int slot = slotOf(span.key);
        // A key that slotOf cannot map, or a device that did not match, gives no table and so the
        // packed copy.
        CDataHeader* table = device != nullptr && slot >= 0 ? device->data[slot].pdh : nullptr;
        // The table serializes itself in place of the copy only while its packed size still equals
        // the stored size, so every offset after it in the block stays right.
        if (table != nullptr && table->GetFileBlock() != nullptr && table->GetFileBlockSize() == span.size) {
            table->Serialize(archive);
            continue;
        }
        if (table != nullptr) {
            AppLog::instance()->logFormatted(
                APPLOG_WARNING,
                "[CDeviceData::Serialize]: Sub-block 0x%08X of device 0x%08X changed after packing; the packed copy is written",
                span.key, shape.header.dwKey);
        }
        writeWords(archive, m_pyFileBlock + span.start, span.size);
    }
}

// ---------------------------------------------------------------- checks

BOOL CDeviceData::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    return ValidateDeviceBlock(block, size, reason);
}

// After the record check, each entry must hold all its headers and sub-blocks that do not overlap
// and are themselves record blocks. Headers plus sub-blocks must fill exactly dwTotalSize, and no
// sub-block key may appear twice in an entry.
BOOL CDeviceData::ValidateDeviceBlock(const unsigned char* block, uint32_t size, std::string* reason) {
    // The entries are records of at least 20 bytes (header and count), whole
    // inside the block, with distinct keys.
    if (!ValidateRecordBlock(block, size, DEVICE_DATA_ENTRY_SIZE, reason)) {
        return FALSE;
    }
    const DataHeader header = headerAt(block);
    const uint64_t end = static_cast<uint64_t>(header.dwSize) + header.dwTotalSize;
    for (uint64_t pos = header.dwSize; pos < end;) {
        const EntryShape shape = entryShape(block, pos);
        // count is read from the stored word, so an entry announcing more headers than fit is
        // refused before readSpans reads them.
        if (shape.headersEnd > shape.end) {
            setReason(reason, "device 0x%08X announces %u sub-blocks in %u bytes", shape.header.dwKey, shape.count,
                      shape.header.dwTotalSize);
            return FALSE;
        }
        std::unique_ptr<SubBlockSpan[]> spans;
        if (!readSpans(block, shape, &spans, reason)) {
            return FALSE;
        }
        // filled starts with the header bytes. Example: seven headers (112 bytes) and sub-blocks
        // of 8 and 12 bytes pass only with dwTotalSize 132, so any gap between sub-blocks is
        // refused.
        uint64_t filled = shape.headersEnd - shape.headersFrom;
        uint64_t lastEnd = shape.headersEnd;
        for (uint32_t i = 0; i < shape.count; ++i) {
            const SubBlockSpan& span = spans[i];
            // Empty sub-blocks take no room, so their starts take no part in the overlap check.
            if (span.size == 0) {
                continue;
            }
            if (span.start < lastEnd) {
                setReason(reason, "sub-block 0x%08X of device 0x%08X overlaps another", span.key, shape.header.dwKey);
                return FALSE;
            }
            std::string inner;
            if (!ValidateRecordBlock(block + span.start, span.size, DATA_HEADER_SIZE, &inner)) {
                setReason(reason, "sub-block 0x%08X of device 0x%08X: %s", span.key, shape.header.dwKey,
                          inner.c_str());
                return FALSE;
            }
            filled += span.size;
            lastEnd = span.start + span.size;
        }
        if (filled != shape.header.dwTotalSize) {
            setReason(reason, "the sub-blocks of device 0x%08X fill %llu of its %u bytes", shape.header.dwKey,
                      static_cast<unsigned long long>(filled), shape.header.dwTotalSize);
            return FALSE;
        }
        // Re-sorting by key puts duplicates next to each other, where a single pass finds them;
        // empty sub-blocks count too.
        std::sort(spans.get(), spans.get() + shape.count,
                  [](const SubBlockSpan& a, const SubBlockSpan& b) { return a.key < b.key; });
        for (uint32_t i = 1; i < shape.count; ++i) {
            if (spans[i].key == spans[i - 1].key) {
                setReason(reason, "device 0x%08X holds sub-block 0x%08X twice", shape.header.dwKey, spans[i].key);
                return FALSE;
            }
        }
        pos = shape.end;
    }
    return TRUE;
}

// Walks the entries from the table header until deviceKey is found, then that entry's headers
// until subBlockKey is found. The offset returned counts from the block start. FALSE for a missing
// device or sub-block and for any step that would leave the block; a match of length zero still
// returns TRUE.
BOOL CDeviceData::FindSubBlock(const unsigned char* block, uint32_t size, uint32_t deviceKey, uint32_t subBlockKey,
                               uint32_t* offset, uint32_t* length) {
    if (block == nullptr || size < DATA_TABLE_HEADER_SIZE) {
        return FALSE;
    }
    const DataHeader header = headerAt(block);
    // The walk ends at the smaller of the buffer size and the end the table header announces.
    const uint64_t end = std::min<uint64_t>(size, static_cast<uint64_t>(header.dwSize) + header.dwTotalSize);
    // Every step is bounded, so a block that was not checked is never read
    // outside its bytes.
    for (uint64_t pos = header.dwSize; pos + DEVICE_DATA_ENTRY_SIZE <= end;) {
        const EntryShape shape = entryShape(block, pos);
        // A dwSize below the entry size is refused, which also makes pos move forward on every
        // step.
        if (shape.header.dwSize < DEVICE_DATA_ENTRY_SIZE || shape.end > end) {
            return FALSE;
        }
        // Only the first entry with this key is searched; if it lacks the sub-block, later entries
        // with the same key are not tried.
        if (shape.header.dwKey == deviceKey) {
            for (uint32_t i = 0; i < shape.count; ++i) {
                const uint64_t at = shape.headersFrom + static_cast<uint64_t>(i) * DEVICE_SUB_HEADER_SIZE;
                if (at + DEVICE_SUB_HEADER_SIZE > shape.end) {
                    return FALSE;
                }
                const DataHeader sub = headerAt(block + at);
                const uint64_t start = at + sub.dwOffset;
                if (sub.dwKey == subBlockKey) {
                    if (start + sub.dwTotalSize > shape.end) {
                        return FALSE;
                    }
                    if (offset != nullptr) {
                        *offset = static_cast<uint32_t>(start);
                    }
                    if (length != nullptr) {
                        *length = sub.dwTotalSize;
                    }
                    return TRUE;
                }
            }
            return FALSE;
        }
        pos = shape.end;
    }
    return FALSE;
}

// Finds the device block in the file through CBinaryFile::LocateBlock, reads it whole, converts
// its words to host order and validates it. It then looks up the sub-block and leaves the archive
// positioned at the sub-block's first byte. Any result from LocateBlock other than found is passed
// on unchanged, and an empty sub-block counts as missing.
BINARY_FILE_LOCATE CDeviceData::LocateSubBlock(CDataArchive& archive, std::fstream& file, const char* path,
                                               uint32_t deviceKey, uint32_t subBlockKey,
                                               DeviceSubBlockLocation* location) {
    AppLog* log = AppLog::instance();
    const char* name = path != nullptr ? path : "";
    BinaryBlockLocation where;
    const BINARY_FILE_LOCATE located = CBinaryFile::LocateBlock(archive, file, path, DEVICE_DATA_BLOCK_KEY, &where);
    if (located != BINARY_FILE_BLOCK_FOUND) {
        return located;
    }
    // The buffer is sized from the located block, and nothrow turns a failed allocation into a
    // read-failed result.
    std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[where.dwSize]);
    if (!raw) {
        log->log(APPLOG_ERROR, "[CDeviceData::LocateSubBlock]: Memory was not allocated for data block");
        return BINARY_FILE_READ_FAILED;
    }
    if (!archive.SeekInput(where.offset)) {
        log->log(APPLOG_ERROR, "[CDeviceData::LocateSubBlock]: offset seek failed");
        return BINARY_FILE_READ_FAILED;
    }
    if (!archive.ReadBytes(raw.get(), where.dwSize)) {
        log->logFormatted(APPLOG_ERROR, "[CDeviceData::LocateSubBlock]: The device block of \"%s\" cannot be read whole",
                          name);
        return BINARY_FILE_READ_FAILED;
    }
    // Converted in place so that headerAt reads host-order values in the checks below.
    fileWordsToHost(raw.get(), where.dwSize);
    std::string reason;
    if (!ValidateDeviceBlock(raw.get(), where.dwSize, &reason)) {
        log->logFormatted(APPLOG_ERROR, "[CDeviceData::LocateSubBlock]: The device block of \"%s\" is corrupt: %s", name,
                          reason.c_str());
        return BINARY_FILE_CORRUPT;
    }
    uint32_t offset = 0;
    uint32_t length = 0;
    if (!FindSubBlock(raw.get(), where.dwSize, deviceKey, subBlockKey, &offset, &length) || length == 0) {
        return BINARY_FILE_BLOCK_MISSING;
    }
    // The offset counts from the block start, so adding the block's file offset gives the
    // sub-block's position in the file.
    const long long start = where.offset + offset;
    if (!archive.SeekInput(start)) {
        log->log(APPLOG_ERROR, "[CDeviceData::LocateSubBlock]: offset seek failed");
        return BINARY_FILE_READ_FAILED;
    }
    // location is filled only on success, after the seek has worked.
    if (location != nullptr) {
        location->dwMasterKey = where.dwMasterKey;
        location->dwVersion = where.dwVersion;
        location->offset = start;
        location->dwSize = length;
    }
    return BINARY_FILE_BLOCK_FOUND;
}
