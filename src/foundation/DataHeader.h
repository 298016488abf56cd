// Keyed data blocks of the data files.
//
// DataHeader is the 16-byte header at the start of every file, block and
// record of the data files. CDataHeader is the base of every table kept in a
// data file: one block of keyed records, either packed in one contiguous
// byte array exactly as stored (packed mode) or as a list of separately
// allocated records (list mode, while the table has no packed block).
// CIndexedDataHeader (IndexedDataHeader.h) adds a sorted index for lookups
// by key.
//
// Block layout (the block as held in memory and as stored):
//  - block header: a DataHeader {dwSize, dwKey, dwOffset, dwTotalSize}
//    followed by dwCount (20 bytes, DataTableHeader); dwOffset equals dwSize,
//    dwTotalSize is the number of bytes of all records;
//  - the records back to back, each a DataHeader and dwTotalSize variable
//    bytes: a record occupies dwSize + dwTotalSize bytes.
// A block may also be one structure (its header's dwSize is the structure's
// size, dwTotalSize 0); such a table overrides ValidateFileBlock.
//
// Blocks read from a file are checked before and after the table's
// Serialize loads them (ValidateFileBlock); a block that fails is logged and
// treated as missing, so the table keeps what it held before. Every walk over
// a packed block stops at the first record that does not fit, so a block the
// table corrupted itself is never read outside its bytes.
//
// Room: a packed block may be allocated larger than its bytes. A record put
// into the block (PutBlockRecord) that does not fit its room grows the room
// to at least twice the block, so a table that only ever appends copies
// its block a logarithmic number of times, not once per record; the spare
// room is never part of the block (GetFileBlockSize, the saves and the
// copies stop at the block's bytes).
//
// Ownership: the packed block (allocated with malloc) belongs to the table.
// Add in packed mode copies the caller's record; Add in list mode keeps the
// caller's pointer and the table owns that record from then on, releasing it
// through OnRemove. OnRemove cannot be reached from this base's destructor,
// so every concrete table calls RemoveAll() in its own destructor.
//
// Thread safety: none inside. A table (its block, list, index and keys) is
// guarded by the engine object that owns it; reading a block from a file
// needs no lock, since files are replaced whole by rename (CBinaryFile).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "foundation/PtrList.h"
#include "foundation/Types.h"

class CDataArchive;
struct BinaryBlockLocation;

typedef struct _tag_DataHeader {
    uint32_t dwSize;       // block: header size; record: size of the fixed part
    uint32_t dwKey;        // block key or record key
    uint32_t dwOffset;     // block: offset of the first record; record: table-specific
    uint32_t dwTotalSize;  // block: bytes of all records; record: variable bytes
} DataHeader;

// The header of a block of records; each table has its own name for it
// (StringTable, ConsoleTable, ...) with this layout.
typedef struct _tag_DataTableHeader {
    DataHeader header;
    uint32_t dwCount;  // number of records
} DataTableHeader;

static_assert(sizeof(DataHeader) == 16, "DataHeader is 16 bytes in the files");
static_assert(sizeof(DataTableHeader) == 20, "a block header is 20 bytes in the files");

// Key asking Add for the next free key.
const uint32_t DATA_KEY_NEXT = 0xFFFFFFFFu;
const uint32_t DATA_HEADER_SIZE = 16;
const uint32_t DATA_TABLE_HEADER_SIZE = 20;

class CDataHeader {
public:
    CDataHeader();
    // Frees the packed block. List records are released only by a derived
    // destructor's RemoveAll().
    virtual ~CDataHeader();

    CDataHeader(const CDataHeader&) = delete;
    CDataHeader& operator=(const CDataHeader&) = delete;

