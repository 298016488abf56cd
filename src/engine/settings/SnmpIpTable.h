// The SNMP manager table: the managers known to the engine (IPv4 address,
// name, port, community), block 0xA40C0000 of the user data file, one
// 52-byte record per manager. Keys are dense: row n (1-based) is the record
// of key 0xA40C0000 + n, and removing a row moves the rows after it down by
// one. The table serves group 0x0C of the engine keys to the SNMP manager
// table of the MIB (column << 8 | row), creates and deletes rows for it,
// seeds itself from the [IPAddresses] section of the engine configuration
// file when the user file has no block, and writes that section back.
//
// Texts (name, community, password) live in the user data's string table.
// A table belongs to a CUserExtension, which supplies the string table, the
// save, the lock and the server; a table without an owner loads and saves
// its block and nothing more.
//
// Each record has a serial number in memory (CRowSerials), which stays
// with it when rows are removed: a SET request's record copy finds its
// record again by it, wherever the rows moved meanwhile.
//
// Thread safety: every operation takes the owner's user-data lock (a
// recursive mutex), so a change and its save are one step against other
// changes, saves and reads. Console notifications are sent after the lock is
// released. Text answers are copies in storage of the calling thread
// (CServer::TextAnswer). Pointers into the block (Find) are valid only while
// the caller holds the owner's lock.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/EngineKey.h"
#include "engine/server/RecordCopy.h"
#include "engine/server/RowRecordCopy.h"
#include "engine/settings/UserDataBlock.h"
#include "foundation/DataHeader.h"
#include "foundation/RowSerials.h"
#include "foundation/Types.h"

class CServer;
class CStringTable;
class CUserExtension;

typedef struct _tag_SnmpAgentEntry {
    DataHeader header;            // {52, key, 0, 0}
    uint32_t dwFlags;             // bit 0: row active; bits 4-7: column 7
    uint32_t dwIP;                // first octet in the lowest byte
    uint32_t dwNameKey;           // string keys (0 = none)
    uint32_t dwCommunityKey;
    uint32_t dwPort;
    uint32_t dwPasswordKey;
    uint32_t dwRetryCount;        // kept, not served
    uint32_t dwTimeout;           // kept, not served
    uint32_t dwRebroadcastDelay;  // kept, not served
} SnmpAgentEntry;

static_assert(sizeof(SnmpAgentEntry) == 52, "an SNMP manager record is 52 bytes in the user file");

const uint32_t SNMP_IP_BLOCK_KEY = 0xA40C0000u;
const uint32_t SNMP_IP_RECORD_SIZE = 52;
const uint32_t SNMP_IP_FLAG_ACTIVE = 0x00000001u;
const uint32_t SNMP_IP_FLAG_COLUMN7_SHIFT = 4;  // bits 4-7
const uint32_t SNMP_IP_FLAG_COLUMN7_MASK = 0x000000F0u;
// The row takes one byte of the engine key, so the table holds at most this
// many rows.
const uint32_t SNMP_IP_MAX_ROWS = 255;

class CSnmpIpTable : public CUserDataBlock {
public:
    CSnmpIpTable();
    ~CSnmpIpTable() override;


    // List records when the table holds any, else the packed block's count
    // (the number of rows).
    int GetCount() override;
    // Loads the block. When it was read, records shorter than 52 bytes grow
    // to 52 bytes and every inactive record is removed (the rows after it
    // move down; nothing is saved or announced: loading ends with a save of
    // the whole user file). When the file has no block and the table holds
    // none, the table gets an empty block and imports the [IPAddresses]
    // section. Then the MIB is told the number of rows. Always 1;
    // WasBlockRead() tells whether the block came from the file.
    BOOL ReadFileBlock(const char* path, uint32_t key) override;
    // The block as stored: header, count and the records, word by word.
    void Serialize(CDataArchive& archive) override;
    // Never used: the table always holds a packed block.
    BOOL CreateFileBlock(uint32_t blockKey) override;
    // Removes the record of key (0 when the table does not hold it), moves
    // every later record down one key, saves the user file and announces
    // the removal to the consoles (table changed, 6). 1 when removed. When
    // the record is of an active row and the save fails, the record is put
    // back as it was and nothing is announced (0): the file still holds the
    // row. An inactive row goes even so, since a load drops it anyway.
    BOOL Remove(uint32_t key) override;
    using CDataHeader::Remove;
    void OnRemove(POSITION position) override;

