/*
 * Stores strings under 32-bit keys in one of two forms. Before any file block exists they sit in a
 * list of separately allocated entries; afterwards they are packed records inside the file block,
 * each a DataHeader followed by the bytes zero padded to a multiple of four. Every string record
 * uses dwOffset for the stored length, terminating NUL included, and dwTotalSize for the padded
 * length. AddBytes chooses the form, lookups search the block and then the list, and
 * CreateFileBlock moves list strings into the block. Keys handed out or reused since the last
 * TakeStrings are noted in m_recent.
 */
#include "foundation/StringTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/BlockBytes.h"

namespace {

using namespace blockbytes;

// Block sizes are 32-bit, so nothing that would make the block larger than this is accepted.
const uint64_t kMaxBlockSize = 0xFFFFFFFFull;

uint32_t paddedLength(uint32_t length) {
    // Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
    return (length + 3u) & ~3u;
}

[[noreturn]] void outOfMemory(const char* where) {
    AppLog::instance()->logFormatted(APPLOG_CRITICAL, "[%s]: Memory was not allocated for string", where);
    // Allocation failures end the process, so the callers need no cleanup path after them.
    std::abort();
}

}  // namespace

CStringTable::CStringTable() = default;

CStringTable::~CStringTable() {
    RemoveAll();
}

int CStringTable::GetCount() {
    return static_cast<int>(m_list.GetCount());
}

uint32_t CStringTable::GetStringCount() {
    const DataTableHeader* header = GetTableHeader();
    // Packed strings are counted by the block header's dwCount and list strings by the list.
    return (header != nullptr ? header->dwCount : 0) + m_list.GetCount();
}

void CStringTable::OnRemove(POSITION position) {
    StringTableEntry* entry = static_cast<StringTableEntry*>(m_list.GetAt(position));
    if (entry != nullptr) {
        // free matches the calloc that AddBytes used for the bytes.
        std::free(entry->pyData);
        delete entry;
    }
}

BOOL CStringTable::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    if (!ValidateRecordBlock(block, size, DATA_HEADER_SIZE, reason)) {
        return FALSE;
    }
    const DataHeader header = headerAt(block);
    // The block's first header must have the size of a table header.
    if (header.dwSize != DATA_TABLE_HEADER_SIZE) {
        if (reason != nullptr) {
            *reason = "string table header size " + std::to_string(header.dwSize);
        }
        return FALSE;
    }
    // The block passed the record check, so the walk stays inside it.
    const uint32_t end = header.dwSize + header.dwTotalSize;
    for (uint32_t position = header.dwSize; position < end;) {
        const DataHeader record = headerAt(block + position);
        // Each string record must have the plain header size, which Serialize's loading relies on.
        // Its stored length must also be no longer than its padded length, since Lookup and
        // CopyStrings read that many bytes as the string.
        if (record.dwSize != DATA_HEADER_SIZE || record.dwOffset > record.dwTotalSize) {
            if (reason != nullptr) {
                *reason = "string record at offset " + std::to_string(position) + " has size " +
                          std::to_string(record.dwSize) + " and length " + std::to_string(record.dwOffset) + " of " +
                          std::to_string(record.dwTotalSize) + " bytes";
            }
            return FALSE;
        }
        position += record.dwSize + record.dwTotalSize;
    }
    return TRUE;
}

// ---------------------------------------------------------------- lookups

