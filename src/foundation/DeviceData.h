// The device block of the device data file.
//
// CDeviceData builds block DEVICE_DATA_BLOCK_KEY of the device data file:
// one entry per device, each carrying seven sub-blocks (commands, controls,
// events, loads, variables, schedules, load groups). Stored layout (all
// words little-endian):
//   block header DeviceDataTable {20, 0x09000000, 20, bytes after the
//   header}, number of devices; then per device, in list order:
//     entry DeviceDataEntry {20, device key, 20, 112 + its sub-block
//     sizes}, 7;
//     seven DeviceDataFileOffsetEntry {16, slot key, distance from this
//     header to its sub-block, sub-block size};
//     the seven sub-blocks back to back in slot order, each a block of
//     records of its own (DataTableHeader and records).
// A device entry is thus a record whose variable part holds its sub-block
// headers and sub-blocks.
//
// Building: the device list adds each device's DeviceBlock (AddBlock),
// attaches the tables that own its sub-blocks (CreateEvtBlock), packs the
// block (CreateFileBlock) and hands it to a CBinaryFile. A slot names only
// the table that owns its sub-block; the bytes and their size are asked of
// that table when the block is packed, so a table may reallocate its block
// at any time before the save. Serialize writes each sub-block through its
// table when the table still holds a block of the size packed, and the
// packed copy otherwise, so the bytes written always match the sizes the
// headers announce.
//
// Reading: ValidateFileBlock checks every entry, sub-block header and
// sub-block, so ReadFileBlock loads only a consistent block.
// LocateSubBlock finds one device's sub-block in a data file for the
// engine's readers of sub-blocks, after checking the whole device block;
// a block that fails counts as missing and is logged at ERROR.
//
// Ownership: the list holds DeviceBlock pointers. Each entry header
// (pDevEntry) belongs to this table. An external DeviceBlock belongs to the
// caller; any other was allocated with new and is deleted when removed. The
// tables named in the slots always stay their owners'.
//
// Thread safety: none inside. The device list builds and writes a
// CDeviceData under its write lock; the attached tables must not change
// while CreateFileBlock or Serialize runs.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "foundation/BinaryFile.h"
#include "foundation/DataHeader.h"
#include "foundation/Types.h"

class CDataArchive;

const uint32_t DEVICE_DATA_BLOCK_KEY = 0x09000000u;

// Sub-block slots of a device, in stored order.
enum DEVICE_SUB_BLOCK {
    DEVICE_SUB_COMMANDS = 0,
    DEVICE_SUB_CONTROLS = 1,
    DEVICE_SUB_EVENTS = 2,
    DEVICE_SUB_LOADS = 3,
    DEVICE_SUB_VARIABLES = 4,
    DEVICE_SUB_SCHEDULES = 5,
    DEVICE_SUB_LOAD_GROUPS = 6,
    DEVICE_SUB_BLOCK_COUNT = 7
};

// Keys of the sub-blocks, one per slot.
const uint32_t DEVICE_SUB_KEY_COMMANDS = 0x81000000u;
const uint32_t DEVICE_SUB_KEY_CONTROLS = 0x82000000u;
const uint32_t DEVICE_SUB_KEY_EVENTS = 0x83000000u;
const uint32_t DEVICE_SUB_KEY_LOADS = 0x84000000u;
const uint32_t DEVICE_SUB_KEY_VARIABLES = 0x85000000u;
const uint32_t DEVICE_SUB_KEY_SCHEDULES = 0x86000000u;
const uint32_t DEVICE_SUB_KEY_LOAD_GROUPS = 0x87000000u;

const uint32_t DEVICE_DATA_ENTRY_SIZE = 20;
const uint32_t DEVICE_SUB_HEADER_SIZE = 16;

// The stored headers. The block and each entry are a DataHeader and a
// count; each sub-block is a block of records with its own header name.
typedef DataTableHeader DeviceDataTable;
typedef DataTableHeader DeviceDataEntry;
typedef struct _tag_DeviceDataFileOffsetEntry {
    DataHeader header;  // {16, slot key, distance to the sub-block, its size}
} DeviceDataFileOffsetEntry;
typedef DataTableHeader CommandTable;
typedef DataTableHeader ControlTable;
typedef DataTableHeader EventTable;
typedef DataTableHeader LoadTable;
typedef DataTableHeader VariableTable;
typedef DataTableHeader LoadGroupTable;

static_assert(sizeof(DeviceDataFileOffsetEntry) == 16, "a sub-block header is 16 bytes in the files");

// One sub-block slot of a device: the table that owns the sub-block, or
// null for an empty sub-block. Its block and size are read when the device
// block is packed, never kept here.
typedef struct _tag_DeviceSubBlock {
    CDataHeader* pdh;
} DeviceSubBlock;

// One device of the device block, as the device list holds it.
typedef struct _tag_DeviceBlock {
    DataHeader header;           // its key is the device key (set by AddBlock)
    DeviceDataEntry* pDevEntry;  // the stored entry, allocated by AddBlock
    DeviceSubBlock data[DEVICE_SUB_BLOCK_COUNT];
    BOOL bExternal;  // the DeviceBlock belongs to the caller
} DeviceBlock;

