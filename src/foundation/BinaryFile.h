// Multi-block data files.
//
// Every binary data file of the engine has one layout (all words
// little-endian):
//   0          28 bytes   master header MasterFileTable {DataHeader {28,
//                         master key, 28, 16 * n}, n, version, time stamp 0}
//   28         16 * n     block table: n FileOffsetEntry {16, block key,
//                         offset counted from byte 28, block size}
//   28 + 16n   ...        the n blocks in table order, back to back
// The master key carries DATA_FILE_MARK in its upper 16 bits and the file
// kind in its lower 16 bits.
//
// CBinaryFile writes such a file from a set of CDataHeader tables; each
// table reads its own block back with CDataHeader::ReadFileBlock, which uses
// LocateBlock below.
//
// Saving never touches the live file until the new one is complete: the
// file is written to a temporary file in the same directory, every write is
// checked, each table must write exactly the size its block announces, the
// file is flushed and synced, renamed over the old one and the directory is
// synced. Any failure removes the temporary file, keeps the old file intact
// and returns 0. The new file takes the old one's mode, never open to
// writes by others (SetAccess: nor to reads, for a private file).
//
// Thread safety: a CBinaryFile belongs to the thread that fills and writes
// it, and the tables it writes must not change while it does (their owners'
// locks). Saves of one path are serialised by a process-wide lock per path,
// so concurrent saves of a file complete one after the other. Readers take
// no lock: the rename makes them see either the old or the new file whole.
#pragma once

#include <cstdint>
#include <fstream>

#include "foundation/DataHeader.h"
#include "foundation/FileUtility.h"
#include "foundation/PtrList.h"
#include "foundation/Types.h"

class CDataArchive;

typedef struct _tag_MasterFileTable {
    DataHeader header;     // {28, master key, 28, 16 * n}
    uint32_t dwCount;      // n, blocks in the file
    uint32_t dwVersion;    // file version given by the writer
    uint32_t dwTimeStamp;  // 0
} MasterFileTable;

typedef struct _tag_FileOffsetEntry {
    DataHeader header;  // {16, block key, offset from byte 28, block size}
} FileOffsetEntry;

static_assert(sizeof(MasterFileTable) == 28, "the master header is 28 bytes");
static_assert(sizeof(FileOffsetEntry) == 16, "a block table entry is 16 bytes");

// Upper 16 bits of every master key.
const uint32_t DATA_FILE_MARK = 0x24780000u;
const uint32_t DATA_FILE_MARK_MASK = 0xFFFF0000u;
// Master keys of the engine's files.
const uint32_t DATA_FILE_KEY_USER = 0x24780203u;
const uint32_t DATA_FILE_KEY_DEVICE = 0x24780204u;
const uint32_t DATA_FILE_KEY_CONSOLE = 0x24780205u;
const uint32_t DATA_FILE_KEY_REMOTE = 0x24780207u;

const uint32_t MASTER_FILE_TABLE_SIZE = 28;
const uint32_t FILE_OFFSET_ENTRY_SIZE = 16;

typedef struct _tag_BinaryDataEntry {
    CDataHeader* pData;  // the table
    uint32_t dwKey;      // its block key
    BOOL bExternal;      // the caller keeps the table
} BinaryDataEntry;

// Where LocateBlock found a block.
struct BinaryBlockLocation {
    uint32_t dwMasterKey = 0;
    uint32_t dwVersion = 0;
    long long fileSize = 0;
    long long offset = 0;  // from the start of the file
    uint32_t dwSize = 0;   // the block's size
};

enum BINARY_FILE_LOCATE {
    BINARY_FILE_BLOCK_FOUND = 0,
    // The file's master key lacks the mark (logged at ERROR).
    BINARY_FILE_NOT_DATA_FILE = 1,
    // The master header or block table is inconsistent with itself or with
    // the file's length (logged at ERROR).
    BINARY_FILE_CORRUPT = 2,
    // A good data file without the block (logged at DEBUG).
    BINARY_FILE_BLOCK_MISSING = 3,
    // The stream could not be read or repositioned (logged at ERROR).
    BINARY_FILE_READ_FAILED = 4
};

class CBinaryFile {
public:
    CBinaryFile();
    // RemoveAll().
    virtual ~CBinaryFile();

    CBinaryFile(const CBinaryFile&) = delete;
    CBinaryFile& operator=(const CBinaryFile&) = delete;

    // Appends the table under blockKey, marked external (the caller keeps
    // it). 1, or 0 when the entry cannot be allocated.
    BOOL AddBlock(CDataHeader* table, uint32_t blockKey);
    // Writes the file (see above). A master key of 0 means m_dwMasterKey;
    // a key without DATA_FILE_MARK is refused. Tables that are null or have
    // no packed block are left out (logged). 1 when the new file is in
    // place and synced; 0 otherwise, the old file then being unchanged
    // (when only the final directory sync fails the new file is in place).
    BOOL WriteSerializedFile(const char* path, uint32_t masterKey, uint32_t version);
    // Drops every entry, deleting a table only when it is not external.
    void RemoveAll();
    // Who may read the file written (FileUtility::FileAccess; shared unless
    // set): a new file is created 0644 or 0600 (less the umask), a file
    // replaced keeps its mode less what the access forbids.
    void SetAccess(FileUtility::FileAccess access) { m_access = access; }

    // Reads the master header and block table through a loading archive on
    // file (positioned anywhere) and looks for blockKey. Checks: the mark;
    // the header sizes; the block table and every block inside the file,
    // after the table and not overlapping; no block key twice. On
    // BINARY_FILE_BLOCK_FOUND *location holds the block's place and the
    // file's version; on BINARY_FILE_BLOCK_MISSING the version and master
    // key are set. path only names the file in messages.
    static BINARY_FILE_LOCATE LocateBlock(CDataArchive& archive, std::fstream& file, const char* path,
                                          uint32_t blockKey, BinaryBlockLocation* location);

protected:
    CPtrList m_list;
    uint32_t m_dwMasterKey;
    uint32_t m_dwMasterVersion;
    FileUtility::FileAccess m_access;
};
