// The attached-device records of the device data file (block 0xA1000000):
// one 76-byte record per device, keyed by the device key.
//
// Stored layout (little-endian words): block header {20, 0xA1000000, 20,
// bytes of all records}, dwCount; then per record its 16-byte header
// {76, device key, 0, 0} and the 15 words dwDeviceListKey to dwUsbId. Older
// files have shorter records; a loaded record keeps only the fields its
// file version stores (the others read as 0) and the list widens the block
// to the current layout (ResizeFileBlock) before it reads any record.
//
// The table is always packed: a missing or refused block becomes the empty
// block, so it is never built from a list.
//
// Thread safety: none inside. The device list (CDevices) guards it with
// its list lock; record pointers stay valid only until the next Add or
// Remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CountedRecordTable.h"

typedef struct _tag_DeviceAttachedEntry {
    DataHeader header;            // {76, device key, 0, 0}
    uint32_t dwDeviceListKey;     // catalogue key of the device's kind; 0 remote
    uint32_t dwModelNameKey;      // string keys of the texts (0: none)
    uint32_t dwPortNameKey;
    uint32_t dwBoardNumber;
    uint32_t dwPortNumber;
    uint32_t dwFlags;             // DEVICE_FLAG_*
    uint32_t dwPollRate;
    uint32_t dwRemoteAgentKey;    // the remote engine's server name
    uint32_t dwRemoteAgentIndex;  // engine number << 16 | remote SNMP index
    uint32_t dwManufNameKey;
    uint32_t dwProtocol;
    uint32_t dwNameKey;
    uint32_t dwRegionKey;
    uint32_t dwLocationKey;
    uint32_t dwUsbId;
} DeviceAttachedEntry;

static_assert(sizeof(DeviceAttachedEntry) == 76, "an attached-device record is 76 bytes in the files");

const uint32_t DEVICE_ATTACHED_TABLE_KEY = 0xA1000000u;
const uint32_t DEVICE_ATTACHED_RECORD_SIZE = sizeof(DeviceAttachedEntry);

// Device flags (dwFlags).
const uint32_t DEVICE_FLAG_PORT_MASK = 0x0Fu;  // port kind, reported whole
const uint32_t DEVICE_FLAG_USB = 0x02u;
const uint32_t DEVICE_FLAG_HID = 0x04u;  // USB implied
const uint32_t DEVICE_FLAG_REMOTE = 0x08u;
const uint32_t DEVICE_FLAG_ACTIVE = 0x10u;
const uint32_t DEVICE_FLAG_INITIALIZED = 0x20u;
const uint32_t DEVICE_FLAG_SUSPENDED = 0x40u;
const uint32_t DEVICE_FLAG_PLACEHOLDER = 0x100u;  // from the template, not yet claimed

// Whether a file of `version` (major bits 24-31, minor 16-23, build 8-15)
// stores the maker to location words, and the USB id.
bool DeviceFileHasTexts(uint32_t version);
bool DeviceFileHasUsbId(uint32_t version);

class CDeviceAttachedTable : public CCountedRecordTable {
public:
    CDeviceAttachedTable();
    ~CDeviceAttachedTable() override;

    // key DATA_KEY_NEXT: a template placeholder with the same port-kind bits
    // and dwDeviceListKey is claimed (the new record's port name, board,
    // port, remote engine key and position copied in, the placeholder flag
    // cleared) and its key returned; otherwise a copy is added under the
    // next key and counted. Another key: the record of that key is replaced
    // (a new key is counted). 0 when nothing was added.
    uint32_t Add(DataHeader* record, uint32_t key, BOOL* replaced) override;
    // GetCount and ReadFileBlock are the counted table's: a missing or
    // refused block leaves the empty block {20, key, 20, 0, 0}.
    // Header, count and every record word by word, walked by stored sizes;
    // loading zeroes the fields the file's version does not store.
    void Serialize(CDataArchive& archive) override;
    // A block of records of at least the oldest record size.
    BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const override;
    // The seven string keys of every record (model, port, remote engine,
    // maker, name, region, location; an older record names those it holds).
    void CollectTextKeys(std::vector<uint32_t>& keys) override;
    // The same seven keys of one record held outside the table (a device's
    // own copy).
    static void AppendTextKeys(const DeviceAttachedEntry& record, std::vector<uint32_t>& keys);

    // Records of the current layout only (null otherwise or when absent).
    DeviceAttachedEntry* GetRecord(uint32_t key);
    DeviceAttachedEntry* GetRecordAt(int index);
    // Header not 20 bytes, or a record not 76 bytes.
    BOOL IsStructureUpdateNeeded();
    // Widens the block to 20-byte header and 76-byte records; 1 on success.
    BOOL UpdateStructure();
    // Marks every record as a template placeholder.
    void MarkAllPlaceholders();

    // The records' bytes and key base, held across a change whose save may
    // fail, and put back after it (false when memory is short).
    using CDataHeader::BlockCopy;
    BlockCopy Hold() { return CopyBlock(); }
    bool PutBack(const BlockCopy& copy) { return RestoreBlock(copy); }
};
