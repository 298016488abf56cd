// The engine property table: the engine's own settings in one 172-byte
// record, block 0xA2000000 of the user data file. It answers the engine
// property ids of group 0 that the server does not answer itself, applies
// SETs with their side effects (save of the user file, a value-changed
// notification to the consoles, start of a discovery), seeds a new record
// from the [GW_Engine] section of the engine configuration file, writes that
// section back and keeps the dirty marks that guard the data files.
//
// Texts live in the user data's string table. A table belongs to a
// CUserExtension, which supplies the string table, the save and the server;
// a table without an owner (the daemon's early read of the engine address)
// reads its block and nothing more.
//
// Thread safety: every operation takes the owner's user-data lock (a
// recursive mutex), so a change and its save are one step against other
// changes, saves and reads. Console notifications are sent after the lock
// is released. Text answers are copies in storage of the calling thread
// (CServer::TextAnswer).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/EngineKey.h"
#include "engine/server/RecordCopy.h"
#include "engine/settings/UserDataBlock.h"
#include "foundation/DataHeader.h"
#include "foundation/Types.h"

class CUserExtension;
class CServer;
class CStringTable;
struct EnginePropertyEntry;
struct EngineNotices;

typedef struct _tag_DeviceEngineTable {
    DataHeader header;                    // 0: {172, block key, 0, 0}
    uint32_t dwFlags;                     // 16: flag word (ENGINE_FLAG_*)
    uint32_t dwActionFlags;               // 20: remote-event actions supported
    uint32_t dwAgentIP;                   // 24
    uint32_t dwAgentPort;                 // 28
    uint32_t dwShutdownDelay;             // 32
    uint32_t dwSMTPServerKey;             // 36: string keys (0 = none)
    uint32_t dwSMTPFromKey;               // 40
    uint32_t dwModemPortKey;              // 44
    uint32_t dwSMTPServerPort;            // 48
    uint32_t dwSMTPLoginKey;              // 52
    uint32_t dwSMTPPasswdKey;             // 56
    uint32_t dwFlags1;                    // 60: second flag word (ENGINE_FLAG1_*)
    uint32_t dwBroadcastIPAddrKey;        // 64
    uint32_t dwDataLogInterval;           // 68
    uint32_t dwDataLogDuration;           // 72
    uint32_t dwADNetworkKey;              // 76: discovery network text
    uint32_t dwADNumComm;                 // 80
    uint32_t dwADCommStrKey;              // 84: discovery community list text
    uint32_t dw__UNUSED;                  // 88
    uint32_t dwMCRefContact;              // 92
    uint32_t dwMCNumRemContacts;          // 96
    uint32_t dwMCRemContacts;             // 100
    uint32_t dwMCTrap;                    // 104
    uint32_t dwRemoteTrapPort;            // 108: 0 means 162
    uint32_t dwLocalCommunity;            // 112: the agent's community text
    uint32_t dwRemoteLoopbackDelay;       // 116: minutes
    uint32_t dwRemoteThreadCount;         // 120: engines per remote worker
    uint32_t dwLastLocalIpAddress;        // 124: first octet in the lowest byte
    uint32_t dwAutoUpdateTrapMinutes;     // 128
    uint32_t dwRemoteAlarmSnmpCategory;   // 132
    uint32_t dwRemoteAlarmSnmpContacts;   // 136
    uint32_t dwRemoteAlarmEmailCategory;  // 140
    uint32_t dwRemoteAlarmEmailContacts;  // 144
    uint32_t dwEventLogEmailFreq;         // 148
    uint32_t dwEventLogEmailTime;         // 152
    uint32_t dwEventLogEmailContacts;     // 156
    uint32_t dwEventLogEmailMaxSize;      // 160
    uint32_t dwEventLogEmailFreqParam;    // 164
    uint32_t dwEventLogMaxSize;           // 168: 100 to 20000
} DeviceEngineTable;

