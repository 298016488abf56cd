/*
 * Writes and reads a container file of keyed blocks. WriteSerializedFile gathers the listed tables
 * and writes a master header, a table of block entries and each table's serialized block into a
 * temporary file beside the target. It checks every block's length, syncs, and renames the file
 * over the target under a per-path lock, so a failed save leaves the old file. LocateBlock reads
 * the header and block table back, checks sizes, bounds, overlaps and duplicate keys, then reports
 * where a requested block lies. RemoveAll deletes a table only for entries not marked external,
 * and AddBlock marks every entry it makes external.
 */
#include "foundation/BinaryFile.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/FileUtility.h"
#include "foundation/Mutex.h"

namespace {

// Least significant byte first: bytes 01 02 03 04 give 0x04030201.
uint32_t wordAt(const unsigned char* p) {
    // Little-endian in the file whatever the host.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// By how the fields are read here, the words at 0, 4, 8 and 12 become dwSize, dwKey, dwOffset and
// dwTotalSize, the order the writer uses.
DataHeader fileHeaderAt(const unsigned char* p) {
    return {wordAt(p), wordAt(p + 4), wordAt(p + 8), wordAt(p + 12)};
}

// ------------------------------------------------------------ save locks

// One lock per path, created on first use and kept for the life of the
// process (there are only a few data files), so that saves of one file run
// one after the other.
Mutex& saveLockFor(const std::string& path) {
    // Allocated once and never freed, so no static destructor can remove them while a save still
    // runs during exit.
    static Mutex* registryLock = new Mutex("BinaryFileSaves");
    static std::map<std::string, Mutex*>* locks = new std::map<std::string, Mutex*>();
    ScopedLock<Mutex> guard(*registryLock);
    // operator[] inserts a null slot for a new path, filled next; the reference stays valid
    // because map nodes do not move. Paths are compared as text, so "a/db" and "./a/db" get
    // different locks.
    Mutex*& lock = (*locks)[path];
    if (lock == nullptr) {
        lock = new Mutex("BinaryFileSave#");
    }
    return *lock;
}

// ------------------------------------------------------------ temp files

std::string directoryOf(const std::string& path) {
    // "data.bin" gives ".", "/data.bin" gives "/", "/var/x/data.bin" gives "/var/x".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes temporary files of `path` left by saves of processes that ended
// without finishing them (a crash or a kill during a save): names of the
// form <path>.<pid>.<n>.tmp whose process no longer exists.
void removeStaleTemps(const std::string& path) {
    const std::string directory = directoryOf(path);
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A name needs base + "." + at least one character + ".tmp": with base "db", "db.7.tmp" (8
        // characters) passes the length test, "db..tmp" (7) does not.
        if (name.size() <= base.size() + 5 || name.compare(0, base.size() + 1, base + ".") != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0) {
            continue;
        }
        const char* pidText = name.c_str() + base.size() + 1;
        char* end = nullptr;
        const long pid = strtol(pidText, &end, 10);
        // After "<base>." there must be a positive decimal pid followed by a dot; this process's
        // own files are skipped, since one of its saves may be writing them.
        if (end == pidText || *end != '.' || pid <= 0 || pid == ::getpid()) {
            continue;
        }
        // Signal 0 only probes the process. Only ESRCH removes the file, so the file of a live
        // process owned by another user (EPERM) is kept.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ::unlink((directory + "/" + name).c_str());
        }
    }
    ::closedir(dir);
}

// Creates a new, empty file beside path; its name goes to *created. The
// file takes the mode (less what access forbids) and, where allowed, the
// owner of the file it will replace. false and errno when no file could be
// created.
bool createTempBeside(const std::string& path, FileUtility::FileAccess access, std::string* created) {
    // One counter for all threads, so each save draws its own number; together with the pid the
    // name also differs from other processes' names.
    static std::atomic<unsigned int> counter{0};
    // Up to 100 names are tried, skipping only those that already exist; any other error ends the
    // attempt with its errno.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = path + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = FileUtility::createReplacement(name.c_str(), path.c_str(), access);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        ::close(fd);
        *created = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

// One block to write: its table and the size the table announced when the blocks were gathered,
// used both for the offsets and to check what the table actually writes.
struct BlockToWrite {
    CDataHeader* table;
    uint32_t key;
    uint32_t size;
};

}  // namespace

// ---------------------------------------------------------------- the file

CBinaryFile::CBinaryFile() : m_dwMasterKey(0), m_dwMasterVersion(0), m_access(FileUtility::FILE_SHARED) {}

CBinaryFile::~CBinaryFile() {
    RemoveAll();
}

BOOL CBinaryFile::AddBlock(CDataHeader* table, uint32_t blockKey) {
    // Marked external, so RemoveAll frees the entry but not the table; the caller keeps the table.
    BinaryDataEntry* entry = new (std::nothrow) BinaryDataEntry{table, blockKey, TRUE};
    if (entry == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CBinaryFile::AddBlock]: Memory was not allocated for block entry");
        return FALSE;
    }
    // When AddTail gives null the entry is freed here and the block is not added.
    if (m_list.AddTail(entry) == nullptr) {
        delete entry;
        AppLog::instance()->log(APPLOG_ERROR, "[CBinaryFile::AddBlock]: Memory was not allocated for block entry");
        return FALSE;
    }
    return TRUE;
}

void CBinaryFile::RemoveAll() {
    // Entries are taken from the head until the list is empty; null entries are skipped without
    // harm.
    while (!m_list.IsEmpty()) {
        BinaryDataEntry* entry = static_cast<BinaryDataEntry*>(m_list.RemoveHead());
        if (entry != nullptr && !entry->bExternal) {
            delete entry->pData;
        }
        delete entry;
    }
}

BOOL CBinaryFile::WriteSerializedFile(const char* path, uint32_t masterKey, uint32_t version) {
    AppLog* log = AppLog::instance();
    if (path == nullptr || *path == '\0') {
        log->logFormatted(APPLOG_ERROR, "[CBinaryFile::WriteSerializedFile]: Data file \"%s\" was not created", "");
        return FALSE;
    }
    // A zero key stands for the object's own master key.
    if (masterKey == 0) {
        masterKey = m_dwMasterKey;
    }
    // The same mark test is made by LocateBlock, so a key refused here could not be read back as a
    // data file.
    if ((masterKey & DATA_FILE_MARK_MASK) != DATA_FILE_MARK) {
        log->logFormatted(APPLOG_ERROR,
                          "[CBinaryFile::WriteSerializedFile]: Master key 0x%08X of \"%s\" is not a data file key",
                          masterKey, path);
        return FALSE;
    }

    // The blocks that go into the file, in the order added.
    const uint32_t added = m_list.GetCount();
    // At least one slot is allocated; count may still end at 0, giving a file with an empty block
    // table.
    std::unique_ptr<BlockToWrite[]> blocks(new (std::nothrow) BlockToWrite[added > 0 ? added : 1]);
    if (!blocks) {
        log->logFormatted(APPLOG_ERROR, "[CBinaryFile::WriteSerializedFile]: Data file \"%s\" was not created", path);
        return FALSE;
    }
    uint32_t count = 0;
    // Starts with the master header, and each block adds one table entry plus its bytes; 64 bits
    // keep the sum from wrapping before the 4 GiB test.
    uint64_t total = MASTER_FILE_TABLE_SIZE;
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const BinaryDataEntry* entry = static_cast<const BinaryDataEntry*>(m_list.GetNext(position));
        if (entry == nullptr) {
            continue;
        }
        // Blocks without a table, or whose table holds no block, get no entry; the file is still
        // written without them.
        if (entry->pData == nullptr) {
            log->logFormatted(APPLOG_WARNING,
                              "[CBinaryFile::WriteSerializedFile]: Block 0x%08X left out of \"%s\": no table",
                              entry->dwKey, path);
            continue;
        }
        // The size is taken once; the check after serializing compares against this value.
        const uint32_t size = entry->pData->GetFileBlockSize();
        if (entry->pData->GetFileBlock() == nullptr || size == 0) {
            log->logFormatted(APPLOG_NOTICE,
                              "[CBinaryFile::WriteSerializedFile]: Block 0x%08X left out of \"%s\": the table holds no block",
                              entry->dwKey, path);
            continue;
        }
        blocks[count++] = {entry->pData, entry->dwKey, size};
        total += FILE_OFFSET_ENTRY_SIZE + static_cast<uint64_t>(size);
    }
    // Every offset and size in the file is a 32-bit word: two blocks of 2 GiB plus the headers
    // exceed 0xFFFFFFFF and are refused before any file is touched.
    if (total > 0xFFFFFFFFull) {
        log->logFormatted(APPLOG_ERROR, "[CBinaryFile::WriteSerializedFile]: Data file \"%s\" would exceed 4 GiB", path);
        return FALSE;
    }

