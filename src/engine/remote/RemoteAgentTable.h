// The stored records of the remote engines: one 52-byte record per engine
// in block 0xA8000000 of the remote data file (gwrmtext.dat), whose other
// block (0x06000000) holds the texts the records name by string key. The
// remote-engine model (CRemoteAgent) owns the table and that string table.
//
// Record keys are dense: row n (1-based, in record order) has key
// 0xA8100000 + n, the engine's SNMP index is n, and removing a record moves
// every record after it down one row. The table serves group 0x10 of the
// engine keys (column << 8 | row) to the remote-engine table of the MIB,
// imports [GW_Remote] and [GW_Remote_2] of the engine configuration file
// when the remote data file held no block, and is written back by the model.
//
// Data file layout (little-endian words):
//   block header  {dwSize 20, key 0xA8000000, dwOffset 20, dwTotalSize}, dwCount
//   record        {dwSize 52, key, 0, 0}, dwFlags, dwServerKey, dwCommunityKey,
//                 dwPort, dwTrapPort, dwVersion, dwMacAddress, dwHostName,
//                 dwPreferredDevice
// Files of version 12.4.39 and older carry only the words up to dwTrapPort
// (36-byte records); the model resizes such a block at start.
//
// Each record has a serial number in memory (CRowSerials), which stays with
// it when rows are removed: a SET request's record copy finds its record
// again by it, wherever the rows moved meanwhile.
//
// The MIB's rows: an engine marked for removal (NoteLeaving) has lost its
// MIB row already, while its record stays until a worker removes the
// engine. The n-th row of the MIB is the n-th record that is not leaving:
// every keyed access of the MIB (group 0x10, the record copies, the row
// count, a manager's destroy) goes through that mapping, so no SET reaches
// a leaving record, and no access reaches the record of another row.
//
// Thread safety: one recursive lock (GetLock, "RemoteAgentTableMutex")
// guards the block, the key counter and the string table the model hands
// in; every operation takes it. It is a leaf lock: nothing here calls into
// the model, the server or the facade while holding it, except the model's
// save of the file (CRemoteAgent::Update), which takes only this lock. Record pointers
// (GetRecord, GetRecordOfRow) are valid only while the caller holds it;
// callers that pass a record on take a copy.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/EngineIdentity.h"
#include "engine/server/EngineKey.h"
#include "engine/server/RecordCopy.h"
#include "engine/server/RowRecordCopy.h"
#include "foundation/BlockChange.h"
#include "foundation/DataHeader.h"
#include "foundation/Mutex.h"
#include "foundation/RowSerials.h"
#include "foundation/Types.h"

class CRemoteAgent;
class CStringTable;

typedef struct _tag_RemoteAgentTable {
    DataHeader header;  // {20, 0xA8000000, 20, bytes of all records}
    uint32_t dwCount;   // records
} RemoteAgentTable;

typedef struct _tag_RemoteAgentEntry {
    DataHeader header;           // {52, key, 0, 0}
    uint32_t dwFlags;            // bit 0 row active; bits 4-7 SNMP version; bits 8-15 engine type
    uint32_t dwServerKey;        // string keys (0: no string)
    uint32_t dwCommunityKey;
    uint32_t dwPort;             // the engine's SNMP port
    uint32_t dwTrapPort;         // the trap port written into the engine
    uint32_t dwVersion;          // string key of the software version text
    uint32_t dwMacAddress;       // string key of the MAC address text
    uint32_t dwHostName;         // string key of the host name
    uint32_t dwPreferredDevice;  // bytes 0 and 1: device numbers whose alarms count
} RemoteAgentEntry;

static_assert(sizeof(RemoteAgentTable) == 20, "the remote table header is 20 bytes in the file");
static_assert(sizeof(RemoteAgentEntry) == 52, "a remote engine record is 52 bytes in the file");

