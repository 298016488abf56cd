/*
 * Keeps a set of keyed DataHeader records in one of two forms: a contiguous file block, whose
 * leading header's dwSize and dwTotalSize cover the records packed after it, or a list of record
 * pointers used while no block exists. Every walk over the block goes through recordAt, which
 * accepts a record only when it is word-aligned and lies whole inside both the allocation and the
 * span the header claims, so a damaged size ends a walk instead of reading past the block.
 * Insertions and removals shift bytes in place, keep the header's dwTotalSize in step and then
 * call the put or cut hook. Allocating, freeing or adopting a block goes through BlockReplaced,
 * which forgets the recorded spare room and bumps the generation.
 */
#include "foundation/DataHeader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/BlockBytes.h"

namespace {

using namespace blockbytes;

// Block sizes and offsets are 32-bit, so every size is first computed in 64 bits and checked
// against this limit before it is narrowed.
const uint64_t kMaxBlockSize = 0xFFFFFFFFull;

// Used where a failed allocation cannot be reported to the caller (PutBlockRecord returns
// nothing): logs at critical severity and ends the process.
[[noreturn]] void outOfMemory(const char* where) {
    AppLog::instance()->logFormatted(APPLOG_CRITICAL, "[%s]: Memory was not allocated for data block", where);
    std::abort();
}

}  // namespace

// ---------------------------------------------------------------- life

CDataHeader::CDataHeader()
    : m_pyFileBlock(nullptr), m_uFileBlockSize(0), m_dwLastKey(0), m_dwVersion(0), m_pyRoomBlock(nullptr),
      m_uFileBlockRoom(0), m_uBlockGeneration(0) {}

// Records held in the list are not freed by this class; the list only drops its pointers to them.
CDataHeader::~CDataHeader() {
    // OnRemove is not reachable from here; the derived destructor emptied
    // the list. Whatever is left is only unlinked.
    m_list.RemoveAll();
    FreeFileBlock();
}

// A null block gives an empty byte vector, because the range then runs from null to null; the
// current last key travels with the bytes.
CDataHeader::BlockCopy CDataHeader::CopyBlock() {
    const unsigned char* bytes = GetFileBlock();
    return BlockCopy{std::vector<unsigned char>(bytes, bytes != nullptr ? bytes + GetFileBlockSize() : bytes),
                     GetLastKey()};
}

// On allocation failure the current block and key are left untouched and false is returned. An
// empty copy still yields a one-byte zeroed allocation whose recorded size is 0.
bool CDataHeader::RestoreBlock(const BlockCopy& copy) {
    unsigned char* block = AllocateFileBlock(static_cast<uint32_t>(copy.bytes.size()));
    if (block == nullptr) {
        return false;
    }
    if (!copy.bytes.empty()) {
        std::memcpy(block, copy.bytes.data(), copy.bytes.size());
    }
    SetKeyBase(copy.lastKey);
    return true;
}

// calloc of at least one byte gives a non-null, zeroed block even for size 0. The old block is
// freed only after the new allocation succeeded, so a failure leaves the archive's block and size
// as they were.
unsigned char* CDataHeader::AllocateFileBlock(uint32_t size) {
    unsigned char* block = static_cast<unsigned char*>(std::calloc(size > 0 ? size : 1, 1));
    if (block == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CDataHeader::AllocateFileBlock]: Memory was not allocated for data block");
        return nullptr;
    }
    FreeFileBlock();
    m_pyFileBlock = block;
    m_uFileBlockSize = size;
    BlockReplaced();
    return block;
}

// The new block is just a table header: its size and offset fields are DATA_TABLE_HEADER_SIZE, its
// key is blockKey and its total is 0, so GetFirstBlockRecord finds no records in it.
BOOL CDataHeader::CreateEmptyFileBlock(uint32_t blockKey) {
    unsigned char* block = AllocateFileBlock(DATA_TABLE_HEADER_SIZE);
    if (block == nullptr) {
        return FALSE;
    }
    const DataTableHeader empty = {{DATA_TABLE_HEADER_SIZE, blockKey, DATA_TABLE_HEADER_SIZE, 0}, 0};
    std::memcpy(block, &empty, sizeof(empty));
    return TRUE;
}

// Also used for the empty state: a null block with size 0, which the walk functions all treat as
// holding no records.
void CDataHeader::FreeFileBlock() {
    std::free(m_pyFileBlock);
    m_pyFileBlock = nullptr;
    m_uFileBlockSize = 0;
    BlockReplaced();
}