// Where LocateSubBlock found a sub-block.
struct DeviceSubBlockLocation {
    uint32_t dwMasterKey = 0;
    uint32_t dwVersion = 0;  // the file's version
    long long offset = 0;    // of the sub-block, from the start of the file
    uint32_t dwSize = 0;     // the sub-block's size
};

class CDeviceData : public CDataHeader {
public:
    CDeviceData();
    // RemoveAll(): every entry header is freed, every DeviceBlock that is
    // not external deleted.
    ~CDeviceData() override;

    // Appends device under key (DATA_KEY_NEXT: the next free key) with a
    // new entry header {20, key, 20, 0, 7}; external says whether the
    // caller keeps the DeviceBlock. Drops a packed block, which no longer
    // describes the list. Returns the key, or 0 (nothing added, logged) for
    // a null device, a key the table holds already, or no memory.
    uint32_t AddBlock(DeviceBlock* device, uint32_t key, BOOL external);

    // Names table as the owner of the device's events sub-block (null:
    // the sub-block is empty). 1; 0 for a null device.
    BOOL CreateEvtBlock(CDataHeader* table, DeviceBlock* device);
    // The other sub-blocks stay empty in this system: these attach nothing
    // and return 1.
    BOOL CreateCmdBlock(CDataHeader* table, DeviceBlock* device);
    BOOL CreateCtlBlock(CDataHeader* table, DeviceBlock* device);
    BOOL CreateLodBlock(CDataHeader* table, DeviceBlock* device);
    BOOL CreateVarBlock(CDataHeader* table, DeviceBlock* device);
    BOOL CreateSchedBlock(CDataHeader* table, DeviceBlock* device);
    BOOL CreateLodGrpBlock(CDataHeader* table, DeviceBlock* device);

    // Records enter only through AddBlock: refused (0, logged).
    uint32_t Add(DataHeader* record, uint32_t key, BOOL* replaced) override;
    // Packs the list into the device block (the stored key is always
    // DEVICE_DATA_BLOCK_KEY, whatever blockKey). Each slot's sub-block is
    // taken from its table now; a sub-block that is not a valid block of
    // records is stored empty (logged at ERROR). 0 and no block when the
    // list is empty or the block would exceed 4 GiB (logged).
    BOOL CreateFileBlock(uint32_t blockKey) override;
    // Storing: the packed block (nothing without one). Headers come from the
    // packed block; each sub-block is written by its table's Serialize when
    // the table still holds a block of the packed size, else from the
    // packed copy. Loading: the block ReadFileBlock allocated, word by word.
    void Serialize(CDataArchive& archive) override;
    // Removes the device of key from the list (through OnRemove) and drops
    // the packed block, which described the list before. 1 when found.
    BOOL Remove(uint32_t key) override;
    using CDataHeader::Remove;
    // Frees the device's entry header and, unless the device is external,
    // the DeviceBlock.
    void OnRemove(POSITION position) override;
    // ValidateDeviceBlock.
    BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const override;

    // The key of slot (0 to 6); 0 for any other slot.
    static uint32_t GetSubBlockKey(int slot);

    // Checks a device block (values in host order): a block of records whose
    // entries are at least 20 bytes with distinct device keys; in each entry,
    // its sub-block headers (16 bytes, distinct keys) fit its variable part,
    // each sub-block lies after the headers and inside the entry, aligned,
    // without overlapping another, the headers and sub-blocks fill the
    // entry exactly, and every sub-block that is not empty is a valid block
    // of records. No arithmetic overflows whatever the values.
    static BOOL ValidateDeviceBlock(const unsigned char* block, uint32_t size, std::string* reason);
    // In a block that passed ValidateDeviceBlock: the offset from the block
    // start and the size of sub-block subBlockKey of device deviceKey. 0 when
    // the device or the sub-block is absent.
    static BOOL FindSubBlock(const unsigned char* block, uint32_t size, uint32_t deviceKey, uint32_t subBlockKey,
                             uint32_t* offset, uint32_t* length);
    // Finds sub-block subBlockKey of device deviceKey in the data file open
    // in file (through the loading archive on it; path names the file in
    // messages): locates the device block (CBinaryFile::LocateBlock), reads
    // and checks it whole, and finds the sub-block. BINARY_FILE_BLOCK_FOUND
    // with *location filled and the archive positioned at the sub-block's
    // first byte; BINARY_FILE_BLOCK_MISSING (not logged) when the file has no
    // device block, the device or the sub-block is absent or the sub-block is
    // empty; BINARY_FILE_CORRUPT when the device block fails its checks; the
    // other results as from LocateBlock. Failures are logged at ERROR.
    static BINARY_FILE_LOCATE LocateSubBlock(CDataArchive& archive, std::fstream& file, const char* path,
                                             uint32_t deviceKey, uint32_t subBlockKey,
                                             DeviceSubBlockLocation* location);

private:
    // Names table as the owner of slot of device.
    BOOL AttachTable(int slot, CDataHeader* table, DeviceBlock* device);
    void StoreBlock(CDataArchive& archive);
    // Writes one stored entry (at offset pos of the packed block); device is
    // the list's DeviceBlock for it, or null.
    void StoreEntry(CDataArchive& archive, uint32_t pos, const DeviceBlock* device);
    void LoadBlock(CDataArchive& archive);
};