BOOL CStringTable::FindBytes(const unsigned char* bytes, uint32_t length, uint32_t* key) {
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        // The stored length must match exactly, so "ab" with its NUL (3 bytes) never matches
        // "abc"; padding bytes are not compared. The first match wins, with the block searched
        // before the list.
        if (record->dwOffset == length && length <= record->dwTotalSize &&
            std::memcmp(reinterpret_cast<unsigned char*>(record) + record->dwSize, bytes, length) == 0) {
            *key = record->dwKey;
            return TRUE;
        }
    }
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const StringTableEntry* entry = static_cast<const StringTableEntry*>(m_list.GetNext(position));
        if (entry != nullptr && entry->header.dwOffset == length &&
            std::memcmp(entry->pyData, bytes, length) == 0) {
            *key = entry->header.dwKey;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CStringTable::Lookup(uint32_t key, unsigned char** bytes, uint32_t* length, uint32_t* padded) {
    DataHeader* record = GetObjectByKey(key);
    // For a packed record, the stored length is clamped to the padded length so a caller never
    // reads past the record.
    if (record != nullptr) {
        *bytes = reinterpret_cast<unsigned char*>(record) + record->dwSize;
        *padded = record->dwTotalSize;
        *length = record->dwOffset <= record->dwTotalSize ? record->dwOffset : record->dwTotalSize;
        return TRUE;
    }
    POSITION position = nullptr;
    // Strings not yet packed are found in the list through the base class's Find.
    if (Find(key, &position)) {
        StringTableEntry* entry = static_cast<StringTableEntry*>(m_list.GetAt(position));
        *bytes = entry->pyData;
        *padded = entry->header.dwTotalSize;
        *length = entry->header.dwOffset;
        return TRUE;
    }
    return FALSE;
}

uint32_t CStringTable::GetKeyByString(const std::string& text) {
    uint32_t key = 0;
    // The guard keeps size + 1, the length with the NUL, inside 32 bits.
    if (text.size() >= 0xFFFFFFFFu) {
        return 0;
    }
    // c_str() has the terminating NUL that stored texts carry.
    if (FindBytes(reinterpret_cast<const unsigned char*>(text.c_str()), static_cast<uint32_t>(text.size() + 1),
                  &key)) {
        return key;
    }
    // 0 doubles as "not found"; AddBytes never stores key 0.
    return 0;
}

BOOL CStringTable::GetStringByKey(uint32_t key, unsigned char* buffer, uint32_t* length) {
    unsigned char* bytes = nullptr;
    uint32_t stored = 0;
    uint32_t padded = 0;
    if (length == nullptr || !Lookup(key, &bytes, &stored, &padded)) {
        return FALSE;
    }
    BOOL copied = FALSE;
    // The whole padded run is copied, so the buffer must hold padded bytes. Whether or not
    // anything is copied, *length becomes padded minus one, so a call with a null buffer tells the
    // caller to pass *length + 1 bytes: "abcd" (5 stored, 8 padded) reports 7.
    if (buffer != nullptr && *length >= padded) {
        std::memcpy(buffer, bytes, padded);
        copied = TRUE;
    }
    *length = padded > 0 ? padded - 1 : 0;
    return copied;
}

BOOL CStringTable::GetStringByKey(uint32_t key, std::string& text) {
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (!GetStringPtrByKey(key, &bytes, &length)) {
        text.clear();
        return FALSE;
    }
    // length already excludes the terminating NUL, so the std::string holds just the text.
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return TRUE;
}

BOOL CStringTable::GetBytePtrByKey(uint32_t key, unsigned char** bytes, uint32_t* length) {
    unsigned char* found = nullptr;
    uint32_t stored = 0;
    uint32_t padded = 0;
    if (!Lookup(key, &found, &stored, &padded)) {
        return FALSE;
    }
    if (bytes != nullptr) {
        *bytes = found;
    }
    if (length != nullptr) {
        *length = stored;
    }
    return TRUE;
}

BOOL CStringTable::GetStringPtrByKey(uint32_t key, unsigned char** bytes, uint32_t* length) {
    uint32_t stored = 0;
    if (!GetBytePtrByKey(key, bytes, &stored)) {
        return FALSE;
    }
    // Drops the NUL: "abc" stored in 4 bytes reports 3.
    if (length != nullptr) {
        *length = stored > 0 ? stored - 1 : 0;
    }
    return TRUE;
}

// ---------------------------------------------------------------- adding

void CStringTable::PutPacked(const unsigned char* bytes, uint32_t length, uint32_t key) {
    const uint32_t padded = paddedLength(length);
    // calloc zeroes the padding between length and padded.
    unsigned char* record = static_cast<unsigned char*>(std::calloc(DATA_HEADER_SIZE + padded, 1));
    if (record == nullptr) {
        outOfMemory("CStringTable::AddBytes");
    }
    const DataHeader header = {DATA_HEADER_SIZE, key, length, padded};
    std::memcpy(record, &header, sizeof(header));
    std::memcpy(record + DATA_HEADER_SIZE, bytes, length);
    BOOL replaced = FALSE;
    PutBlockRecord(record, DATA_HEADER_SIZE + padded, key, &replaced);
    std::free(record);
    DataTableHeader* table = GetTableHeader();
    // dwCount grows only when the key was new, so it keeps counting distinct records.
    if (table != nullptr && !replaced) {
        ++table->dwCount;
    }
}

uint32_t CStringTable::AddBytes(const unsigned char* bytes, uint32_t length, uint32_t key) {
    if (bytes == nullptr || length == 0 || key == 0) {
        return 0;
    }
    // The size test is done in 64 bits. The length test catches lengths near 4 GiB whose padding
    // wraps to a small value in paddedLength: 0xFFFFFFFE pads to 0.
    if (static_cast<uint64_t>(DATA_HEADER_SIZE) + paddedLength(length) + m_uFileBlockSize > kMaxBlockSize ||
        length > 0xFFFFFFF0u) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CStringTable::AddBytes]: String of %u bytes refused",
                                         length);
        return 0;
    }
    const bool explicitKey = key != DATA_KEY_NEXT;
    // With DATA_KEY_NEXT, bytes that are already stored reuse their key, so equal texts share one
    // key. Only new bytes take a fresh key from TakeFreeKey.
    if (!explicitKey) {
        uint32_t existing = 0;
        if (FindBytes(bytes, length, &existing)) {
            return Recent(existing);
        }
        key = TakeFreeKey();
        if (key == 0) {
            return 0;
        }
    } else if (Find(key, nullptr)) {
        // An explicit key that Find reports is refused, not replaced.
        return 0;
    }

    if (m_pyFileBlock != nullptr) {
        // Once a block exists, new strings go straight into it, and the index is rebuilt so
        // GetObjectByKey finds them.
        PutPacked(bytes, length, key);
        RebuildIndex();
        return Recent(key);
    }

    const uint32_t padded = paddedLength(length);
    StringTableEntry* entry = new (std::nothrow) StringTableEntry;
    unsigned char* copy = static_cast<unsigned char*>(std::calloc(padded, 1));
    if (entry == nullptr || copy == nullptr) {
        outOfMemory("CStringTable::AddBytes");
    }
    std::memcpy(copy, bytes, length);
    entry->header = {DATA_TABLE_HEADER_SIZE, key, length, padded};
    entry->pyData = copy;
    POSITION before = nullptr;
    // Explicit keys keep the list in key order: with keys 3 and 7 listed, key 5 goes before 7.
    if (explicitKey) {
        // An explicit key goes before the first string with a greater or
        // equal key; a next key is appended.
        POSITION position = m_list.GetHeadPosition();
        while (position != nullptr) {
            const POSITION current = position;
            const StringTableEntry* other = static_cast<const StringTableEntry*>(m_list.GetNext(position));
            if (other != nullptr && other->header.dwKey >= key) {
                before = current;
                break;
            }
        }
    }
    const POSITION added = before != nullptr ? m_list.InsertBefore(before, entry) : m_list.AddTail(entry);
    if (added == nullptr) {
        outOfMemory("CStringTable::AddBytes");
    }
    return Recent(key);
}