    // Adds record under key (DATA_KEY_NEXT: the next key not held by the
    // table) and returns the key used; 0 when nothing was added (null
    // record, key 0, sizes below a header or not multiples of 4, a block
    // that would exceed 4 GiB, or in list mode a key the list holds; the
    // record then stays the caller's). The record's dwKey and dwOffset become
    // the key and 0. Packed mode: a copy of the record's dwSize + dwTotalSize
    // bytes replaces the record of that key (*replaced 1) or is inserted
    // before the first record with a greater or equal key, else appended
    // (*replaced 0); the header's dwTotalSize is updated, its dwCount is left
    // to the table. List mode: the pointer is appended and owned by the
    // table. replaced may be null.
    virtual uint32_t Add(DataHeader* record, uint32_t key, BOOL* replaced);
    // With records in the list, the list element at index; otherwise the
    // index-th record of the packed block. Null at or beyond GetCount().
    virtual DataHeader* GetAt(int index);
    // The number of list records; tables override to count their block.
    virtual int GetCount();
    // The packed record with that key, or null (also in list mode).
    virtual DataHeader* GetObjectByKey(uint32_t key);
    // Reads the block of key from the data file at path (see CBinaryFile for
    // the file layout): locates it, checks it, loads it through Serialize and
    // checks the result. 1 when the block was read and replaces the packed
    // block; 0 when the file is missing, not a data file, lacks the block or
    // the block is corrupt (logged) - the table then keeps what it held. The
    // version becomes the file's; the last key becomes the greatest key held
    // (block and list), or key when the table holds no record.
    virtual BOOL ReadFileBlock(const char* path, uint32_t key);
    // For a block that is one structure: a zero-filled block of size bytes
    // with the old structure's bytes (at most size) and dwSize = size. 1 also
    // when there is no block (nothing changes); 0 when size < 16 or memory
    // is short ("[CDataHeader::Resize]: ..." logged).
    virtual BOOL ResizeFileBlock(uint32_t size);
    // Converts a block of fixed-size records to headerSize and recordSize:
    // a zero-filled block of headerSize + recordSize * count bytes, the old
    // header and each old record copied (the smaller of the old and the new
    // size) into its slot, dwSize, dwOffset and dwTotalSize set to the new
    // layout. With defaults (recordSize bytes, a new record), each slot
    // starts as a copy of them, so the words an old record lacks take their
    // values instead of 0. 1 also without a block; 0 when a size is below
    // 16, the block would exceed 4 GiB, or memory is short.
    virtual BOOL ResizeFileBlock(uint32_t headerSize, uint32_t recordSize, uint32_t count,
                                 const void* defaults = nullptr);
    virtual void SetKeyBase(uint32_t key);
    // Base: the block header's DataHeader as four words, in either
    // direction. Tables write their header, dwCount and records, and read
    // them back into the block ReadFileBlock allocated; a loading Serialize
    // must stay within GetFileBlockSize() bytes and may rely on the block
    // having passed ValidateFileBlock.
    virtual void Serialize(CDataArchive& archive);
    // Packs the list into a block of blockKey; tables implement.
    virtual BOOL CreateFileBlock(uint32_t blockKey) = 0;
    virtual uint32_t GetLastKey();
    // Increments the last key and returns it (no check for held keys; Add
    // with DATA_KEY_NEXT skips those).
    virtual uint32_t GetNextKey();
    // Packed: cuts the record of key out of the block (dwTotalSize updated,
    // dwCount left to the table). List: removes it through OnRemove. 1 when
    // found.
    virtual BOOL Remove(uint32_t key);
    // Removes every list record through OnRemove; the packed block stays.
    virtual void RemoveAll();
    // Releases one list record and what it owns; tables implement.
    virtual void OnRemove(POSITION position) = 0;
    // Whether block (size bytes, values in host order) is a block this table
    // can hold. The base accepts a block of records (ValidateRecordBlock with
    // records of at least 16 bytes). Tables override to demand more (the
    // minimum record size their Serialize reads, checks of sub-records) or,
    // for a block that is one structure, ValidateStructureBlock. On failure
    // *reason (when given) says why.
    virtual BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const;
    // Appends the string keys that the table's records name in the string
    // table of its file (0 and keys that table lacks may be among them; they
    // are passed over): a save keeps only the strings that some record
    // names (CSavedStrings). The base names none; every table whose records
    // hold string keys overrides, taking its owner's lock where it has one.
    virtual void CollectTextKeys(std::vector<uint32_t>& keys);

    unsigned char* GetFileBlock() const { return m_pyFileBlock; }
    // The bytes allocated for the packed block: its size and its spare
    // room (at least GetFileBlockSize()).
    uint32_t GetFileBlockRoom() const;
    // Changes whenever the packed block is replaced as a whole (allocated,
    // freed, loaded, resized, adopted); a record put or cut leaves it.
    uint64_t GetBlockGeneration() const { return m_uBlockGeneration; }
    uint32_t GetFileBlockSize() const { return m_uFileBlockSize; }
    uint32_t GetVersion() const { return m_dwVersion; }
    void SetVersion(uint32_t version) { m_dwVersion = version; }
    BOOL IsFileBlockActive() const { return m_pyFileBlock != nullptr ? TRUE : FALSE; }
    BOOL IsDataListActive() const { return m_list.IsEmpty() ? FALSE : TRUE; }
    // Position of the record with key in the list or, when the list is
    // empty, in the block; -1 if absent.
    int GetIndexByKey(uint32_t key);
    // List search: 1 and *where set to the record's node, else 0 (*where
    // null). where may be null.
    BOOL Find(uint32_t key, POSITION* where);
    // OnRemove, then unlink; 0 for a null position.
    BOOL Remove(POSITION position);
    // A packed block exists and its header's dwSize differs from headerSize.
    BOOL IsStructureUpdateAvailable(uint32_t headerSize);
    // ... or it holds a record whose dwSize differs from recordSize.
    BOOL IsStructureUpdateAvailable(uint32_t headerSize, uint32_t recordSize);
    // Reads or writes any header as four words in field order.
    void Serialize(CDataArchive& archive, DataHeader* header);

    // The block header when the packed block can hold one (20 bytes or
    // more), else null.
    DataTableHeader* GetTableHeader() const;
    // Walk over the packed block's records in block order: the first record,
    // and the record after record; null at the end or at the first record
    // that does not fit in the block.
    DataHeader* GetFirstBlockRecord() const;
    DataHeader* GetNextBlockRecord(const DataHeader* record) const;
    // The number of whole records in the packed block (by walking it).
    uint32_t CountBlockRecords() const;
    // The record at offset from the block start when a whole record lies
    // there inside the records, else null.
    DataHeader* GetBlockRecordAt(uint32_t offset) const;
    // Whether the table holds a record of key (block or list).
    BOOL IsKeyHeld(uint32_t key);