// Takes ownership of block, which is later released with std::free and so must come from the
// malloc family. Passing the current block again does not free it; a null block forces the size to
// 0.
void CDataHeader::AdoptFileBlock(unsigned char* block, uint32_t size) {
    if (block != m_pyFileBlock) {
        std::free(m_pyFileBlock);
    }
    m_pyFileBlock = block;
    m_uFileBlockSize = block != nullptr ? size : 0;
    BlockReplaced();
}

// The recorded room belongs to one allocation; clearing it makes GetFileBlockRoom fall back to the
// exact size until PutBlockRecord or Remove records room for the new block.
void CDataHeader::BlockReplaced() {
    m_pyRoomBlock = nullptr;
    m_uFileBlockRoom = 0;
    ++m_uBlockGeneration;
}

// Swaps the storage and its room records but neither the key counter nor the list; both
// generations change, because each object now holds another block.
void CDataHeader::SwapFileBlock(CDataHeader& other) {
    std::swap(m_pyFileBlock, other.m_pyFileBlock);
    std::swap(m_uFileBlockSize, other.m_uFileBlockSize);
    std::swap(m_pyRoomBlock, other.m_pyRoomBlock);
    std::swap(m_uFileBlockRoom, other.m_uFileBlockRoom);
    ++m_uBlockGeneration;
    ++other.m_uBlockGeneration;
}

// Room counts only while it was recorded for the current pointer; the max keeps the result from
// dropping below the bytes in use.
uint32_t CDataHeader::GetFileBlockRoom() const {
    if (m_pyFileBlock != nullptr && m_pyFileBlock == m_pyRoomBlock) {
        return std::max(m_uFileBlockRoom, m_uFileBlockSize);
    }
    return m_uFileBlockSize;
}

// Hook, called after PutBlockRecord has changed the block: offset is where the record now starts,
// cutLength the bytes it replaced (0 for an insert), sizeBefore the block size before the change.
// This default does nothing.
void CDataHeader::OnBlockRecordPut(uint32_t key, uint32_t offset, uint32_t cutLength, uint32_t recordSize,
                                   uint32_t sizeBefore) {
    (void)key;
    (void)offset;
    (void)cutLength;
    (void)recordSize;
    (void)sizeBefore;
}

// Hook, called after Remove has cut length bytes at offset out of a block that held sizeBefore
// bytes. This default does nothing.
void CDataHeader::OnBlockRecordCut(uint32_t key, uint32_t offset, uint32_t length, uint32_t sizeBefore) {
    (void)key;
    (void)offset;
    (void)length;
    (void)sizeBefore;
}

// Returning false makes PutBlockRecord choose the position itself, by key order; an override that
// returns true supplies the offset of a new record in *offset.
bool CDataHeader::FindAppendOffset(uint32_t key, uint32_t* offset) {
    (void)key;
    (void)offset;
    return false;
}

// ---------------------------------------------------------------- walking

DataTableHeader* CDataHeader::GetTableHeader() const {
    // The cast is the only check: a block shorter than a table header yields null rather than a
    // header that would reach past the allocation.
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_TABLE_HEADER_SIZE) {
        return nullptr;
    }
    return reinterpret_cast<DataTableHeader*>(m_pyFileBlock);
}

namespace {

// The record at position if it lies whole before end, else null. Records
// lie on word boundaries (the block is allocated aligned), so a walk that
// reaches an odd offset - sizes a table did not check - stops there.
DataHeader* recordAt(unsigned char* block, uint64_t position, uint64_t end) {
    // The subtraction runs only after position < end has been checked, so it cannot wrap.
    if (position >= end || end - position < DATA_HEADER_SIZE || !isWordMultiple(position)) {
        return nullptr;
    }
    const DataHeader record = headerAt(block + position);
    // The sum is taken in 64 bits so that huge dwSize and dwTotalSize values cannot wrap round and
    // pass the check.
    if (record.dwSize < DATA_HEADER_SIZE ||
        static_cast<uint64_t>(record.dwSize) + record.dwTotalSize > end - position) {
        return nullptr;
    }
    return reinterpret_cast<DataHeader*>(block + position);
}

}  // namespace