const uint32_t REMOTE_FILE_MASTER_KEY = 0x24780207u;
const uint32_t REMOTE_FILE_VERSION = 0x0C043500u;
const uint32_t REMOTE_TABLE_BLOCK_KEY = 0xA8000000u;
const uint32_t REMOTE_STRING_BLOCK_KEY = 0x06000000u;
const uint32_t REMOTE_KEY_BASE = 0xA8100000u;
// zwRemoteUpdateNotification: a manager's SET injects a trap.
const uint32_t REMOTE_NOTIFICATION_KEY = 0xA8100100u;
const uint32_t REMOTE_RECORD_SIZE = 52;
const uint32_t REMOTE_FLAG_ACTIVE = 0x00000001u;
const uint32_t REMOTE_FLAG_VERSION_SHIFT = 4;
const uint32_t REMOTE_FLAG_VERSION_MASK = 0x000000F0u;
const uint32_t REMOTE_FLAG_TYPE_SHIFT = 8;
const uint32_t REMOTE_FLAG_TYPE_MASK = 0x0000FF00u;

// Whether a file of this version carries the four words after dwTrapPort:
// newer than 12.4.39 (major 13 or more, minor above 4 or build above 39).
bool RemoteFileHasFullRecords(uint32_t version);

class CRemoteAgentTable : public CDataHeader {
public:
    CRemoteAgentTable();
    ~CRemoteAgentTable() override;

    // The model that activated rows join and that saves the file, and the
    // string table of the remote data file (guarded by this table's lock).
    // Either may be null (a stand-alone table: no strings, no model).
    void SetOwner(CRemoteAgent* remote, CStringTable* strings);
    Mutex& GetLock() { return m_lock; }

    // The base's add (DATA_KEY_NEXT: the next key); a new record (not a
    // replacement) raises dwCount. A block is created first when none is
    // held. The new key, or 0xFFFFFFFF when nothing was added.
    uint32_t Add(DataHeader* record, uint32_t key, BOOL* replaced) override;
    // dwCount; 0 without a block.
    int GetCount() override;
    // The rows of the MIB: the records that are not leaving.
    int GetRowCount();
    // An engine marked for removal has lost its MIB row (key: its record's
    // current key, which follows removals); Forget: its removal was given
    // up, and the row is back.
    void NoteLeaving(uint32_t key);
    void ForgetLeaving(uint32_t key);
    // The key of the record of MIB row `row`; 0 when there is none.
    uint32_t KeyOfRow(uint32_t row);
    // Reads the block; without one an empty block with key base
    // 0xA8100000. Always 1; WasReadFromFile tells whether it came from the
    // file.
    BOOL ReadFileBlock(const char* path, uint32_t blockKey) override;
    void Serialize(CDataArchive& archive) override;
    // Never used: the table always holds a packed block.
    BOOL CreateFileBlock(uint32_t blockKey) override;
    // Removes the record, lowers dwCount, moves every later record down one
    // key (pending destroys follow their records) and sets the
    // key base to the last record's key. 0 when not found.
    BOOL Remove(uint32_t key) override;
    // Remove, and the model's save of the file; when that save fails, the
    // record is put back as it was (false), so that the table holds what
    // the file holds. False also when there is no such record.
    bool RemoveSaved(uint32_t key);
    // A manager's destroy of the record of key, whose engine's removal (the
    // record's included) follows on a worker: saves the file as it will be
    // once the record is gone, and keeps the record in memory, noted as
    // destroyed, so that no later save writes it back (see
    // CopyWithoutDestroyed). False when there is no such record or the save
    // failed (the file is then as it was, and the record is not noted).
    bool SaveWithout(uint32_t key);
    // REQUIRES the lock. While records noted destroyed wait for their
    // removal, copy becomes a stand-alone table of the other records, each
    // later record one key lower per destroyed record before it: the block
    // as the file is to hold it. Otherwise copy is null. False when memory
    // is short.
    bool CopyWithoutDestroyed(std::unique_ptr<CRemoteAgentTable>& copy);
    using CDataHeader::Remove;
    void OnRemove(POSITION position) override;
    // Records of at least their header: a shorter layout (older files, or a
    // record cut short) keeps the words it holds.
    BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const override;
    // Under the lock: the five string keys of every record (server address,
    // community, software version, MAC address, host name; an old 36-byte
    // record holds the first two).
    void CollectTextKeys(std::vector<uint32_t>& keys) override;