KeptString CStringTable::Keep(uint32_t key) {
    // The key is kept even when its text cannot be read. bytes then stays empty, and PutBack
    // returns the key untouched.
    KeptString kept;
    kept.key = key;
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (key != 0 && GetBytePtrByKey(key, &bytes, &length) && bytes != nullptr) {
        // The copy includes the terminating NUL, as stored.
        kept.bytes.assign(bytes, bytes + length);
    }
    return kept;
}

uint32_t CStringTable::PutBack(const KeptString& kept) {
    if (kept.bytes.empty()) {
        return kept.key;
    }
    const uint32_t length = static_cast<uint32_t>(kept.bytes.size());
    unsigned char* held = nullptr;
    uint32_t heldLength = 0;
    if (kept.key == 0 || kept.key == DATA_KEY_NEXT) {
        return AddBytes(kept.bytes.data(), length, DATA_KEY_NEXT);
    }
    // A key that now holds nothing is filled again under the same key.
    if (!GetBytePtrByKey(kept.key, &held, &heldLength)) {
        return AddBytes(kept.bytes.data(), length, kept.key);
    }
    // If the key still holds the same bytes, it is reused and only marked recent. If it now holds
    // another text, the kept text is added with DATA_KEY_NEXT: key 12 kept as "red" but now
    // holding "blue" gives "red" a fresh key, or the key another "red" already has.
    if (heldLength == length && std::memcmp(held, kept.bytes.data(), length) == 0) {
        return Recent(kept.key);
    }
    return AddBytes(kept.bytes.data(), length, DATA_KEY_NEXT);
}