// Records start right after the block header (at its dwSize). The walk stops at whichever is
// smaller, the allocation or the span the header claims; e.g. a 100-byte block whose header says
// 32 + 200 ends its walk at byte 100.
DataHeader* CDataHeader::GetFirstBlockRecord() const {
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_HEADER_SIZE) {
        return nullptr;
    }
    const DataHeader header = headerAt(m_pyFileBlock);
    const uint64_t end = std::min<uint64_t>(m_uFileBlockSize,
                                            static_cast<uint64_t>(header.dwSize) + header.dwTotalSize);
    return recordAt(m_pyFileBlock, header.dwSize, end);
}

// The next record starts at the current record's offset plus its dwSize and dwTotalSize, computed
// in 64 bits and checked again by recordAt.
DataHeader* CDataHeader::GetNextBlockRecord(const DataHeader* record) const {
    if (record == nullptr || m_pyFileBlock == nullptr) {
        return nullptr;
    }
    const DataHeader header = headerAt(m_pyFileBlock);
    const uint64_t end = std::min<uint64_t>(m_uFileBlockSize,
                                            static_cast<uint64_t>(header.dwSize) + header.dwTotalSize);
    const DataHeader current = headerAt(reinterpret_cast<const unsigned char*>(record));
    const uint64_t next = static_cast<uint64_t>(OffsetOf(record)) + current.dwSize + current.dwTotalSize;
    return recordAt(m_pyFileBlock, next, end);
}

// Default does nothing: keys is left as it was passed in.
void CDataHeader::CollectTextKeys(std::vector<uint32_t>& keys) { (void)keys; }

// For each record and each requested offset, appends the word there when it lies whole inside the
// record's dwSize part and beyond the common DataHeader fields. E.g. with dwSize 24, offset 20 is
// taken and offset 21 is skipped. Skipped words leave no placeholder, so words need not hold one
// entry per record and offset.
void CDataHeader::CollectRecordWords(const std::vector<uint32_t>& offsets, std::vector<uint32_t>& words) const {
    for (const DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
        const uint32_t size = headerAt(bytes).dwSize;
        for (const uint32_t offset : offsets) {
            // size >= 4 is checked first so that size - 4 cannot wrap for a bad size.
            if (offset >= DATA_HEADER_SIZE && size >= 4 && offset <= size - 4) {
                uint32_t word = 0;
                std::memcpy(&word, bytes + offset, sizeof(word));
                words.push_back(word);
            }
        }
    }
}

// Counts only the block's records; records held in the list are not counted here.
uint32_t CDataHeader::CountBlockRecords() const {
    uint32_t count = 0;
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        ++count;
    }
    return count;
}

// An offset inside the block header is refused; past that, recordAt applies the same bounds and
// alignment checks as a walk, so the offset must be a record's exact start.
DataHeader* CDataHeader::GetBlockRecordAt(uint32_t offset) const {
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_HEADER_SIZE) {
        return nullptr;
    }
    const DataHeader header = headerAt(m_pyFileBlock);
    if (offset < header.dwSize) {
        return nullptr;
    }
    const uint64_t end = std::min<uint64_t>(m_uFileBlockSize,
                                            static_cast<uint64_t>(header.dwSize) + header.dwTotalSize);
    return recordAt(m_pyFileBlock, offset, end);
}

// Valid only for a pointer into the current block; the result is the byte distance from its start.
uint32_t CDataHeader::OffsetOf(const DataHeader* record) const {
    return static_cast<uint32_t>(reinterpret_cast<const unsigned char*>(record) - m_pyFileBlock);
}

// Takes the greatest key over the block records and the list entries together; fallback is
// returned only when neither holds any record.
uint32_t CDataHeader::GetGreatestKey(uint32_t fallback) {
    bool any = false;
    uint32_t greatest = 0;
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        greatest = any ? std::max(greatest, record->dwKey) : record->dwKey;
        any = true;
    }
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const DataHeader* record = static_cast<const DataHeader*>(m_list.GetNext(position));
        if (record != nullptr) {
            greatest = any ? std::max(greatest, record->dwKey) : record->dwKey;
            any = true;
        }
    }
    return any ? greatest : fallback;
}

// ---------------------------------------------------------------- keys

void CDataHeader::SetKeyBase(uint32_t key) {
    m_dwLastKey = key;
}

uint32_t CDataHeader::GetLastKey() {
    return m_dwLastKey;
}