static_assert(sizeof(DeviceEngineTable) == 172, "the engine property record is 172 bytes in the user file");

const uint32_t ENGINE_PROPERTY_BLOCK_KEY = 0xA2000000u;
const uint32_t ENGINE_PROPERTY_RECORD_SIZE = 172;
// The file version stamped on the table after loading.
const uint32_t ENGINE_PROPERTY_VERSION = 0x0C043500u;

// dwFlags
const uint32_t ENGINE_FLAG_POWER_SCHEME_SHIFT = 12;  // bits 12-15
const uint32_t ENGINE_FLAG_POWER_SCHEME_MASK = 0x0000F000u;
const uint32_t ENGINE_FLAG_BUSINESS_SCHEME = 1u << 13;
const uint32_t ENGINE_FLAG_HIBERNATION = 1u << 20;
const uint32_t ENGINE_FLAG_NEW_RECORD = 1u << 22;
const uint32_t ENGINE_FLAG_AUTODISCOVERY = 1u << 23;
const uint32_t ENGINE_FLAG_SHUTDOWN_ALL = 1u << 24;
const uint32_t ENGINE_FLAG_BROADCAST = 1u << 26;
const uint32_t ENGINE_FLAG_SMTP_AUTH = 1u << 27;
const uint32_t ENGINE_FLAG_HOME_SHUTDOWN_SHIFT = 28;  // bits 28-31
const uint32_t ENGINE_FLAG_HOME_SHUTDOWN_MASK = 0xF0000000u;

// dwFlags1
const uint32_t ENGINE_FLAG1_BROADCAST_LOCAL = 1u << 0;
const uint32_t ENGINE_FLAG1_BROADCAST_NETWORK = 1u << 1;
const uint32_t ENGINE_FLAG1_BROADCAST_IP = 1u << 2;
const uint32_t ENGINE_FLAG1_SHUTDOWN_TIMER = 1u << 4;
const uint32_t ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP = 1u << 5;
const uint32_t ENGINE_FLAG1_DATA_LOG_TEXT = 1u << 6;
const uint32_t ENGINE_FLAG1_DATA_LOG_APPEND = 1u << 7;
const uint32_t ENGINE_FLAG1_EVENT_LOG_TEXT = 1u << 8;
const uint32_t ENGINE_FLAG1_EVENT_LOG_APPEND = 1u << 9;
const uint32_t ENGINE_FLAG1_EXTENDED_VALUES = 1u << 10;
const uint32_t ENGINE_FLAG1_REMOTE_RECONFIGURATION = 1u << 11;
const uint32_t ENGINE_FLAG1_USE_LAST_LOCAL_IP = 1u << 12;
// Dirty marks, bits 24-31.
const uint32_t ENGINE_DIRTY_MASK = 0xFF000000u;
const uint32_t ENGINE_DIRTY_REMOTE_ADDED = 0x10000000u;
const uint32_t ENGINE_DIRTY_REMOTE_DELETED = 0x20000000u;
const uint32_t ENGINE_DIRTY_REMOTE_ACTIVATED = 0x40000000u;

// The remote-engine workers wait at most this many minutes between idle
// rounds, so that the wait in milliseconds fits a signed 32-bit count.
const uint32_t ENGINE_MAX_LOOPBACK_MINUTES = 35791;

class CDeviceEngineTable : public CUserDataBlock {
public:
    CDeviceEngineTable();
    ~CDeviceEngineTable() override;