void CStringTable::ForgetReplaced(const uint32_t* held, const uint32_t* restored, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // A key held before stops being recent only when no restored key equals it.
        if (std::find(restored, restored + count, held[i]) == restored + count) {
            m_recent.erase(held[i]);
        }
    }
}

uint32_t CStringTable::Recent(uint32_t key) {
    m_recent.insert(key);
    return key;
}

uint32_t CStringTable::AddString(const char* text, uint32_t key) {
    if (text == nullptr) {
        return 0;
    }
    // The length counts the NUL, and texts are stored with it.
    const size_t length = std::strlen(text) + 1;
    if (length > 0xFFFFFFF0u) {
        return 0;
    }
    return AddBytes(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(length), key);
}

uint32_t CStringTable::AddString(const char* text, uint32_t length, uint32_t key) {
    if (text == nullptr || length > 0xFFFFFFF0u) {
        return 0;
    }
    // The text need not end in a NUL, so it is copied and one is appended. The 0xFFFFFFF0 cap
    // keeps length + 1 inside 32 bits.
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (bytes == nullptr) {
        outOfMemory("CStringTable::AddString");
    }
    std::memcpy(bytes, text, length);
    bytes[length] = '\0';
    const uint32_t result = AddBytes(bytes, length + 1, key);
    std::free(bytes);
    return result;
}

uint32_t CStringTable::Add(DataHeader* record, uint32_t key, BOOL* replaced) {
    (void)record;
    if (replaced != nullptr) {
        *replaced = FALSE;
    }
    // Whole records are never taken; strings enter only as bytes, through AddBytes and AddString.
    AppLog::instance()->logFormatted(APPLOG_ERROR, "[CStringTable::Add]: Record 0x%08X refused; strings are added as bytes",
                                     key);
    return 0;
}

BOOL CStringTable::Remove(uint32_t key) {
    // The key stops being recent first, whichever form holds it.
    m_recent.erase(key);
    if (m_pyFileBlock == nullptr) {
        return CDataHeader::Remove(key);
    }
    if (!CDataHeader::Remove(key)) {
        return FALSE;
    }
    // With a block, the removed record leaves dwCount one lower, and the index is rebuilt.
    DataTableHeader* table = GetTableHeader();
    if (table != nullptr && table->dwCount > 0) {
        --table->dwCount;
    }
    RebuildIndex();
    return TRUE;
}