// Pre-increment: after SetKeyBase(10) the next key handed out is 11. At the 32-bit limit the
// counter wraps to 0, which TakeFreeKey treats as exhaustion.
uint32_t CDataHeader::GetNextKey() {
    return ++m_dwLastKey;
}

// Covers both forms: a key is held when a block record or a list entry carries it.
BOOL CDataHeader::IsKeyHeld(uint32_t key) {
    if (GetObjectByKey(key) != nullptr) {
        return TRUE;
    }
    return Find(key, nullptr);
}

// Skips keys that are already held. It stops with 0 when the counter wraps to 0 or reaches
// DATA_KEY_NEXT, since Add treats that value as a request for a new key rather than as a key.
uint32_t CDataHeader::TakeFreeKey() {
    for (;;) {
        const uint32_t key = GetNextKey();
        if (key == 0 || key == DATA_KEY_NEXT) {
            AppLog::instance()->log(APPLOG_ERROR, "[CDataHeader::GetNextKey]: No free key is left");
            return 0;
        }
        if (!IsKeyHeld(key)) {
            return key;
        }
    }
}

// ---------------------------------------------------------------- records

void CDataHeader::PutBlockRecord(const unsigned char* record, uint32_t recordSize, uint32_t key,
                                 BOOL* replaced) {
    // Worked case: a 100-byte block whose header is 32 bytes, holding key 3 (at 32, 24 bytes) and
    // key 7 (at 56, 44 bytes). Putting key 5 with 24 bytes gives cutFrom 56 and cutLength 0,
    // newSize 124, and the 44 bytes of key 7 move to 80.
    const uint32_t size = m_uFileBlockSize;
    uint32_t cutFrom = 0;
    uint32_t cutLength = 0;
    DataHeader* existing = GetObjectByKey(key);
    // Replacement: the old record's whole span is cut out and the new one is written at its
    // offset, so a key keeps its position.
    if (existing != nullptr) {
        cutFrom = OffsetOf(existing);
        cutLength = existing->dwSize + existing->dwTotalSize;
    } else if (!FindAppendOffset(key, &cutFrom)) {
        // Before the first record with a greater or equal key, else after
        // the last whole record.
        cutFrom = size >= DATA_HEADER_SIZE ? std::min(size, headerAt(m_pyFileBlock).dwSize) : size;
        for (DataHeader* walk = GetFirstBlockRecord(); walk != nullptr; walk = GetNextBlockRecord(walk)) {
            if (walk->dwKey >= key) {
                cutFrom = OffsetOf(walk);
                break;
            }
            cutFrom = OffsetOf(walk) + walk->dwSize + walk->dwTotalSize;
        }
    }
    // size - cutLength cannot go below zero, because the cut span lies inside the block.
    const uint64_t newSize64 = static_cast<uint64_t>(size) - cutLength + recordSize;
    if (newSize64 > kMaxBlockSize) {
        outOfMemory("CDataHeader::Add");
    }
    const uint32_t newSize = static_cast<uint32_t>(newSize64);
    const uint32_t room = GetFileBlockRoom();
    // A record that lies inside the block is copied out first: the block
    // may move, and its bytes shift.
    std::vector<unsigned char> held;
    // Checked against the room rather than the size, since realloc may move or free the whole
    // allocation.
    if (m_pyFileBlock != nullptr && record >= m_pyFileBlock && record < m_pyFileBlock + room) {
        held.assign(record, record + recordSize);
        record = held.data();
    }
    unsigned char* block = m_pyFileBlock;
    if (block == nullptr || newSize > room) {
        // The room doubles: appending n records copies the block about
        // log2(n) times, not n times.
        const uint64_t grown = std::min<uint64_t>(kMaxBlockSize, std::max<uint64_t>(newSize64, 2ull * size));
        block = static_cast<unsigned char*>(std::realloc(m_pyFileBlock, grown > 0 ? grown : 1));
        if (block == nullptr) {
            outOfMemory("CDataHeader::Add");
        }
        m_pyFileBlock = block;
        m_pyRoomBlock = block;
        m_uFileBlockRoom = static_cast<uint32_t>(grown);
    }
    // memmove because source and destination overlap; this shifts the tail that followed the cut
    // span to just after the new record.
    std::memmove(block + cutFrom + recordSize, block + cutFrom + cutLength, size - cutFrom - cutLength);
    std::memcpy(block + cutFrom, record, recordSize);
    m_uFileBlockSize = newSize;
    if (newSize >= DATA_HEADER_SIZE) {
        DataHeader header = headerAt(block);
        // A header whose own dwSize exceeds the block is left as it is, since dwTotalSize would
        // wrap below zero.
        if (header.dwSize <= newSize) {
            header.dwTotalSize = newSize - header.dwSize;
            putHeader(block, header);
        }
    }
    if (replaced != nullptr) {
        *replaced = existing != nullptr ? TRUE : FALSE;
    }
    OnBlockRecordPut(key, cutFrom, cutLength, recordSize, size);
}