    // Keyed access for the engine property ids (the value triple of
    // EngineKey.h). The get presets INTEGER 0, length 4, and always answers;
    // without a record or for an unknown id it answers that preset. A set
    // without a record, of an id above 75 or of an id that takes no sets
    // does nothing (Done); otherwise the change is saved and, for most ids,
    // announced to the consoles after the lock is released. A value that
    // SnmpCheckValByKey refuses is refused unchanged; a change that cannot
    // be made (a text not stored, the agent's lock not had) or saved is
    // taken back (Failed) and announced to nobody.
    BOOL SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
    KeyedSetResult SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                   uint32_t length);
    // Whether a SET of property id `key` is accepted and ignored: an id the
    // table does not list, one above 75 or one whose SET it gives as
    // ignored. SnmpSetValByKey does nothing for these.
    static bool IgnoresSet(uint32_t key);
    // Whether a SET of property id `key` starts something that cannot be
    // taken back: a discovery start or cancel (54, 55), a remote engine's
    // move to the manager's address (75).
    static bool SetIsFinal(uint32_t key);
    // Whether a SET of this value could be applied, without applying it:
    // the community (id 17) takes at most AGENT_COMMUNITY_MAX_LENGTH bytes
    // (WrongLength) and no NUL byte (WrongValue); every other value is Done.
    static KeyedSetResult SnmpCheckValByKey(uint32_t key, uint32_t type, const void* value, uint32_t length);

    // For a manager's request that may fail after its SET of property id
    // `key` (RecordCopy.h). WritesRecord: whether that SET writes the
    // record (the table holds one, and the id's SET is neither ignored nor
    // final). CopyForSet: a copy of what it writes, as stored now: the
    // word and bits the id's entry names (those it shows and those its SET
    // writes besides, as the power scheme clears the broadcast flag) and,
    // for a text, the text. Null when the SET writes nothing. Its Restore
    // writes back exactly those bits, under the lock, and nothing else of
    // the record (the dirty marks and every other word stay as they are
    // now); a text comes back under its old key where that key is free.
    // The change is saved and announced to the consoles with the values a
    // GET then answers, for every id whose bits changed back; false when
    // it could not be stored or saved (the record then stays as it was).
    // The copy keeps a reference to this table.
    bool WritesRecord(uint32_t key);
    std::unique_ptr<CRecordCopy> CopyForSet(uint32_t key);

    // Loads block key from path. When the file has no good block and the
    // table holds no record, a new record with the defaults is built and,
    // when the table belongs to a server, seeded from [GW_Engine] and given
    // the engine's address. A record read from a file is grown to 172 bytes
    // (Resize); a loopback delay of 0 becomes 1. With a server, a stored
    // community becomes the agent's. Always 1; WasBlockRead() tells whether
    // the block came from the file.
    BOOL ReadFileBlock(const char* path, uint32_t key) override;
    // Loading reads the words the file's version holds (words it does not
    // hold keep the defaults of a new record); saving writes every word of
    // the block.
    void Serialize(CDataArchive& archive) override;
    // Never used: the table always has its one packed record.
    BOOL CreateFileBlock(uint32_t blockKey) override;
    void OnRemove(POSITION position) override;
    // One structure (ValidateStructureBlock) of at least its header; a
    // record shorter than its file's version writes keeps the words it holds.
    BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const override;

    // The keys of the record's texts (every text property).
    void CollectTextKeys(std::vector<uint32_t>& keys) override;

    BOOL WasBlockRead() const { return m_bBlockRead; }
    // Grows a stored record shorter than 172 bytes to 172 bytes; the added
    // words take the defaults of a new record and an event-log maximum of 0
    // becomes 1000. 1 also when nothing had to change.
    BOOL Resize();

    // Applies the [GW_Engine] section of g_szCfgFile to the record; nothing
    // without a record or file.
    void SetConfigurationValues();
    // Writes the [GW_Engine] section (texts with CR and LF as spaces).
    void WriteConfigFileBlock(std::ostream& stream);

    // Dirty marks (bits 24-31 of dwFlags1; other bits of mask are ignored).
    // Setting a mark none of whose bits is set yet first backs up every
    // data file when no mark at all was set, then saves the user file.
    // SetDirtyBit answers FALSE, and sets nothing, when that backup fails
    // or the user file with the first mark cannot be saved: the change the
    // mark was to guard must then not be made. Otherwise TRUE (also when
    // there is no record, or a later mark's save fails: the first mark is
    // on disk). Clearing saves the user file when no mark remains; when
    // that save fails the marks stay set, in memory as in the file, and
    // ClrDirtyBit answers FALSE (TRUE otherwise, also when none of the
    // marks was set).
    BOOL SetDirtyBit(uint32_t mask);
    BOOL ClrDirtyBit(uint32_t mask);
    BOOL IsDirtyBit();
    // The marks set (bits 24-31 of dwFlags1); 0 without a record.
    uint32_t GetDirtyMarks();

    // Accessors; without a record they answer 0 (and the defaults' delay
    // and thread count).
    BOOL IsAutoDiscoveryAtStartup();
    BOOL IsBroadcastEnabled();
    uint32_t GetFlags();
    BOOL isUseLastLocalIp();
    uint32_t GetLastLocalIpAddress();
    void SetLastLocalIpAddress(uint32_t ip);  // no save
    uint32_t GetRemoteTrapPort();
    void SetRemoteTrapPort(uint32_t port);  // no save
    // Minutes between idle rounds of remote polling; never 0.
    uint32_t GetRemoteLoopbackDelay();
    // The same in milliseconds, at most ENGINE_MAX_LOOPBACK_MINUTES minutes.
    uint32_t GetRemoteLoopbackDelayMs();
    uint32_t GetRemoteThreadCount();
    BOOL IsActionSupported(uint32_t mask);
    BOOL IsCumulativeShutdown();
    // Copies of the discovery network and community list texts; empty when
    // unset.
    std::string GetNetwork();
    std::string GetCommStr();
    // When the business scheme bit is clear: the SET of id 5 with 2, which
    // switches broadcasting off (announced).
    void setBusinessPowerScheme();
    // Stores the agent's address as the last local address; marks the
    // stored address as current when it already was that address.
    void SetEngineIpValues(DeviceEngineTable* record);

    // The record, null when none is held (valid under the owner's lock).
    DeviceEngineTable* GetRecord() const;
    // A copy of the record; false when none is held.
    bool CopyRecord(DeviceEngineTable& copy);

    // The defaults of a new record (without the bits that need a server).
    static void FillDefaults(DeviceEngineTable& record, uint32_t key);

    // The daemon's early read, before the server exists: the engine address
    // stored in the user data file at path when the file holds the block and
    // it says to use its last local address.
    static BOOL ReadPinnedAddress(const char* path, uint32_t* address);

    // Answered, never stored.
    uint32_t m_dwAddProtocol;
    std::string m_strAddPort;