    // Held until the function returns, so saves of this path within the process run one after
    // another from cleanup to rename.
    ScopedLock<Mutex> serialised(saveLockFor(path));

    std::string temp;
    removeStaleTemps(path);
    if (!createTempBeside(path, m_access, &temp)) {
        // errno is saved first because logging may change it.
        const int error = errno;
        log->logFormatted(APPLOG_ERROR, "[CBinaryFile::WriteSerializedFile]: Data file \"%s\" was not created", path);
        log->logFormatted(APPLOG_ERROR, "[CBinaryFile::WriteSerializedFile]: Cannot create a file beside \"%s\": %s",
                          path, std::strerror(error));
        return FALSE;
    }

    bool written = false;
    {
        // The inner scope closes the stream before the file is synced and renamed.
        std::fstream file(temp, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
        if (file.is_open()) {
            CDataArchive archive(file, CDataArchive::store, CDataArchive::DEFAULT_BUFFER_SIZE);
            const uint32_t tableSize = FILE_OFFSET_ENTRY_SIZE * count;
            // Master header: its size, the key, the block table's offset (right after the header),
            // the table's size, the block count, the version and a zero word, the layout
            // LocateBlock reads back.
            archive << MASTER_FILE_TABLE_SIZE << masterKey << MASTER_FILE_TABLE_SIZE << tableSize << count << version
                    << static_cast<uint32_t>(0);
            // Block offsets are relative to the table offset, so the first block starts right
            // after the table: with two blocks the first sits at 2 × FILE_OFFSET_ENTRY_SIZE and
            // the second at that plus the first's size.
            uint32_t offset = tableSize;
            for (uint32_t i = 0; i < count; ++i) {
                archive << FILE_OFFSET_ENTRY_SIZE << blocks[i].key << offset << blocks[i].size;
                offset += blocks[i].size;
            }
            // Each table must write exactly the bytes its block announces, or
            // every later offset of the file would be wrong.
            long long expected = MASTER_FILE_TABLE_SIZE + static_cast<long long>(tableSize);
            written = true;
            for (uint32_t i = 0; i < count && written; ++i) {
                blocks[i].table->Serialize(archive);
                expected += blocks[i].size;
                // Each table is flushed so tellp reports what reached the stream, which is then
                // compared with the expected end.
                if (!archive.Flush()) {
                    written = false;
                    break;
                }
                const long long at = static_cast<long long>(file.tellp());
                if (at != expected) {
                    // The logged count is what this table wrote: the position minus where its
                    // block began.
                    log->logFormatted(APPLOG_ERROR,
                                      "[CBinaryFile::WriteSerializedFile]: Block 0x%08X wrote %lld bytes, its block holds %u",
                                      blocks[i].key, at - (expected - blocks[i].size), blocks[i].size);
                    written = false;
                }
            }
            // A failing Close also counts as a failed write, so the old file is kept.
            if (!archive.Close()) {
                written = false;
            }
        }
    }
    const std::string directory = directoryOf(path);
    // The temporary file is synced before the rename, so the target name does not point at data
    // still only in memory.
    if (written && !CDataArchive::SyncPath(temp.c_str())) {
        written = false;
    }
    // rename replaces the target in one step: a reader sees either the old file or the new one.
    if (written && ::rename(temp.c_str(), path) != 0) {
        log->logFormatted(APPLOG_ERROR, "[CBinaryFile::WriteSerializedFile]: Cannot replace \"%s\": %s", path,
                          std::strerror(errno));
        written = false;
    }
    // On any failure the temporary file is removed and the target is untouched.
    if (!written) {
        ::unlink(temp.c_str());
        log->logFormatted(APPLOG_ERROR,
                          "[CBinaryFile::WriteSerializedFile]: Data file \"%s\" was not written; the previous file is kept",
                          path);
        return FALSE;
    }
    // Syncing the directory makes the rename itself durable; if that fails, FALSE is returned
    // although the new file is already in place.
    if (!CDataArchive::SyncPath(directory.c_str())) {
        log->logFormatted(APPLOG_ERROR, "[CBinaryFile::WriteSerializedFile]: Data file \"%s\" was replaced but not synced",
                          path);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------- reading

namespace {

// The printf attribute lets the compiler check each format against its arguments.
BINARY_FILE_LOCATE corrupt(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Logs the reason and gives BINARY_FILE_CORRUPT, so a check can return in one statement; reasons
// longer than 255 characters are cut.
BINARY_FILE_LOCATE corrupt(const char* path, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    AppLog::instance()->logFormatted(APPLOG_ERROR, "[CMasterFileTable::Read]: Data file \"%s\" is corrupt: %s",
                                     path != nullptr ? path : "", text);
    return BINARY_FILE_CORRUPT;
}

BINARY_FILE_LOCATE readFailed(const char* path) {
    AppLog::instance()->logFormatted(APPLOG_ERROR, "[CMasterFileTable::Read]: Data file \"%s\" cannot be read",
                                     path != nullptr ? path : "");
    return BINARY_FILE_READ_FAILED;
}

// The archive's buffer is flushed and its error cleared, and the stream's flags reset, since a
// stream left failed by an earlier read refuses to seek. Only whether the seek failed is reported.
bool seekTo(CDataArchive& archive, std::fstream& file, long long offset) {
    archive.Flush();
    archive.ClearError();
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset), std::ios_base::beg);
    return !file.fail();
}

// A block's absolute start in the file, its size and its key, used for the overlap and duplicate
// checks.
struct PlacedBlock {
    uint32_t key;
    long long start;
    uint32_t size;
};

}  // namespace

BINARY_FILE_LOCATE CBinaryFile::LocateBlock(CDataArchive& archive, std::fstream& file, const char* path,
                                            uint32_t blockKey, BinaryBlockLocation* location) {
    BinaryBlockLocation found;
    if (!seekTo(archive, file, 0)) {
        return readFailed(path);
    }
    // At offset 0 the remaining input is the whole file size; a negative result is treated as a
    // read failure.
    const long long fileSize = archive.GetRemainingInput();
    if (fileSize < 0) {
        return readFailed(path);
    }
    found.fileSize = fileSize;

    // Zero-filled so a short file still yields a key to test.
    unsigned char master[MASTER_FILE_TABLE_SIZE] = {};
    const BOOL whole = archive.ReadBytes(master, sizeof(master));
    if (archive.GetError() == DATA_ARCHIVE_READ_FAILED) {
        return readFailed(path);
    }
    const DataHeader header = fileHeaderAt(master);
    // The key is tested before the short-read result, so a short file without the mark is reported
    // as not a data file rather than as corrupt.
    if ((header.dwKey & DATA_FILE_MARK_MASK) != DATA_FILE_MARK) {
        AppLog::instance()->log(APPLOG_ERROR, "[CMasterFileTable::Read]: Data file specified is not a Zelvo Ware file");
        return BINARY_FILE_NOT_DATA_FILE;
    }
    if (!whole) {
        return corrupt(path, "the master header is cut off at %lld bytes", fileSize);
    }
    const uint32_t count = wordAt(master + 16);
    found.dwMasterKey = header.dwKey;
    found.dwVersion = wordAt(master + 20);
    // The header must be at least MASTER_FILE_TABLE_SIZE and no larger than the file; the table
    // must start at or after the header's end.
    if (header.dwSize < MASTER_FILE_TABLE_SIZE || header.dwSize > fileSize) {
        return corrupt(path, "master header size %u", header.dwSize);
    }
    if (header.dwOffset < header.dwSize || header.dwOffset > fileSize) {
        return corrupt(path, "block table offset %u", header.dwOffset);
    }
    // The product is 64-bit, so a huge count cannot wrap around into a match with the announced
    // table size.
    const uint64_t tableBytes = static_cast<uint64_t>(count) * FILE_OFFSET_ENTRY_SIZE;
    if (tableBytes != header.dwTotalSize) {
        return corrupt(path, "%u blocks do not fill a block table of %u bytes", count, header.dwTotalSize);
    }
    const long long tableEnd = static_cast<long long>(header.dwOffset) + static_cast<long long>(tableBytes);
    if (tableEnd > fileSize) {
        return corrupt(path, "the block table of %u entries ends past the file's %lld bytes", count, fileSize);
    }

    // Both buffers are sized from count, already bounded by the file size, and get at least one
    // element.
    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[tableBytes > 0 ? tableBytes : 1]);
    std::unique_ptr<PlacedBlock[]> placed(new (std::nothrow) PlacedBlock[count > 0 ? count : 1]);
    if (!table || !placed) {
        AppLog::instance()->log(APPLOG_ERROR, "[CMasterFileTable::Read]: Memory was not allocated for block table");
        return BINARY_FILE_READ_FAILED;
    }
    if (!seekTo(archive, file, header.dwOffset)) {
        AppLog::instance()->log(APPLOG_ERROR, "[DataHeader::ReadFileBlock]: offset seek failed");
        return BINARY_FILE_READ_FAILED;
    }
    // tableBytes equals a 32-bit table size here, so the cast keeps it whole.
    if (!archive.ReadBytes(table.get(), static_cast<unsigned int>(tableBytes))) {
        return corrupt(path, "the block table cannot be read whole");
    }
    for (uint32_t i = 0; i < count; ++i) {
        const DataHeader entry = fileHeaderAt(table.get() + static_cast<size_t>(i) * FILE_OFFSET_ENTRY_SIZE);
        // Entry offsets are relative to the table offset, as the writer sets them.
        const long long start = static_cast<long long>(header.dwOffset) + entry.dwOffset;
        if (entry.dwSize != FILE_OFFSET_ENTRY_SIZE) {
            return corrupt(path, "entry %u of the block table has size %u", i, entry.dwSize);
        }
        // A block may not start inside the master header or the block table.
        if (start < tableEnd) {
            return corrupt(path, "block 0x%08X starts at %lld, inside the headers", entry.dwKey, start);
        }
        // Each block must at least hold its own header.
        if (entry.dwTotalSize < DATA_HEADER_SIZE) {
            return corrupt(path, "block 0x%08X of %u bytes has no room for its header", entry.dwKey,
                           entry.dwTotalSize);
        }
        if (start + static_cast<long long>(entry.dwTotalSize) > fileSize) {
            return corrupt(path, "block 0x%08X (%u bytes at %lld) ends past the file's %lld bytes", entry.dwKey,
                           entry.dwTotalSize, start, fileSize);
        }
        placed[i] = {entry.dwKey, start, entry.dwTotalSize};
    }
    // Sorted by start, each block must end at or before the next begins; a block of 40 bytes at
    // 100 and one at 130 overlap.
    std::sort(placed.get(), placed.get() + count,
              [](const PlacedBlock& a, const PlacedBlock& b) { return a.start < b.start; });
    for (uint32_t i = 1; i < count; ++i) {
        if (placed[i - 1].start + static_cast<long long>(placed[i - 1].size) > placed[i].start) {
            return corrupt(path, "blocks 0x%08X and 0x%08X overlap", placed[i - 1].key, placed[i].key);
        }
    }
    // Sorted again by key so equal keys lie side by side.
    std::sort(placed.get(), placed.get() + count,
              [](const PlacedBlock& a, const PlacedBlock& b) { return a.key < b.key; });
    for (uint32_t i = 1; i < count; ++i) {
        if (placed[i - 1].key == placed[i].key) {
            return corrupt(path, "block key 0x%08X appears twice", placed[i].key);
        }
    }

    // The key is looked up only after the whole table proved consistent; an absent key gives
    // BINARY_FILE_BLOCK_MISSING.
    BINARY_FILE_LOCATE result = BINARY_FILE_BLOCK_MISSING;
    for (uint32_t i = 0; i < count; ++i) {
        if (placed[i].key == blockKey) {
            found.offset = placed[i].start;
            found.dwSize = placed[i].size;
            result = BINARY_FILE_BLOCK_FOUND;
            break;
        }
    }
    // Written for a missing block too, with the file size, master key and version, while offset
    // and size keep their defaults; on any earlier return it is left untouched.
    if (location != nullptr) {
        *location = found;
    }
    return result;
}