    // Header size 20 or record size 52 differ from the block's.
    BOOL IsStructureUpdateAvailable();
    // Header 20, records 52 (new words zero).
    BOOL Resize();
    bool WasReadFromFile() const { return datFileExists; }

    // The records of the remote data file at path against its copy at
    // earlier, paired engine by engine (EngineIdentity::Pair: by MAC
    // address first, then by server address among the records left
    // unpaired): so an engine that moved is one engine, and an engine
    // dropped and another added at its address are two. The records with
    // an address of both (before, now, in row order); the server addresses
    // of the engines of earlier the file lacks (dropped), of those that it
    // holds at another address (moved, their old address), of those
    // earlier lacks (added) and of its active records whose engine earlier
    // lacks or holds inactive (activated). No copy at earlier counts as no
    // records (the backups remove the copy of a file that does not exist).
    // False (change unknown) when path or an existing copy holds no table.
    // Reads the files only.
    struct StoredEngineChange {
        std::vector<EngineIdentity::Stored> before;
        std::vector<EngineIdentity::Stored> now;
        std::vector<std::string> dropped;
        std::vector<std::string> moved;
        std::vector<std::string> added;
        std::vector<std::string> activated;
    };
    static bool EnginesChangedSince(const char* earlier, const char* path, StoredEngineChange* change);
    // Whether the file at path holds a remote-engine table that can be
    // read. Reads the file only.
    static bool IsReadable(const char* path);
    // Under the lock: the row of every record by its server address.
    std::map<std::string, uint32_t> RowsByServer();

    // The one rule of the engines' identity: no two records (and so no two
    // engines, those on their way out included) share a server address or a
    // MAC address. The key of a record other than `key` that a record of
    // key with this address and MAC would share one with (first in row
    // order), or 0 when none. `replacing`: an engine that replaces one on
    // its way out at its own address, under another MAC address (see
    // EngineIdentity::Clash). `replaced`: the key of the record of the
    // engine that the record of key replaces, which does not count (it
    // leaves once the replacement is accepted). Every path that activates,
    // adds, moves or changes the address or MAC of a record asks it.
    uint32_t SharedBy(uint32_t key, const std::string& address, const std::string& mac, bool replacing = false,
                      uint32_t replaced = 0);
    // The texts of the record of key for messages: "address (row n)".
    std::string Describe(uint32_t key);

    // A zeroed record with the next key: its key, or 0xFFFFFFFF.
    uint32_t SnmpAddRow();
    // A manager's create of MIB row `row`: the zeroed record only when the
    // row is the one after the last (GetRowCount() + 1). A row that has a
    // record already is not created again, whatever its status, nor is a
    // row further on: 0xFFFFFFFF, nothing changed.
    uint32_t SnmpAddRow(uint32_t row);
    // Group 0x10: column = bits 8-15, row = bits 0-7. Always 1. Texts are
    // answered from the calling thread's answer storage.
    BOOL SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
    // A change of an active row is saved, and so is a row that goes out of
    // service; when the save fails the row is put back as it was and the
    // SET is refused (Failed). An activation is saved once the model has
    // accepted the engine and before the engine joins it; when that save
    // fails the engine is taken out again, the row stays as it was, and the
    // SET is refused. An activation the model refuses (CRemoteAgent::Join)
    // is refused too: nothing is saved and the row stays as it was (the
    // request that asked for it is taken back). Other SETs answer Done.
    KeyedSetResult SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                   uint32_t length);

    // The record of the row a key of group 0x10 names (row = bits 0-7), as
    // a SET request's journal names it: this table and the record's serial.
    // False when the row has no record.
    bool RecordOfKey(uint32_t key, RecordName& name);
    // A copy of that record as stored now, with the texts it names; null
    // when the row has no record. Its Restore writes back what a manager's
    // SET writes (server address, SNMP version, community, port, trap port,
    // MAC address, host name, preferred devices; never the row's status,
    // which the engine and its model keep) into the record, wherever it is
    // now, texts under their old keys where those are free; saved when the
    // row is active, as any change. False when the record is gone or the
    // save failed (the record then stays as it was).
    std::unique_ptr<CRecordCopy> CopyRecordOfKey(uint32_t key);

    // The engines of [GW_Remote] and [GW_Remote_2] when the file held no
    // block; each imported engine is added to the model and saved.
    void SetConfigurationValues();

    // REQUIRES the lock for the pointer's life: the record of key / row
    // (1-based), or null.
    RemoteAgentEntry* GetRecord(uint32_t key);
    RemoteAgentEntry* GetRecordOfRow(uint32_t row);
    // A copy of the record of key; false when there is none.
    bool CopyRecord(uint32_t key, RemoteAgentEntry* out);
    // Under the lock: the text of a string key (empty for 0 or unknown), and
    // a new string for text (0 for an empty text or no string table).
    std::string TextOf(uint32_t textKey);
    uint32_t StoreText(const char* text, size_t length);
    // Under the lock: a new string for a server address, in its canonical
    // form (EngineIdentity::CanonicalAddress: "127.0.0.02" is stored as
    // "127.0.0.2"). Every path that gives a record its server address
    // stores it so (a manager's SET, a move, an engine met through a
    // trap, the configuration file's import), and the start reads the
    // stored ones so (CanonicalizeAddresses): no two spellings of one
    // address stand side by side in the table.
    uint32_t StoreAddress(const std::string& address);
    // At load: every record's server address in its canonical form. True
    // when one changed (the file is then to be saved again).
    bool CanonicalizeAddresses();
    // Sets one string or number column of the record of key directly (as a
    // manager's SET would, without the model side effects; the server
    // address in its canonical form); true when the record exists.
    bool SetRecordText(uint32_t key, int column, const std::string& text);
    bool SetRecordWord(uint32_t key, int column, uint32_t value);
    // Clears the record's active flag; true when it was set.
    bool SetInactive(uint32_t key);