private:
    BOOL CreateDefaultRecord(uint32_t key);


    // Makes the change of one SET under the lock; false when nothing is to
    // be saved (a value of the wrong type), or when the change could not be
    // made (*failed: a text that cannot be stored, a community the agent
    // refused).
    bool ApplySet(const EnginePropertyEntry& entry, uint32_t managerIp, uint32_t type, const void* value,
                  uint32_t length, EngineNotices& notices, bool* failed);
    // Puts the agent's community back to the stored one after a change of
    // it was taken back.
    void RestoreAgentCommunity();
    void GetSpecial(uint32_t id, uint32_t managerIp, DeviceEngineTable& record, uint32_t* type, KeyedSlot* value,
                    uint32_t* length, bool* ping);
    // The answer to a GET of the entry's id (under the lock).
    void AnswerEntry(const EnginePropertyEntry& entry, uint32_t managerIp, DeviceEngineTable& record, uint32_t* type,
                     KeyedSlot* value, uint32_t* length, bool* ping);
    // Notification 1001 of an id's value to the consoles (without the lock).
    void NotifyConsoles(uint32_t id, uint32_t type, const void* value, uint32_t length);

    class SetCopy;
    // SetCopy::Restore: see CopyForSet.
    bool RestoreSet(const EnginePropertyEntry& entry, uint32_t storedWord, const KeptString& text);

    BOOL m_bBlockRead;
};