// ---------------------------------------------------------------- copies

void CStringTable::CopyStrings(const std::vector<uint32_t>& keys, CStringTable& into) {
    std::vector<uint32_t> wanted(keys);
    // Sorting lets each record be tested by binary search; duplicate keys do no harm.
    std::sort(wanted.begin(), wanted.end());
    auto isWanted = [&wanted](uint32_t key) { return std::binary_search(wanted.begin(), wanted.end(), key); };

    into.RemoveAll();
    const DataTableHeader* header = GetTableHeader();
    // The copy takes this table's block key, or STRING_TABLE_KEY when there is no block yet.
    if (!into.CreateEmptyFileBlock(header != nullptr ? header->header.dwKey : STRING_TABLE_KEY)) {
        outOfMemory("CStringTable::CopyStrings");
    }
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (isWanted(record->dwKey)) {
            const uint32_t length = record->dwOffset <= record->dwTotalSize ? record->dwOffset : record->dwTotalSize;
            into.PutPacked(reinterpret_cast<const unsigned char*>(record) + record->dwSize, length, record->dwKey);
        }
    }
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const StringTableEntry* entry = static_cast<const StringTableEntry*>(m_list.GetNext(position));
        if (entry != nullptr && isWanted(entry->header.dwKey)) {
            into.PutPacked(entry->pyData, entry->header.dwOffset, entry->header.dwKey);
        }
    }
    into.SetKeyBase(m_dwLastKey);
    into.RebuildIndex();
}

void CStringTable::TakeStrings(CStringTable& other) {
    RemoveAll();
    // Drops the list strings and swaps blocks, so this table now holds exactly what the copy held.
    // The recent set is emptied, and both indexes are rebuilt because each table now holds the
    // other's block.
    SwapFileBlock(other);
    m_recent.clear();
    RebuildIndex();
    other.RebuildIndex();
}

// ---------------------------------------------------------------- blocks

BOOL CStringTable::CreateFileBlock(uint32_t blockKey) {
    if (m_pyFileBlock != nullptr) {
        // The packed strings stay; list strings join them under their keys.
        while (!m_list.IsEmpty()) {
            const POSITION head = m_list.GetHeadPosition();
            const StringTableEntry* entry = static_cast<const StringTableEntry*>(m_list.GetAt(head));
            if (entry != nullptr) {
                PutPacked(entry->pyData, entry->header.dwOffset, entry->header.dwKey);
            }
            Remove(head);
        }
        // The block key lives in the first header's dwKey, which is rewritten here to the key
        // asked for.
        if (m_uFileBlockSize >= DATA_HEADER_SIZE) {
            reinterpret_cast<DataHeader*>(m_pyFileBlock)->dwKey = blockKey;
        }
        RebuildIndex();
        return TRUE;
    }
    if (m_list.IsEmpty()) {
        return FALSE;
    }
    // The size is summed in 64 bits: the table header plus, for each string, a record header and
    // its padded bytes. Two strings padded to 4 and 8 need DATA_TABLE_HEADER_SIZE + 2 times
    // DATA_HEADER_SIZE + 12 bytes.
    uint64_t size = DATA_TABLE_HEADER_SIZE;
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const StringTableEntry* entry = static_cast<const StringTableEntry*>(m_list.GetNext(position));
        size += DATA_HEADER_SIZE + static_cast<uint64_t>(entry->header.dwTotalSize);
    }
    if (size > kMaxBlockSize) {
        AppLog::instance()->log(APPLOG_ERROR, "[CStringTable::CreateFileBlock]: The strings exceed 4 GiB");
        return FALSE;
    }
    unsigned char* block = AllocateFileBlock(static_cast<uint32_t>(size));
    if (block == nullptr) {
        outOfMemory("CStringTable::CreateFileBlock");
    }
    // The table header's dwOffset is its own size, its dwTotalSize is the bytes after it (as
    // ValidateFileBlock's walk reads them), and dwCount is the number of strings.
    const StringTable header = {
        {DATA_TABLE_HEADER_SIZE, blockKey, DATA_TABLE_HEADER_SIZE, static_cast<uint32_t>(size) - DATA_TABLE_HEADER_SIZE},
        m_list.GetCount()};
    std::memcpy(block, &header, sizeof(header));
    unsigned char* at = block + DATA_TABLE_HEADER_SIZE;
    position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const StringTableEntry* entry = static_cast<const StringTableEntry*>(m_list.GetNext(position));
        const DataHeader record = {DATA_HEADER_SIZE, entry->header.dwKey, entry->header.dwOffset,
                                   entry->header.dwTotalSize};
        std::memcpy(at, &record, sizeof(record));
        // The list copy is zero padded already.
        std::memcpy(at + DATA_HEADER_SIZE, entry->pyData, entry->header.dwTotalSize);
        at += DATA_HEADER_SIZE + entry->header.dwTotalSize;
    }
    RemoveAll();
    RebuildIndex();
    return TRUE;
}

