// The persistent block of console records (block 0xA7000000 of the console
// data file) and the layout of one record.
//
// A console record is a 128-byte fixed part followed by dwCount device
// sub-records of 36 bytes; its header's dwSize counts both (128 + 36 x
// dwCount) and dwTotalSize is 0. All words are little-endian in the file.
//
//   offset  size  field
//   0       16    header {dwSize, dwKey, dwOffset 0, dwTotalSize 0}
//   16      4     dwCount             device sub-records that follow
//   20      4     dwDeviceOffset      offset of the first sub-record: 128
//   24      4     dwFlags             bits 0-7 data-log mask, 8-15 event-log mask
//   28      4     dwDeviceIndex       selected device (SNMP index), 0 none
//   32      4     dwIpAddress         manager IPv4, first octet lowest
//   36      4     dwDtaLogFlags
//   40      4     dwDtaLogMaxRecords  1 to 1000
//   44      12    yDtaLogStartDate    "yyyymmdd", zero filled
//   56      12    yDtaLogEndDate
//   68      4     dwEvtLogFlags       bits 0-3 category code, 4-7 group
//   72      4     dwEvtLogMaxRecords  1 to 1000
//   76      12    yEvtLogStartDate
//   88      12    yEvtLogEndDate
//   100     4     dwSnmpTrapPort
//   104     4     dwSnmpQueryPort
//   108     4     dwCommunity         string-table key of the community, 0 none
//   112     8     yDtaLogStartTime    "hhmmss", zero filled; read only from
//   120     8     yDtaLogEndTime      files that ConsoleFileHasTimes accepts
//   device sub-record: header {36, device key, 0, 0}, dwGaugeCount (4),
//   dwGauge[4]
//
// Loading walks records and sub-records by their stored sizes: fields that
// a record's stored fixed part does not cover stay zero, at most four gauge
// words are read (the rest of a sub-record is skipped by its size), a
// record cut short keeps its fixed part up to its end and the sub-records
// that are whole (its count becomes theirs), and a block whose records do
// not have the current layout is rebuilt (UpdateStructure). Saving writes
// every sub-record with four gauge words.
//
// The table is always held packed (one contiguous block); records are never
// removed. Record pointers stay valid only until the next Add: look records
// up by key each time.
//
// Thread safety: none inside. The console list (CConsoles) guards the table
// with its console lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CountedRecordTable.h"

typedef struct _tag_ConsoleDeviceEntry {
    DataHeader header;      // {36, device key, 0, 0}
    uint32_t dwGaugeCount;  // always 4
    uint32_t dwGauge[4];    // unused, saved as they are
} ConsoleDeviceEntry;

typedef struct _tag_ConsoleEntry {
    DataHeader header;
    uint32_t dwCount;
    uint32_t dwDeviceOffset;
    uint32_t dwFlags;
    uint32_t dwDeviceIndex;
    uint32_t dwIpAddress;
    uint32_t dwDtaLogFlags;
    uint32_t dwDtaLogMaxRecords;
    unsigned char yDtaLogStartDate[12];
    unsigned char yDtaLogEndDate[12];
    uint32_t dwEvtLogFlags;
    uint32_t dwEvtLogMaxRecords;
    unsigned char yEvtLogStartDate[12];
    unsigned char yEvtLogEndDate[12];
    uint32_t dwSnmpTrapPort;
    uint32_t dwSnmpQueryPort;
    uint32_t dwCommunity;
    unsigned char yDtaLogStartTime[8];
    unsigned char yDtaLogEndTime[8];
} ConsoleEntry;

static_assert(sizeof(ConsoleDeviceEntry) == 36, "a console device sub-record is 36 bytes");
static_assert(sizeof(ConsoleEntry) == 128, "the fixed part of a console record is 128 bytes");
static_assert(offsetof(ConsoleEntry, yDtaLogStartTime) == 112, "console record layout");

const uint32_t CONSOLE_TABLE_KEY = 0xA7000000u;
const uint32_t CONSOLE_RECORD_SIZE = sizeof(ConsoleEntry);
const uint32_t CONSOLE_DEVICE_RECORD_SIZE = sizeof(ConsoleDeviceEntry);
const uint32_t CONSOLE_GAUGE_COUNT = 4;
// The version of a rebuilt block: 12.4.53.
const uint32_t CONSOLE_FILE_VERSION = 0x0C043500u;

// Whether a file of `version` (major in bits 24-31, minor 16-23, build
// 8-15) stores the two time fields of the data-log filter.
bool ConsoleFileHasTimes(uint32_t version);

class CConsoleTable : public CCountedRecordTable {
public:
    CConsoleTable();
    ~CConsoleTable() override;

    // Add, GetCount and ReadFileBlock are the counted table's: a missing or
    // refused console block leaves the empty block {20, key, 20, 0, 0}.
    // The block header and count, then each record field by field (see the
    // layout above) and its sub-records, in either direction.
    void Serialize(CDataArchive& archive) override;
    // A record block whose records hold at least dwCount and dwDeviceOffset,
    // with dwDeviceOffset inside the record and dwCount sub-records of at
    // least 20 bytes (header and gauge count) inside the record.
    BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const override;
    // The community key (dwCommunity) of every record: the only string a
    // console record names.
    void CollectTextKeys(std::vector<uint32_t>& keys) override;

    // The record of key, or null. Valid until the next Add.
    ConsoleEntry* GetRecord(uint32_t key);
    // The index-th record of the block, or null.
    ConsoleEntry* GetRecordAt(int index);

    // Whether the block is not in the current layout: a header size other
    // than 20, or a record whose size, device offset or sub-record sizes
    // differ from 128 + 36 x dwCount, 128 and 36.
    BOOL IsStructureUpdateNeeded();
    // Rebuilds the block in the current layout: each record's stored fixed
    // part (at most 128 bytes) and each sub-record (at most 36 bytes) copied
    // into zeroed slots of the current sizes. With defaults (a new record's
    // fixed part), the fields a stored fixed part lacks take their values
    // instead of 0. 0 (logged, block unchanged) when memory is short.
    BOOL UpdateStructure(const ConsoleEntry* defaults = nullptr);
};
