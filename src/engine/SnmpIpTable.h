// The SNMP manager table as a block of the user data file (0xA40C0000): one
// 52-byte record per manager, keys 0xA40C0000 + row. This part keeps the
// block as stored, so the user data file loads and saves it whole; the rows'
// meaning for the MIB (keyed get and set, row creation and deletion, the
// [IPAddresses] section) belongs to the SNMP manager table proper.
//
// Thread safety: none inside; the owning user data guards it with its lock.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/DataHeader.h"
#include "foundation/Types.h"

typedef struct _tag_SnmpAgentEntry {
    DataHeader header;            // {52, key, 0, 0}
    uint32_t dwFlags;             // bit 0: row active; bits 4-7: column 7
    uint32_t dwIP;                // first octet in the lowest byte
    uint32_t dwNameKey;           // string keys (0 = none)
    uint32_t dwCommunityKey;
    uint32_t dwPort;
    uint32_t dwPasswordKey;
    uint32_t dwRetryCount;
    uint32_t dwTimeout;
    uint32_t dwRebroadcastDelay;
} SnmpAgentEntry;

static_assert(sizeof(SnmpAgentEntry) == 52, "an SNMP manager record is 52 bytes in the user file");

const uint32_t SNMP_IP_BLOCK_KEY = 0xA40C0000u;
const uint32_t SNMP_IP_RECORD_SIZE = 52;

class CSnmpIpTable : public CDataHeader {
public:
    CSnmpIpTable();
    ~CSnmpIpTable() override;

    // List records when the table holds any, else the packed block's count.
    int GetCount() override;
    // Loads the block; when the file has none and the table holds no block,
    // the table gets an empty block of key. Always 1; WasBlockRead() tells
    // whether the block came from the file.
    BOOL ReadFileBlock(const char* path, uint32_t key) override;
    // The block as stored: header, count and the records, word by word.
    void Serialize(CDataArchive& archive) override;
    // Never used: the table always holds a packed block.
    BOOL CreateFileBlock(uint32_t blockKey) override;
    void OnRemove(POSITION position) override;

    BOOL WasBlockRead() const { return m_bBlockRead; }
    // Grows records shorter than 52 bytes to 52 bytes (zero-filled). 1 also
    // when nothing had to change.
    BOOL ResizeRecords();

    // Engine start (1009), stop and host shutdown (1010) and a changed engine
    // address are announced to no one: nothing to do.
    void NotifySystemUpdate(uint32_t code) { (void)code; }
    void NotifyNewEngineIp() {}

private:
    BOOL m_bBlockRead;
};