// Returns the key the record was stored under, or 0 when nothing was stored. Key 0 is refused, and
// DATA_KEY_NEXT asks for the next free key.
uint32_t CDataHeader::Add(DataHeader* record, uint32_t key, BOOL* replaced) {
    if (replaced != nullptr) {
        *replaced = FALSE;
    }
    if (record == nullptr || key == 0) {
        return 0;
    }
    const uint64_t recordSize = static_cast<uint64_t>(record->dwSize) + record->dwTotalSize;
    // Record sizes must be whole words, so every record in the block starts on a word boundary,
    // which recordAt requires.
    if (record->dwSize < DATA_HEADER_SIZE || !isWordMultiple(record->dwSize) ||
        !isWordMultiple(record->dwTotalSize) || recordSize + m_uFileBlockSize > kMaxBlockSize) {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CDataHeader::Add]: Record of %u + %u bytes refused",
                                         record->dwSize, record->dwTotalSize);
        return 0;
    }
    if (key == DATA_KEY_NEXT) {
        key = TakeFreeKey();
        if (key == 0) {
            return 0;
        }
    } else if (m_pyFileBlock == nullptr && Find(key, nullptr)) {
        // A list never holds one key twice: packing it would give a block
        // that no reader accepts.
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CDataHeader::Add]: Key 0x%08X is already held", key);
        return 0;
    }
    // With a block, the record's bytes are copied into it and an existing record with that key is
    // replaced. Without one, the caller's record itself is linked into the list.
    if (m_pyFileBlock != nullptr) {
        const unsigned char* source = reinterpret_cast<const unsigned char*>(record);
        if (source >= m_pyFileBlock && source < m_pyFileBlock + m_uFileBlockSize) {
            // A record of this very block: its copy gets the key, the
            // record itself stays as it is.
            unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(recordSize)));
            if (copy == nullptr) {
                outOfMemory("CDataHeader::Add");
            }
            std::memcpy(copy, source, static_cast<size_t>(recordSize));
            DataHeader* header = reinterpret_cast<DataHeader*>(copy);
            header->dwKey = key;
            header->dwOffset = 0;
            PutBlockRecord(copy, static_cast<uint32_t>(recordSize), key, replaced);
            std::free(copy);
            return key;
        }
        // The caller's record also receives the key and a zero dwOffset, in both the block and the
        // list case.
        record->dwKey = key;
        record->dwOffset = 0;
        PutBlockRecord(source, static_cast<uint32_t>(recordSize), key, replaced);
        return key;
    }
    record->dwKey = key;
    record->dwOffset = 0;
    // The list keeps the pointer, not a copy: the record must outlive its entry, since the
    // destructor only unlinks it.
    if (m_list.AddTail(record) == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CDataHeader::Add]: Memory was not allocated for list entry");
        return 0;
    }
    return key;
}

DataHeader* CDataHeader::GetAt(int index) {
    // The range is the list's count, whichever form the records are held in.
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    if (!m_list.IsEmpty()) {
        return static_cast<DataHeader*>(m_list.GetAt(m_list.FindIndex(static_cast<unsigned int>(index))));
    }
    DataHeader* record = GetFirstBlockRecord();
    for (int i = 0; i < index && record != nullptr; ++i) {
        record = GetNextBlockRecord(record);
    }
    return record;
}

int CDataHeader::GetCount() {
    return static_cast<int>(m_list.GetCount());
}

// Searches only the block; list entries are found with Find.
DataHeader* CDataHeader::GetObjectByKey(uint32_t key) {
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwKey == key) {
            return record;
        }
    }
    return nullptr;
}