    // The keys of every record's name, community and password, active or
    // not.
    void CollectTextKeys(std::vector<uint32_t>& keys) override;

    BOOL WasBlockRead() const { return m_bBlockRead; }
    // Grows records shorter than 52 bytes to 52 bytes (zero-filled). 1 also
    // when nothing had to change.
    BOOL ResizeRecords();

    // Keyed access for group 0x0C (the value triple of EngineKey.h): column
    // = key bits 8-15, row = bits 0-7. The get presets INTEGER 0, length 4,
    // and always answers; a row or column it does not serve answers that
    // preset. A set of a row or column it does not serve, or of a value of
    // the wrong type, does nothing; otherwise the change is made, and when
    // the row is active (or was, before a status change) the user file is
    // saved and the consoles are told after the lock is released. A text
    // that cannot be stored, or a save that fails, leaves the row as it was
    // (Failed).
    BOOL SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
    KeyedSetResult SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                   uint32_t length);

    // The record of the row a key of group 0x0C names (row = bits 0-7), as
    // a SET request's journal names it: this table and the record's serial.
    // False when the row has no record.
    bool RecordOfKey(uint32_t key, RecordName& name);
    // A copy of that record as stored now, with the texts it names; null
    // when the row has no record. Its Restore writes back what a manager's
    // SET writes (address, name, community, port, column 7, password; not
    // the row's status, which its own column puts back) into the record,
    // wherever it is now, texts under their old keys where those are free;
    // saved when the row is active, and announced (table changed), as any
    // change. False when the record is gone or the save failed (the record
    // then stays as it was).
    std::unique_ptr<CRecordCopy> CopyRecordOfKey(uint32_t key);

    // Appends a zeroed, inactive record; its key, or 0xFFFFFFFF when the
    // table is not loaded, is full or cannot grow. Neither saved nor
    // announced until a SET makes the row active.
    uint32_t SnmpAddRow();
    // Remove(0xA40C0000 | row).
    BOOL SnmpDeleteRow(uint32_t row);

    // The first record of that address, or null. Valid under the owner's
    // lock only.
    SnmpAgentEntry* Find(uint32_t ip);

    // Imports the [IPAddresses] section of g_szCfgFile: each "IP=" line
    // "address,name,port,community" (the community is the rest of the line)
    // becomes an active record, unless it has fewer than four fields, its
    // name contains "Gridwarden", its community is empty or its address is
    // already in the table.
    void SetConfigurationValues();
    // Writes the [IPAddresses] section: one "IP=" line per record, active or
    // not, then an empty line. Texts are written on one line.
    void WriteConfigFileBlock(std::ostream& stream);

    // Engine start (1009), stop and host shutdown (1010) and a changed engine
    // address are announced to no one: nothing to do.
    void NotifySystemUpdate(uint32_t code) { (void)code; }
    void NotifyNewEngineIp() {}

private:

    // The texts a record copy keeps: name, community, password.
    static constexpr int COPIED_TEXTS = 3;
    using RecordCopy = RowRecordCopy<CSnmpIpTable, SnmpAgentEntry, COPIED_TEXTS>;
    friend RecordCopy;
    // A record copy's Restore.
    bool PutBack(uint64_t serial, const SnmpAgentEntry& copy, const KeptString (&texts)[COPIED_TEXTS]);

    // The record of row (1-based), null when none (valid under the lock).
    SnmpAgentEntry* RecordOfRow(uint32_t row);
    // Cuts the record of key out and moves every later key down one; the
    // key base becomes the last record's key. Under the lock; no save.
    BOOL RemoveRecord(uint32_t key);
    // Appends a record (its header is filled here) and counts it; its key,
    // or 0 when it could not be added.
    uint32_t AppendRecord(SnmpAgentEntry& record);
    // Tells the consoles that the table changed (notification 1002).
    void NotifyTableChanged(int32_t argument);

    BOOL m_bBlockRead;
    // The records' serials, rows 1..GetCount() (under the lock).
    CRowSerials m_serials;
};