// Every path returns TRUE; the only other outcome is an abort on allocation failure.
BOOL CStringTable::ReadFileBlock(const char* path, uint32_t blockKey) {
    // A block already present is kept when the read fails.
    if (CIndexedDataHeader::ReadFileBlock(path, blockKey) || m_pyFileBlock != nullptr) {
        return TRUE;
    }
    // No block anywhere: start an empty one (with any list strings in it).
    if (!m_list.IsEmpty()) {
        CreateFileBlock(blockKey);
    } else if (!CreateEmptyFileBlock(blockKey)) {
        outOfMemory("CStringTable::ReadFileBlock");
    }
    SetKeyBase(GetGreatestKey(blockKey));
    RebuildIndex();
    return TRUE;
}

void CStringTable::Serialize(CDataArchive& archive) {
    DataTableHeader* table = GetTableHeader();
    if (table == nullptr) {
        return;
    }
    const uint32_t size = m_uFileBlockSize;
    // Loading fills the existing block of m_uFileBlockSize bytes in place.
    if (archive.IsLoading()) {
        CDataHeader::Serialize(archive, &table->header);
        archive >> table->dwCount;
        // Stops at the first string that would not fit; the caller's check
        // of the loaded block then refuses it.
        uint32_t position = DATA_TABLE_HEADER_SIZE;
        for (uint32_t i = 0; i < table->dwCount && archive.IsValid(); ++i) {
            // Room is checked twice: before each header is read, and again before that header's
            // padded bytes are read. Either shortfall stops the loading.
            if (size - position < DATA_HEADER_SIZE) {
                break;
            }
            DataHeader* record = reinterpret_cast<DataHeader*>(m_pyFileBlock + position);
            CDataHeader::Serialize(archive, record);
            if (record->dwTotalSize > size - position - DATA_HEADER_SIZE) {
                break;
            }
            // Only dwTotalSize bytes are read after the header, which matches records whose dwSize
            // is DATA_HEADER_SIZE, as ValidateFileBlock demands.
            archive.ReadBytes(m_pyFileBlock + position + DATA_HEADER_SIZE, record->dwTotalSize);
            position += DATA_HEADER_SIZE + record->dwTotalSize;
        }
        RebuildIndex();
        return;
    }
    CDataHeader::Serialize(archive, &table->header);
    archive << table->dwCount;
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        CDataHeader::Serialize(archive, record);
        const unsigned char* rest = reinterpret_cast<unsigned char*>(record) + DATA_HEADER_SIZE;
        // Writes any header bytes beyond DATA_HEADER_SIZE together with the padded string, so the
        // output matches the record as it sits in the block.
        archive.WriteBytes(rest, record->dwSize - DATA_HEADER_SIZE + record->dwTotalSize);
    }
}