private:
    // What a removal changes: the block's bytes, the key base and the
    // pending destroys. REQUIRES the lock.
    struct Held {
        BlockCopy block;
        CRowSerials serials;
        std::vector<uint32_t> destroyed;
        std::vector<uint32_t> leaving;
    };
    Held hold();
    // Puts them back; false when memory is short (logged).
    bool putBack(const Held& held);
    // Remove and the model's save; the result of the save, or false when
    // there is no such record. REQUIRES the lock.
    bool removeAndSave(uint32_t key);
    // The record of row when row is 1..dwCount. REQUIRES the lock.
    RemoteAgentEntry* recordOfRow(uint32_t row);
    // The record row (1..dwCount) of MIB row `row`: the row-th record that
    // is not leaving; 0 when there is none. REQUIRES the lock.
    uint32_t recordRowOfMibRow(uint32_t row) const;
    RemoteAgentEntry* recordOfMibRow(uint32_t row);
    bool isLeaving(uint32_t key) const;
    // The current key of the record with `serial`; 0 when it went.
    // REQUIRES the lock.
    uint32_t keyOfSerial(uint64_t serial);
    // dwCount, 0 without a block. REQUIRES the lock.
    size_t rowCount() const;

    // The texts a record copy keeps: server address, community, MAC
    // address, host name.
    static constexpr int COPIED_TEXTS = 4;
    using RecordCopy = RowRecordCopy<CRemoteAgentTable, RemoteAgentEntry, COPIED_TEXTS>;
    friend RecordCopy;
    // A record copy's Restore.
    bool PutBack(uint64_t serial, const RemoteAgentEntry& copy, const KeptString (&texts)[COPIED_TEXTS]);

    void ensureBlock();
    // Imports one section read from the configuration file.
    void importSection(const std::string& server, const std::string& mac, uint32_t version,
                       const std::string& community, uint32_t port, uint32_t trapPort);

    Mutex m_lock;
    CRemoteAgent* m_pRemote;
    CStringTable* m_pStrings;
    bool datFileExists;
    // The current keys of the records whose destroy was answered and whose
    // engines a worker has yet to remove (SaveWithout).
    std::vector<uint32_t> m_destroyed;
    // The current keys of the records whose engines are marked for removal
    // (those of m_destroyed among them): their MIB rows went already.
    std::vector<uint32_t> m_leaving;
    // The SET in progress (under the lock).
    CBlockChange m_change;
    // The records' serials, rows 1..dwCount (under the lock).
    CRowSerials m_serials;
};