    // Checks a block of records: header dwSize >= 20 and = dwOffset, header
    // and records within size, every record at least minRecordSize bytes
    // with its header, records filling the record bytes exactly, no two
    // records with one key, dwCount equal to the number of records, every
    // size a multiple of 4 (records stay aligned). No arithmetic overflows
    // whatever the values.
    static BOOL ValidateRecordBlock(const unsigned char* block, uint32_t size, uint32_t minRecordSize,
                                    std::string* reason);
    // Checks a block that is one structure: at least minSize and 16 bytes,
    // header dwSize within size, at least 16 and a multiple of 4, no record
    // bytes.
    static BOOL ValidateStructureBlock(const unsigned char* block, uint32_t size, uint32_t minSize,
                                       std::string* reason);

protected:
    // The packed block's bytes and key base, held across a change that may
    // resize the block, so that a change whose save failed is put back.
    struct BlockCopy {
        std::vector<unsigned char> bytes;
        uint32_t lastKey = 0;
    };
    BlockCopy CopyBlock();
    // Puts the held bytes and key base back; false when memory is short.
    bool RestoreBlock(const BlockCopy& copy);
    // Replaces the packed block by a zero-filled one of size bytes; null
    // (block unchanged, logged) when memory is short.
    unsigned char* AllocateFileBlock(uint32_t size);
    // Replaces the packed block by the empty block {20, blockKey, 20, 0, 0}.
    BOOL CreateEmptyFileBlock(uint32_t blockKey);
    // Frees the packed block (the table returns to list mode).
    void FreeFileBlock();
    // Replaces the packed block by block (malloc'ed, size bytes), which the
    // table owns from then on.
    void AdoptFileBlock(unsigned char* block, uint32_t size);
    // The packed block was replaced as a whole: its room is its size, and
    // the block generation moves on.
    void BlockReplaced();
    // Exchanges the packed blocks (with their sizes and room) of this table
    // and other; both are replaced as a whole.
    void SwapFileBlock(CDataHeader& other);
    // The key for a new record: GetNextKey() until a key the table does not
    // hold; 0 when the keys are exhausted.
    uint32_t TakeFreeKey();
    // Puts recordSize bytes of a record (its header already carrying key)
    // into the packed block: replaces the record of that key or inserts in
    // key order. The block grows in place while its room lasts, else its
    // room doubles (see above). Stops the process when memory is short.
    void PutBlockRecord(const unsigned char* record, uint32_t recordSize, uint32_t key, BOOL* replaced);
    // What PutBlockRecord and Remove(key) did to the packed block, for a
    // table that keeps something beside it (an index). Put: the record of
    // key now lies at offset with recordSize bytes, where cutLength bytes
    // lay before (0: inserted); the bytes after it moved by the difference.
    // Cut: the record of key, length bytes at offset, is gone and the bytes
    // after it moved back. sizeBefore is the block's size before the
    // change. The base keeps nothing.
    virtual void OnBlockRecordPut(uint32_t key, uint32_t offset, uint32_t cutLength, uint32_t recordSize,
                                  uint32_t sizeBefore);
    virtual void OnBlockRecordCut(uint32_t key, uint32_t offset, uint32_t length, uint32_t sizeBefore);
    // For a new key: true with *offset set to the end of the last record
    // when key is known to be greater than every key the block holds (the
    // record is then appended without a walk); false when the table cannot
    // tell (the base: always), and PutBlockRecord walks the block.
    virtual bool FindAppendOffset(uint32_t key, uint32_t* offset);
    // Offset of a record pointer inside the packed block.
    uint32_t OffsetOf(const DataHeader* record) const;
    // The greatest key held in the block and the list; fallback if none.
    uint32_t GetGreatestKey(uint32_t fallback);
    // ValidateFileBlock on the packed block.
    BOOL IsFileBlockValid(std::string* reason) const;
    // For CollectTextKeys: of every record of the packed block, the words at
    // these byte offsets that lie inside the record's fixed part (dwSize),
    // so a record of an older, shorter layout gives only the keys it holds.
    void CollectRecordWords(const std::vector<uint32_t>& offsets, std::vector<uint32_t>& words) const;

    CPtrList m_list;
    unsigned char* m_pyFileBlock;
    uint32_t m_uFileBlockSize;
    uint32_t m_dwLastKey;
    uint32_t m_dwVersion;

private:
    // The allocation whose room is m_uFileBlockRoom: the room counts only
    // while the packed block is that very allocation.
    const unsigned char* m_pyRoomBlock;
    uint32_t m_uFileBlockRoom;
    uint64_t m_uBlockGeneration;

    // Reads, checks and loads the located block; the table keeps its
    // previous block when this fails.
    BOOL LoadFileBlock(CDataArchive& archive, const char* path, uint32_t key,
                       const BinaryBlockLocation& where);
};
