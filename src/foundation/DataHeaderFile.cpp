/*
 * Checks blocks that hold records or a single structure, and reads one table's block from a data
 * file. ReadFileBlock opens the file, lets CBinaryFile locate the block and passes a found block
 * to LoadFileBlock. LoadFileBlock reads the raw bytes into a scratch buffer, converts them to host
 * order and validates them before the table's Serialize reads them. It then loads them into a
 * fresh zero-filled block and validates the result again. A failure at any step leaves the
 * previous packed block in place, and the last key is recomputed whatever the outcome.
 */
#include "foundation/DataHeader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "foundation/AppLog.h"
#include "foundation/BinaryFile.h"
#include "foundation/DataArchive.h"
#include "foundation/BlockBytes.h"

// Checking blocks and reading them from data files.

namespace {

using namespace blockbytes;

}  // namespace

// ---------------------------------------------------------------- validation

BOOL CDataHeader::ValidateRecordBlock(const unsigned char* block, uint32_t size, uint32_t minRecordSize,
                                      std::string* reason) {
    if (block == nullptr) {
        setReason(reason, "no block");
        return FALSE;
    }
    // Fewer than 20 bytes cannot hold the block header, so this check comes before the header and
    // dwCount are read.
    if (size < DATA_TABLE_HEADER_SIZE) {
        setReason(reason, "block of %u bytes is shorter than its 20-byte header", size);
        return FALSE;
    }
    if (!isWordMultiple(size)) {
        setReason(reason, "block size %u is not a multiple of 4", size);
        return FALSE;
    }
    const DataHeader header = headerAt(block);
    const uint32_t count = wordAt(block + DATA_HEADER_SIZE);
    if (header.dwSize < DATA_TABLE_HEADER_SIZE) {
        setReason(reason, "header size %u is below 20", header.dwSize);
        return FALSE;
    }
    if (!isWordMultiple(header.dwSize) || !isWordMultiple(header.dwTotalSize)) {
        setReason(reason, "header sizes %u and %u are not multiples of 4", header.dwSize, header.dwTotalSize);
        return FALSE;
    }
    if (header.dwOffset != header.dwSize) {
        setReason(reason, "first record offset %u differs from the header size %u", header.dwOffset,
                  header.dwSize);
        return FALSE;
    }
    // The sum is taken in 64 bits so it cannot wrap: in 32 bits, 20 + 0xFFFFFFF0 would wrap to 4
    // and pass.
    if (static_cast<uint64_t>(header.dwSize) + header.dwTotalSize > size) {
        setReason(reason, "header and records (%u + %u bytes) exceed the block of %u bytes", header.dwSize,
                  header.dwTotalSize, size);
        return FALSE;
    }
    const uint32_t minimum = std::max(minRecordSize, DATA_HEADER_SIZE);
    // Each record takes at least minimum bytes, so this bounds both the count and the key array.
    // For example, dwTotalSize 100 with minimum 16 allows at most 6 records, so a count of 7 fails
    // here before anything is allocated.
    const uint32_t maxRecords = header.dwTotalSize / minimum;
    if (count > maxRecords) {
        setReason(reason, "record count %u cannot fit in %u bytes", count, header.dwTotalSize);
        return FALSE;
    }
    // The array has at least one element so it is never zero-sized; the walk below stores at most
    // maxRecords keys.
    std::unique_ptr<uint32_t[]> keys(new (std::nothrow) uint32_t[maxRecords > 0 ? maxRecords : 1]);
    if (!keys) {
        setReason(reason, "no memory to check %u records", count);
        return FALSE;
    }
    // This cannot overflow, since the sum was checked against size above.
    const uint32_t end = header.dwSize + header.dwTotalSize;
    uint32_t position = header.dwSize;
    uint32_t records = 0;
    while (position < end) {
        // Because position < end here, the subtraction cannot underflow.
        if (end - position < DATA_HEADER_SIZE) {
            setReason(reason, "record header at offset %u is cut off", position);
            return FALSE;
        }
        const DataHeader record = headerAt(block + position);
        if (record.dwSize < minimum) {
            setReason(reason, "record at offset %u has size %u (at least %u)", position, record.dwSize, minimum);
            return FALSE;
        }
        if (!isWordMultiple(record.dwSize) || !isWordMultiple(record.dwTotalSize)) {
            setReason(reason, "record at offset %u has sizes %u and %u, not multiples of 4", position,
                      record.dwSize, record.dwTotalSize);
            return FALSE;
        }
        // A record is accepted only if it fits in the remaining bytes. Position therefore never
        // passes end, and since every record has at least 16 bytes, the loop ends exactly at end,
        // which is how the records are shown to fill their bytes.
        if (static_cast<uint64_t>(record.dwSize) + record.dwTotalSize > end - position) {
            setReason(reason, "record at offset %u (%u + %u bytes) exceeds the records' %u bytes", position,
                      record.dwSize, record.dwTotalSize, header.dwTotalSize);
            return FALSE;
        }
        keys[records++] = record.dwKey;
        position += record.dwSize + record.dwTotalSize;
    }
    if (records != count) {
        setReason(reason, "record count %u differs from the %u records held", count, records);
        return FALSE;
    }
    // Sorting lets the duplicate check compare neighbours only.
    std::sort(keys.get(), keys.get() + records);
    for (uint32_t i = 1; i < records; ++i) {
        if (keys[i] == keys[i - 1]) {
            setReason(reason, "key 0x%08X is held twice", keys[i]);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CDataHeader::ValidateStructureBlock(const unsigned char* block, uint32_t size, uint32_t minSize,
                                         std::string* reason) {
    const uint32_t minimum = std::max(minSize, DATA_HEADER_SIZE);
    if (block == nullptr) {
        setReason(reason, "no block");
        return FALSE;
    }
    if (size < minimum) {
        setReason(reason, "block of %u bytes is shorter than %u", size, minimum);
        return FALSE;
    }
    if (!isWordMultiple(size)) {
        setReason(reason, "block size %u is not a multiple of 4", size);
        return FALSE;
    }
    const DataHeader header = headerAt(block);
    // The block may be larger than the structure; the structure itself must lie within the block.
    if (header.dwSize < DATA_HEADER_SIZE || header.dwSize > size) {
        setReason(reason, "structure size %u does not fit the block of %u bytes", header.dwSize, size);
        return FALSE;
    }
    if (!isWordMultiple(header.dwSize)) {
        setReason(reason, "structure size %u is not a multiple of 4", header.dwSize);
        return FALSE;
    }
    if (header.dwTotalSize != 0) {
        setReason(reason, "structure announces %u further bytes", header.dwTotalSize);
        return FALSE;
    }
    return TRUE;
}

// The base requires only that every record is at least a header long.
BOOL CDataHeader::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    return ValidateRecordBlock(block, size, DATA_HEADER_SIZE, reason);
}

BOOL CDataHeader::IsFileBlockValid(std::string* reason) const {
    return ValidateFileBlock(m_pyFileBlock, m_uFileBlockSize, reason);
}

// ---------------------------------------------------------------- files

BOOL CDataHeader::ReadFileBlock(const char* path, uint32_t key) {
    BOOL result = FALSE;
    std::fstream file;
    // With a null path the file stays closed and the result is 0, but the last key is still
    // recomputed below.
    if (path != nullptr) {
        file.open(path, std::ios_base::in | std::ios_base::binary);
    }
    if (file.is_open()) {
        CDataArchive archive(file, CDataArchive::load, CDataArchive::DEFAULT_BUFFER_SIZE);
        BinaryBlockLocation where;
        const BINARY_FILE_LOCATE located = CBinaryFile::LocateBlock(archive, file, path, key, &where);
        // The version is taken from any file that CBinaryFile recognises, even when the block is
        // absent.
        if (located == BINARY_FILE_BLOCK_FOUND || located == BINARY_FILE_BLOCK_MISSING) {
            m_dwVersion = where.dwVersion;
        }
        if (located == BINARY_FILE_BLOCK_MISSING) {
            AppLog::instance()->logFormatted(APPLOG_DEBUG, "[DataHeader::ReadFileBlock]: Key was not located (%u) hex (0x%04x)",
                                             key, key);
        } else if (located == BINARY_FILE_BLOCK_FOUND) {
            result = LoadFileBlock(archive, path, key, where);
        }
    }
    // New keys continue above every key the table still holds.
    m_dwLastKey = GetGreatestKey(key);
    return result;
}

BOOL CDataHeader::LoadFileBlock(CDataArchive& archive, const char* path, uint32_t key,
                                const BinaryBlockLocation& where) {
    // First the raw bytes: the table's Serialize walks counts and sizes
    // from the file, so they are checked before it runs.
    std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[where.dwSize]);
    if (!raw) {
        AppLog::instance()->log(APPLOG_ERROR, "[DataHeader::ReadFileBlock]: Memory was not allocated for data block");
        return FALSE;
    }
    if (!archive.SeekInput(where.offset)) {
        AppLog::instance()->log(APPLOG_ERROR, "[DataHeader::ReadFileBlock]: offset seek failed");
        return FALSE;
    }
    std::string reason;
    bool valid = archive.ReadBytes(raw.get(), where.dwSize) == TRUE;
    if (!valid) {
        reason = "the block cannot be read whole";
    } else {
        // ValidateFileBlock expects host-order values, so the words are converted before it runs.
        fileWordsToHost(raw.get(), where.dwSize);
        valid = ValidateFileBlock(raw.get(), where.dwSize, &reason) == TRUE;
    }
    // The scratch buffer is freed before the table's block is allocated, so the block's bytes are
    // not held twice.
    raw.reset();
    if (!valid) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CDataHeader::ReadFileBlock]: Block 0x%08X of \"%s\" is corrupt: %s",
                                         key, path, reason.c_str());
        return FALSE;
    }
    // Serialize reads the block again from its start in the file.
    if (!archive.SeekInput(where.offset)) {
        AppLog::instance()->log(APPLOG_ERROR, "[DataHeader::ReadFileBlock]: offset seek failed");
        return FALSE;
    }
    // The block is allocated with calloc, as packed blocks are released with free; zero-filling
    // covers any bytes Serialize does not write.
    unsigned char* block = static_cast<unsigned char*>(std::calloc(where.dwSize, 1));
    if (block == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[DataHeader::ReadFileBlock]: Memory was not allocated for data block");
        return FALSE;
    }
    // The previous block is kept until the new one has been loaded and checked.
    unsigned char* previous = m_pyFileBlock;
    const uint32_t previousSize = m_uFileBlockSize;
    m_pyFileBlock = block;
    m_uFileBlockSize = where.dwSize;
    // The new block's room becomes its size and the generation moves on before Serialize fills it.
    BlockReplaced();
    Serialize(archive);
    // An archive that reports itself invalid after Serialize counts as a failed load.
    valid = archive.IsValid() == TRUE;
    if (!valid) {
        reason = "the block cannot be loaded";
    } else {
        // The second check catches a Serialize that left the block inconsistent with its header or
        // records.
        valid = IsFileBlockValid(&reason) == TRUE;
    }
    if (!valid) {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CDataHeader::ReadFileBlock]: Block 0x%08X of \"%s\" is corrupt after loading: %s",
                                         key, path, reason.c_str());
        // The table keeps what it held before.
        FreeFileBlock();
        m_pyFileBlock = previous;
        m_uFileBlockSize = previousSize;
        BlockReplaced();
        return FALSE;
    }
    // The previous block is released only after a load that passed both checks.
    std::free(previous);
    return TRUE;
}