// The list is searched when it has entries, otherwise the block; the result is the zero-based
// position in that order, or -1.
int CDataHeader::GetIndexByKey(uint32_t key) {
    int index = 0;
    if (!m_list.IsEmpty()) {
        POSITION position = m_list.GetHeadPosition();
        while (position != nullptr) {
            const DataHeader* record = static_cast<const DataHeader*>(m_list.GetNext(position));
            if (record != nullptr && record->dwKey == key) {
                return index;
            }
            ++index;
        }
        return -1;
    }
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwKey == key) {
            return index;
        }
        ++index;
    }
    return -1;
}

// Searches only the list. current is saved before GetNext advances position, so *where names the
// matching entry itself; *where is null when none matches.
BOOL CDataHeader::Find(uint32_t key, POSITION* where) {
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const POSITION current = position;
        const DataHeader* record = static_cast<const DataHeader*>(m_list.GetNext(position));
        if (record != nullptr && record->dwKey == key) {
            if (where != nullptr) {
                *where = current;
            }
            return TRUE;
        }
    }
    if (where != nullptr) {
        *where = nullptr;
    }
    return FALSE;
}

BOOL CDataHeader::Remove(uint32_t key) {
    if (m_pyFileBlock != nullptr) {
        DataHeader* record = GetObjectByKey(key);
        if (record == nullptr) {
            return FALSE;
        }
        // Worked case: in a 200-byte block, cutting 40 bytes at offset 80 moves the 80 trailing
        // bytes down to 80 and leaves 160.
        const uint32_t from = OffsetOf(record);
        const uint32_t length = record->dwSize + record->dwTotalSize;
        const uint32_t sizeBefore = m_uFileBlockSize;
        const uint32_t room = GetFileBlockRoom();
        std::memmove(m_pyFileBlock + from, m_pyFileBlock + from + length, m_uFileBlockSize - from - length);
        m_uFileBlockSize -= length;
        // E.g. room 1024 and size 200: 200 < 256, so the block is reallocated to 200 bytes.
        if (m_uFileBlockSize < room / 4) {
            // Most of the room is spare: the block shrinks to its size. A
            // failed shrink keeps the larger allocation, which stays valid.
            unsigned char* smaller = static_cast<unsigned char*>(
                std::realloc(m_pyFileBlock, m_uFileBlockSize > 0 ? m_uFileBlockSize : 1));
            if (smaller != nullptr) {
                m_pyFileBlock = smaller;
                m_pyRoomBlock = smaller;
                m_uFileBlockRoom = m_uFileBlockSize;
            }
        } else {
            m_pyRoomBlock = m_pyFileBlock;
            m_uFileBlockRoom = room;
        }
        if (m_uFileBlockSize >= DATA_HEADER_SIZE) {
            DataHeader header = headerAt(m_pyFileBlock);
            // Clamped at zero, so a header total smaller than the cut record cannot wrap.
            header.dwTotalSize = header.dwTotalSize >= length ? header.dwTotalSize - length : 0;
            putHeader(m_pyFileBlock, header);
        }
        OnBlockRecordCut(key, from, length, sizeBefore);
        return TRUE;
    }
    POSITION position = nullptr;
    if (!Find(key, &position)) {
        return FALSE;
    }
    return Remove(position);
}

// OnRemove runs while the entry is still linked, before RemoveAt.
BOOL CDataHeader::Remove(POSITION position) {
    if (position == nullptr) {
        return FALSE;
    }
    OnRemove(position);
    m_list.RemoveAt(position);
    return TRUE;
}

// Always removes the head, because each Remove unlinks the entry that the position named.
void CDataHeader::RemoveAll() {
    while (!m_list.IsEmpty()) {
        Remove(m_list.GetHeadPosition());
    }
}

// ---------------------------------------------------------------- layouts

BOOL CDataHeader::IsStructureUpdateAvailable(uint32_t headerSize) {
    // A different header size in the block's first DataHeader means its layout is not the one the
    // caller expects.
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_HEADER_SIZE) {
        return FALSE;
    }
    return headerAt(m_pyFileBlock).dwSize != headerSize ? TRUE : FALSE;
}

BOOL CDataHeader::IsStructureUpdateAvailable(uint32_t headerSize, uint32_t recordSize) {
    if (IsStructureUpdateAvailable(headerSize)) {
        return TRUE;
    }
    // Every record: one cut short may follow records of the right size.
    for (const DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwSize != recordSize) {
            return TRUE;
        }
    }
    return FALSE;
}

// Keeps only the leading header bytes, at most the new size, the block size and the old header's
// dwSize, zero-fills the rest and drops every record (dwTotalSize becomes 0). A missing block
// counts as success.
BOOL CDataHeader::ResizeFileBlock(uint32_t size) {
    if (m_pyFileBlock == nullptr) {
        return TRUE;
    }
    if (size < DATA_HEADER_SIZE) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CDataHeader::Resize]: Size %u is below a header", size);
        return FALSE;
    }
    unsigned char* block = static_cast<unsigned char*>(std::calloc(size, 1));
    if (block == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR,
                                "[CDataHeader::Resize]: Memory was not allocated for resizing data block");
        return FALSE;
    }
    uint32_t keep = std::min(size, m_uFileBlockSize);
    if (m_uFileBlockSize >= DATA_HEADER_SIZE) {
        keep = std::min(keep, headerAt(m_pyFileBlock).dwSize);
    }
    std::memcpy(block, m_pyFileBlock, keep);
    DataHeader header = headerAt(block);
    header.dwSize = size;
    header.dwTotalSize = 0;
    putHeader(block, header);
    AdoptFileBlock(block, size);
    return TRUE;
}

// Rebuilds the block as one header and count fixed slots, e.g. header 32 and record 24 with count
// 3 gives 104 bytes. Each slot starts from defaults (which must cover recordSize bytes) or zeros;
// then the leading part of the matching old record, up to its dwSize, is laid over it. Old records
// beyond count are dropped.
BOOL CDataHeader::ResizeFileBlock(uint32_t headerSize, uint32_t recordSize, uint32_t count, const void* defaults) {
    if (m_pyFileBlock == nullptr) {
        return TRUE;
    }
    const uint64_t recordBytes = static_cast<uint64_t>(recordSize) * count;
    if (headerSize < DATA_HEADER_SIZE || recordSize < DATA_HEADER_SIZE || headerSize + recordBytes > kMaxBlockSize) {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CDataHeader::Resize]: Layout of %u + %u x %u bytes refused", headerSize,
                                         recordSize, count);
        return FALSE;
    }
    const uint32_t size = headerSize + static_cast<uint32_t>(recordBytes);
    unsigned char* block = static_cast<unsigned char*>(std::calloc(size, 1));
    if (block == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR,
                                "[CDataHeader::Resize]: Memory was not allocated for resizing data block");
        return FALSE;
    }
    uint32_t keep = std::min(headerSize, m_uFileBlockSize);
    if (m_uFileBlockSize >= DATA_HEADER_SIZE) {
        keep = std::min(keep, headerAt(m_pyFileBlock).dwSize);
    }
    std::memcpy(block, m_pyFileBlock, keep);
    DataHeader header = headerAt(block);
    header.dwSize = headerSize;
    header.dwOffset = headerSize;
    header.dwTotalSize = static_cast<uint32_t>(recordBytes);
    putHeader(block, header);

    // The old records are still read from the current block, which AdoptFileBlock replaces only
    // after every slot has been filled.
    const DataHeader* old = GetFirstBlockRecord();
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char* slot = block + headerSize + static_cast<size_t>(i) * recordSize;
        if (defaults != nullptr) {
            std::memcpy(slot, defaults, recordSize);
        }
        if (old != nullptr) {
            std::memcpy(slot, old, std::min(recordSize, old->dwSize));
            old = GetNextBlockRecord(old);
        }
        DataHeader record = headerAt(slot);
        record.dwSize = recordSize;
        record.dwTotalSize = 0;
        putHeader(slot, record);
    }
    AdoptFileBlock(block, size);
    return TRUE;
}

// ---------------------------------------------------------------- files

void CDataHeader::Serialize(CDataArchive& archive, DataHeader* header) {
    // Four words in a fixed order: dwSize, dwKey, dwOffset and dwTotalSize, each little-endian by
    // way of the archive.
    if (header == nullptr) {
        return;
    }
    if (archive.IsLoading()) {
        archive >> header->dwSize >> header->dwKey >> header->dwOffset >> header->dwTotalSize;
    } else {
        archive << header->dwSize << header->dwKey << header->dwOffset << header->dwTotalSize;
    }
}

// Moves only the block's leading header, never the records after it; a loading archive overwrites
// those four fields in place without changing the block's size.
void CDataHeader::Serialize(CDataArchive& archive) {
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_HEADER_SIZE) {
        return;
    }
    Serialize(archive, reinterpret_cast<DataHeader*>(m_pyFileBlock));
}
