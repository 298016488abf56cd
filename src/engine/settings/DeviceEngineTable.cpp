/*
 * Holds the engine's property record, one fixed-layout DeviceEngineTable kept in the data block of
 * a CUserDataBlock, and serves it three ways: keyed GETs and SETs by property id through the
 * PROPERTIES table, the [GW_Engine] section of the configuration file through CONFIG_KEYS, and
 * typed accessors for other engine code. Loading runs ReadFileBlock, then Serialize (which reads
 * only the word runs the file's writer stored), then Resize, falling back to a default record. A
 * SET is checked by SnmpCheckValByKey, applied by ApplySet under the lock between BeginChange and
 * SaveChange or RevertChange, and announced to the consoles only after the lock is released.
 * SetCopy and RestoreSet put a SET's bits back when a larger request fails, and the dirty marks in
 * dwFlags1 are bracketed by data file backups and saves.
 */
#include "engine/settings/DeviceEngineTable.h"

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <utility>

#include "engine/server/EngineGlobals.h"
#include "engine/remote/EngineIdentity.h"
#include "engine/settings/EnginePropertyOids.h"
#include "engine/server/Server.h"
#include "engine/server/SystemQueue.h"
#include "engine/settings/UserExtension.h"
#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/IniFile.h"
#include "foundation/IpHelpers.h"
#include "foundation/StringTable.h"

// How a property id is answered and how a SET of it is applied.
enum EngineGetKind : uint8_t {
    GET_CONSTANT,  // the entry's constant
    // A clear bit answers 2 rather than 0, the same 1/2 convention SET_FLAG takes, so a value read
    // by a GET and sent back as a SET leaves the bit as it was.
    GET_FLAG,      // 1 when the bit is set, else 2
    GET_NUMBER,    // the word
    GET_TEXT,      // the text whose key the word holds
    GET_SPECIAL,   // by id (GetSpecial)
};

// Chosen per entry independently of the GET kind: id 17 is answered as GET_TEXT but set by
// SET_SPECIAL, and id 7 is answered by GetSpecial but set as a plain flag.
enum EngineSetKind : uint8_t {
    SET_IGNORED,  // nothing happens, nothing is saved
    SET_FLAG,     // 1 sets the bit, 2 clears it, other values change nothing
    SET_NUMBER,   // the value, through the entry's rule when it has one
    SET_TEXT,     // the octets as a new text (an empty text: no text)
    SET_SPECIAL,  // by id (ApplySet)
};

// A number rule: whether the SET's value is stored, and as what.
typedef bool (*EngineNumberRule)(int32_t value, uint32_t* stored);

// One row of PROPERTIES, built by the constexpr helpers below. offset and mask describe the word
// and bits a GET reads; together with also they are the bits RestoreSet puts back and that
// writtenEntry requires before a SET gets a copy.
struct EnginePropertyEntry {
    uint32_t id;
    EngineGetKind get;
    EngineSetKind set;
    uint32_t offset;  // of the word in the record (flags: the flag word)
    uint32_t mask;    // the bits of that word the id shows (a flag: its bit; a number or text: all)
    // The answer of GET_CONSTANT entries; special() entries with GET_CONSTANT (ids 54 and 55) pass
    // 2 here.
    int32_t constant;
    // Null stores the SET's value as given. A rule that returns false leaves the word unchanged,
    // yet ApplySet still reports the SET as applied, so the record is saved and the SET answers
    // Done.
    EngineNumberRule rule;
    bool notify;  // a SET is announced to the consoles (notification 1001)
    uint32_t also;  // other bits of that word a SET writes, which other ids show
};

// Up to two console notifications of one SET, sent after the lock is
// released.
struct EngineNotices {
    struct Notice {
        uint32_t id;
        uint32_t type;
        const void* value;
        uint32_t length;
        int32_t integer;  // the value when the notice carries its own integer
    };
    // Room for two: a SET's own notice plus the id 21 notice that ApplySet adds for id 5. add and
    // addInteger drop anything beyond that without a signal.
    Notice notices[2];
    int count = 0;

    // Only the pointer is kept, so the value must live until the NotifyConsoles loop in
    // SnmpSetValByKey; there it is the caller's SET buffer, which outlives the call.
    void add(uint32_t id, uint32_t type, const void* value, uint32_t length) {
        if (count < 2) {
            notices[count++] = {id, type, value, length, 0};
        }
    }
    // The notice carries its own integer so that no caller buffer has to outlive the notice, as
    // for the id 21 value 2 that id 5 adds.
    void addInteger(uint32_t id, int32_t value) {
        if (count < 2) {
            notices[count] = {id, KEYED_INTEGER, nullptr, 4, value};
            // value points into this object's own array, so the integer lives as long as the
            // EngineNotices; a member-wise copy of the object would keep pointing at the first
            // object's slot.
            notices[count].value = &notices[count].integer;
            ++count;
        }
    }
};

namespace {

// Byte offset of a record field; the tables address words by offset so that wordAt can reach any
// of them with one piece of code. The macro is undefined again after CONFIG_KEYS.
#define FIELD(name) static_cast<uint32_t>(offsetof(DeviceEngineTable, name))

const uint32_t FLAGS = FIELD(dwFlags);
const uint32_t FLAGS1 = FIELD(dwFlags1);

// Clamps instead of refusing and always returns true: a SET of 50 stores 100, 30000 stores 20000,
// 500 stores 500.
bool eventLogMaxSize(int32_t value, uint32_t* stored) {
    *stored = static_cast<uint32_t>(value < 100 ? 100 : (value > 20000 ? 20000 : value));
    return true;
}

// 0 becomes 1, the same floor ReadFileBlock and SetConfigurationValues put on the loop-back delay.
// Any other value, negatives included, is stored as its unsigned bit pattern, so -1 stores
// 0xFFFFFFFF.
bool notZero(int32_t value, uint32_t* stored) {
    *stored = value == 0 ? 1 : static_cast<uint32_t>(value);
    return true;
}

// Only 1, 7, 30, 90 or 180 are stored. Any other value returns false, which leaves the word as it
// was while the SET still counts as applied and is saved.
bool dataLogDuration(int32_t value, uint32_t* stored) {
    for (int32_t allowed : {1, 7, 30, 90, 180}) {
        if (value == allowed) {
            *stored = static_cast<uint32_t>(value);
            return true;
        }
    }
    return false;
}

const uint32_t WHOLE_WORD = 0xFFFFFFFFu;

// A constant has mask 0 and no SET, so writtenEntry never asks for a copy of it.
constexpr EnginePropertyEntry constant(uint32_t id, int32_t value) {
    return {id, GET_CONSTANT, SET_IGNORED, 0, 0, value, nullptr, false, 0};
}
// bit is a bit number, not a mask: flag(2, FLAGS, 23, ...) gives mask 0x00800000.
constexpr EnginePropertyEntry flag(uint32_t id, uint32_t word, uint32_t bit, EngineSetKind set, bool notify) {
    return {id, GET_FLAG, set, word, 1u << bit, 0, nullptr, notify, 0};
}
constexpr EnginePropertyEntry number(uint32_t id, uint32_t offset, EngineSetKind set, EngineNumberRule rule,
                                     bool notify) {
    // A number shows the whole word, so RestoreSet puts back all 32 bits of it.
    return {id, GET_NUMBER, set, offset, WHOLE_WORD, 0, rule, notify, 0};
}
constexpr EnginePropertyEntry text(uint32_t id, uint32_t offset, EngineSetKind set, bool notify) {
    return {id, GET_TEXT, set, offset, WHOLE_WORD, 0, nullptr, notify, 0};
}
// An id answered or set by its own code (GetSpecial, ApplySet) that holds
// no word of the record.
constexpr EnginePropertyEntry special(uint32_t id, EngineGetKind get, EngineSetKind set, int32_t value, bool notify) {
    return {id, get, set, 0, 0, value, nullptr, notify, 0};
}
// An id answered or set by its own code that holds bits of a word: the
// bits it shows and those its SET writes besides.
constexpr EnginePropertyEntry specialBits(uint32_t id, EngineSetKind set, uint32_t offset, uint32_t mask,
                                          uint32_t also, bool notify) {
    return {id, GET_SPECIAL, set, offset, mask, 0, nullptr, notify, also};
}

const bool NOTIFY = true;
const bool QUIET = false;

// Every engine property id the table serves; ids it does not list answer
// INTEGER 0 and ignore SETs.
const EnginePropertyEntry PROPERTIES[] = {
    flag(2, FLAGS, 23, SET_FLAG, NOTIFY),                                    // zwEngineAutoDiscoverEnable
    flag(4, FLAGS, 24, SET_FLAG, NOTIFY),                                    // zwEngineShutdownReq
    // A SET of the power scheme also switches broadcasting off (id 21).
    specialBits(5, SET_SPECIAL, FLAGS, ENGINE_FLAG_POWER_SCHEME_MASK, ENGINE_FLAG_BROADCAST,
                NOTIFY),                                                      // zwEnginePowerSchemeType
    specialBits(7, SET_FLAG, FLAGS, ENGINE_FLAG_HIBERNATION, 0, NOTIFY),     // zwEngineHibernateEnable
    text(8, FIELD(dwSMTPServerKey), SET_TEXT, NOTIFY),                       // zwEngineSMTPServer
    text(9, FIELD(dwSMTPFromKey), SET_TEXT, NOTIFY),                         // zwEngineSMTPFrom
    special(10, GET_SPECIAL, SET_IGNORED, 0, QUIET),                         // zwEngineOnline
    constant(11, 1),                                                         // zwEngineType
    constant(12, 13),                                                        //
    constant(13, 1000),                                                      // zwEngineDataLogMaxSize
    number(14, FIELD(dwEventLogMaxSize), SET_NUMBER, eventLogMaxSize, NOTIFY),  // zwEngineEventLogMaxSize
    constant(15, 65535),                                                     // zwEngineEvtSupportedMask
    text(16, FIELD(dwModemPortKey), SET_TEXT, NOTIFY),                       // zwEngineModemPort
    text(17, FIELD(dwLocalCommunity), SET_SPECIAL, QUIET),                   // zwEngineLocalCommunity
    specialBits(18, SET_SPECIAL, FLAGS, ENGINE_FLAG_HOME_SHUTDOWN_MASK, 0, NOTIFY),  // zwEngineHomeShutdownType
    flag(21, FLAGS, 26, SET_FLAG, NOTIFY),                                   // zwEngineEnableBroadcast
    special(22, GET_SPECIAL, SET_IGNORED, 0, QUIET),                         // zwEngineAddDeviceProtocol
    special(23, GET_SPECIAL, SET_IGNORED, 0, QUIET),                         // zwEngineAddDevicePort
    number(25, FIELD(dwSMTPServerPort), SET_NUMBER, nullptr, NOTIFY),        // zwEngineSMTPPort
    number(26, FIELD(dwRemoteLoopbackDelay), SET_NUMBER, notZero, QUIET),    // zwEngineRemoteLoopbackDelay
    special(27, GET_SPECIAL, SET_IGNORED, 0, QUIET),                         // zwEngineCriticalStates
    number(28, FIELD(dwRemoteThreadCount), SET_NUMBER, nullptr, QUIET),      // zwEngineRemoteThreadCount
    specialBits(29, SET_SPECIAL, FIELD(dwLastLocalIpAddress), WHOLE_WORD, 0, QUIET),  // zwEngineLastLocalIpAddress
    number(30, FIELD(dwAutoUpdateTrapMinutes), SET_IGNORED, nullptr, QUIET),  // zwEngineAutoUpdateTrapMinutes
    flag(32, FLAGS, 27, SET_FLAG, NOTIFY),                                   // zwEngineSMTPAuth
    text(33, FIELD(dwSMTPLoginKey), SET_TEXT, NOTIFY),                       // zwEngineSMTPLogin
    text(34, FIELD(dwSMTPPasswdKey), SET_TEXT, NOTIFY),                      // zwEngineSMTPPasswd
    flag(35, FLAGS1, 0, SET_FLAG, NOTIFY),                                   // zwEngineEnableBroadcastLoc
    flag(36, FLAGS1, 1, SET_FLAG, NOTIFY),                                   // zwEngineEnableBroadcastNet
    flag(37, FLAGS1, 2, SET_FLAG, NOTIFY),                                   // zwEngineEnableBroadcastIPLoc
    text(38, FIELD(dwBroadcastIPAddrKey), SET_TEXT, NOTIFY),                 // zwEngineBroadcastIPAddr
    flag(39, FLAGS1, 4, SET_FLAG, NOTIFY),                                   // zwEngineEnableShutdownTimer
    flag(40, FLAGS1, 5, SET_FLAG, NOTIFY),                                   // zwEngineAutoDiscoverAtStartup
    number(43, FIELD(dwDataLogInterval), SET_NUMBER, nullptr, NOTIFY),       // zwEngineDataLogInterval
    number(44, FIELD(dwDataLogDuration), SET_NUMBER, dataLogDuration, NOTIFY),  // zwEngineDataLogDuration
    flag(45, FLAGS1, 6, SET_FLAG, NOTIFY),                                   // zwEngineDataLogTextFile
    flag(46, FLAGS1, 7, SET_FLAG, NOTIFY),                                   // zwEngineDataLogAppend
    flag(47, FLAGS1, 8, SET_FLAG, NOTIFY),                                   // zwEngineEventLogTextFile
    flag(48, FLAGS1, 9, SET_FLAG, NOTIFY),                                   // zwEngineEventLogAppend
    flag(49, FLAGS1, 10, SET_FLAG, NOTIFY),                                  // zwEngineWriteExtValues
    text(51, FIELD(dwADNetworkKey), SET_TEXT, NOTIFY),                       // zwEngineIpAutoDiscoverNetworkIp
    number(52, FIELD(dwADNumComm), SET_NUMBER, nullptr, NOTIFY),             // zwEngineIpAutoDiscoverNumCommunities
    text(53, FIELD(dwADCommStrKey), SET_TEXT, NOTIFY),                       // zwEngineIpAutoDiscoverCommStr
    special(54, GET_CONSTANT, SET_SPECIAL, 2, NOTIFY),                       // zwEngineForceIpAutoDiscover
    special(55, GET_CONSTANT, SET_SPECIAL, 2, NOTIFY),                       // zwEngineCancelIpAutoDiscover
    number(58, FIELD(dwRemoteTrapPort), SET_IGNORED, nullptr, QUIET),        // zwEngineRemoteTrapPort
    text(59, FIELD(dwMCRefContact), SET_IGNORED, QUIET),                     // zwEngineMassConfigRefContact
    number(60, FIELD(dwMCNumRemContacts), SET_IGNORED, nullptr, QUIET),      // zwEngineMassConfigNumRemContacts
    text(61, FIELD(dwMCRemContacts), SET_IGNORED, QUIET),                    // zwEngineMassConfigRemContacts
    constant(64, 2),                                                         // zwEngineMassConfigForce
    constant(65, 2),                                                         // zwEngineMassConfigCancel
    number(66, FIELD(dwMCTrap), SET_IGNORED, nullptr, QUIET),                // zwEngineMassConfigTrap
    constant(70, 0),                                                         // zwEngineAttributesSupported
    constant(71, 0),                                                         // zwEngineAttributesHttpPort
    constant(72, 0),                                                         // zwEngineAttributesHttpsPort
    constant(73, 0),                                                         // zwEngineAttributesTelnetPort
    constant(74, 0),                                                         // zwEngineAttributesFtpPort
    special(75, GET_SPECIAL, SET_SPECIAL, 0, QUIET),                         // zwEngineRemoteMacAddress
    number(87, FIELD(dwEventLogEmailFreq), SET_IGNORED, nullptr, QUIET),     // zwEngineEventLogEmailFreq
    number(88, FIELD(dwEventLogEmailTime), SET_IGNORED, nullptr, QUIET),     // zwEngineEventLogEmailTime
    number(89, FIELD(dwEventLogEmailContacts), SET_IGNORED, nullptr, QUIET),  // zwEngineEventLogEmailContacts
    number(90, FIELD(dwEventLogEmailMaxSize), SET_IGNORED, nullptr, QUIET),   // zwEngineEventLogEmailMaxSize
    number(91, FIELD(dwEventLogEmailFreqParam), SET_IGNORED, nullptr, QUIET),  // zwEngineEventLogEmailFreqParam
    flag(92, FLAGS1, 11, SET_IGNORED, QUIET),                                // zwEngineRemoteAllowReconfiguration
    constant(93, 2),                                                         // zwEngineRemoteResetHeartbeat
    special(94, GET_SPECIAL, SET_IGNORED, 0, QUIET),                         // zwEngineRemoteTrapIpAndPort
};

// SETs of ids above this one are ignored.
const uint32_t LAST_SETTABLE_ID = 75;

// Linear search; the first entry with the id wins, so ids in PROPERTIES must stay unique. Null for
// an unlisted id, which SnmpGetValByKey answers as INTEGER 0 and IgnoresSet treats as ignored.
const EnginePropertyEntry* findProperty(uint32_t id) {
    for (const EnginePropertyEntry& entry : PROPERTIES) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// How a [GW_Engine] key is read and written.
enum ConfigKind : uint8_t {
    CONFIG_FLAG,      // "1" sets the bit, anything else clears it; written 0 or 1
    CONFIG_NUMBER,    // atoi; written in decimal
    CONFIG_TEXT,      // a text; written only when set
    CONFIG_SHUTDOWN,  // exactly "All" sets the bit; written "All" or "One"
    CONFIG_ADDRESS,   // a valid dotted address
};

// offset and mask work as in EnginePropertyEntry; mask is read only for the flag and shutdown
// kinds. Keys with written false (EventLogMaxSize, EngineIPAddress) are read from the file but
// WriteConfigFileBlock skips them.
struct ConfigEntry {
    const char* key;
    ConfigKind kind;
    uint32_t offset;
    uint32_t mask;
    bool written;
};

constexpr ConfigEntry configFlag(const char* key, uint32_t word, uint32_t bit) {
    return {key, CONFIG_FLAG, word, 1u << bit, true};
}

// The [GW_Engine] keys, in the order they are written.
const ConfigEntry CONFIG_KEYS[] = {
    configFlag("DataLogAppend", FLAGS1, 7),
    {"DataLogDuration", CONFIG_NUMBER, FIELD(dwDataLogDuration), 0, true},
    {"DataLogInterval", CONFIG_NUMBER, FIELD(dwDataLogInterval), 0, true},
    configFlag("DataLogTextFile", FLAGS1, 6),
    configFlag("EnableAutoDiscovery", FLAGS, 23),
    configFlag("DisableAutoDiscoveryAtStartup", FLAGS1, 5),
    configFlag("EnableBroadcast", FLAGS, 26),
    configFlag("EnableHibernation", FLAGS, 20),
    configFlag("EnableLocalBroadcast", FLAGS1, 0),
    configFlag("EnableNetworkBroadcast", FLAGS1, 1),
    configFlag("EnableShutdownTimer", FLAGS1, 4),
    configFlag("EventLogAppend", FLAGS1, 9),
    configFlag("EventLogTextFile", FLAGS1, 8),
    {"AutoUpdateTrapMinutes", CONFIG_NUMBER, FIELD(dwAutoUpdateTrapMinutes), 0, true},
    {"RemoteLoopbackDelay", CONFIG_NUMBER, FIELD(dwRemoteLoopbackDelay), 0, true},
    {"RemoteThreadCount", CONFIG_NUMBER, FIELD(dwRemoteThreadCount), 0, true},
    {"RemoteTrapPort", CONFIG_NUMBER, FIELD(dwRemoteTrapPort), 0, true},
    {"ShutdownRequired", CONFIG_SHUTDOWN, FLAGS, ENGINE_FLAG_SHUTDOWN_ALL, true},
    configFlag("SMTPAuthenticationRequired", FLAGS, 27),
    {"SMTPFrom", CONFIG_TEXT, FIELD(dwSMTPFromKey), 0, true},
    {"SMTPLogin", CONFIG_TEXT, FIELD(dwSMTPLoginKey), 0, true},
    {"SMTPPassword", CONFIG_TEXT, FIELD(dwSMTPPasswdKey), 0, true},
    {"SMTPPort", CONFIG_NUMBER, FIELD(dwSMTPServerPort), 0, true},
    {"SMTPServer", CONFIG_TEXT, FIELD(dwSMTPServerKey), 0, true},
    configFlag("WriteExtendedValues", FLAGS1, 10),
    {"EventLogMaxSize", CONFIG_NUMBER, FIELD(dwEventLogMaxSize), 0, false},
    {"EngineIPAddress", CONFIG_ADDRESS, FIELD(dwLastLocalIpAddress), 0, false},
};

#undef FIELD

// Reinterprets the record's bytes at offset as one 32-bit word. The offset must leave four bytes
// inside the record; every offset used here comes from FIELD.
uint32_t& wordAt(DeviceEngineTable& record, uint32_t offset) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(&record) + offset);
}

}  // namespace

// m_bBlockRead stays FALSE until ReadFileBlock loads a block from the file; ReadPinnedAddress uses
// it to tell a loaded record from defaults.
CDeviceEngineTable::CDeviceEngineTable()
    : CUserDataBlock("CDeviceEngineTable"), m_dwAddProtocol(0), m_bBlockRead(FALSE) {}

CDeviceEngineTable::~CDeviceEngineTable() { RemoveAll(); }

// ---------------------------------------------------------------- record

DeviceEngineTable* CDeviceEngineTable::GetRecord() const {
    // A block shorter than a full record is not handed out, so a field access through the returned
    // pointer stays inside the block. ReadFileBlock calls Resize first so that a short record from
    // an older file still becomes usable.
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < ENGINE_PROPERTY_RECORD_SIZE) {
        return nullptr;
    }
    return reinterpret_cast<DeviceEngineTable*>(m_pyFileBlock);
}

// Copies the whole record under the lock so that callers read several fields from one consistent
// state without holding it. Returns false and leaves copy untouched when no full record is loaded.
bool CDeviceEngineTable::CopyRecord(DeviceEngineTable& copy) {
    Lock();
    const DeviceEngineTable* record = GetRecord();
    if (record != nullptr) {
        copy = *record;
    }
    Unlock();
    return record != nullptr;
}

// ---------------------------------------------------------------- defaults

void CDeviceEngineTable::FillDefaults(DeviceEngineTable& record, uint32_t key) {
    // Zeroes every field first, so texts (key 0, which WriteConfigFileBlock treats as no text) and
    // fields not named below start at 0.
    std::memset(&record, 0, sizeof(record));
    record.header = {ENGINE_PROPERTY_RECORD_SIZE, key, 0, 0};
    record.dwFlags = ENGINE_FLAG_NEW_RECORD | ENGINE_FLAG_BROADCAST;
    // The low 16 action bits set; IsActionSupported tests requests against this word.
    record.dwActionFlags = 0xFFFF;
    record.dwSMTPServerPort = 25;
    record.dwFlags1 = ENGINE_FLAG1_BROADCAST_LOCAL | ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP;
    record.dwDataLogInterval = 300;
    record.dwDataLogDuration = 7;
    record.dwRemoteLoopbackDelay = 2;
    record.dwRemoteThreadCount = 25;
    record.dwEventLogMaxSize = 1000;
}

// Builds a new record in a freshly allocated block, then applies the [GW_Engine] keys of the
// configuration file over the defaults and, with a server, the engine address last. Called from
// ReadFileBlock while it holds the lock; SetConfigurationValues and SetEngineIpValues take the
// lock again inside.
BOOL CDeviceEngineTable::CreateDefaultRecord(uint32_t key) {
    unsigned char* block = AllocateFileBlock(ENGINE_PROPERTY_RECORD_SIZE);
    if (block == nullptr) {
        return FALSE;
    }
    DeviceEngineTable* record = reinterpret_cast<DeviceEngineTable*>(block);
    FillDefaults(*record, key);
    CServer* server = Server();
    // The hibernation bit starts set only on a server that allows hibernation; GetSpecial also
    // answers id 7 as set only there.
    if (server != nullptr && server->IsHibernationAllowed()) {
        record->dwFlags |= ENGINE_FLAG_HIBERNATION;
    }
    SetKeyBase(key);
    SetConfigurationValues();
    if (server != nullptr) {
        // For a new record the stored address is 0 or the EngineIPAddress key of the configuration
        // file, so SetEngineIpValues sets the use-last-local-ip flag only when that key matches
        // the agent's current address.
        SetEngineIpValues(record);
    }
    return TRUE;
}

// ---------------------------------------------------------------- file

namespace {

// The words of the record that a file holds, by the version of its writer
// (major = bits 24-31, minor = bits 16-23, build = bits 8-15): each run of
// words is stored unless the file is old (major below 13 and minor below 5)
// and its build is below the run's first build.
struct StoredWords {
    uint32_t from;        // offset in the record
    uint32_t count;       // words
    uint32_t sinceBuild;  // first build of an old file that stores them
};

// Offsets are bytes from the record start. The runs are contiguous and cover bytes 16 to 171: {16,
// 13, 0} is bytes 16 to 67, read from any file since its build floor is 0, while {76, 13, 40} is
// read from an old file only when its build is 40 or more.
const StoredWords kStoredWords[] = {
    {16, 13, 0}, {68, 2, 23}, {76, 13, 40}, {128, 1, 41}, {132, 9, 41}, {168, 1, 49},
};

struct FileVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    bool old;
};

// Example: 0x0C032800 gives major 12, minor 3, build 40 and old true, so runs with sinceBuild 41
// and 49 are skipped; 0x0D000000 gives major 13, which is never old, so every run is read.
FileVersion fileVersion(uint32_t version) {
    FileVersion parts;
    parts.major = version >> 24;
    parts.minor = (version >> 16) & 0xFF;
    parts.build = (version >> 8) & 0xFF;
    // Both parts must be low: major 12 with minor 5 is not old, nor is major 13 with minor 0.
    parts.old = parts.major < 13 && parts.minor < 5;
    return parts;
}

bool isStored(const StoredWords& words, const FileVersion& version) {
    return !(version.old && version.build < words.sinceBuild);
}

}  // namespace

BOOL CDeviceEngineTable::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    // One record. Loading reads the words that the file's version writes as
    // far as the block holds them, never beyond it; Resize gives a shorter
    // record (an older layout, or one cut short) the defaults of a new
    // record for the words it lacks.
    if (!ValidateStructureBlock(block, size, DATA_HEADER_SIZE, reason)) {
        // The base check fills reason; the prefix tells logs which block was refused. reason may
        // be null, and then nothing is written.
        if (reason != nullptr) {
            *reason = "engine property block: " + *reason;
        }
        return FALSE;
    }
    return TRUE;
}

// Always returns TRUE: a block that cannot be read leaves a default record instead, and
// WasBlockRead tells the two cases apart.
BOOL CDeviceEngineTable::ReadFileBlock(const char* path, uint32_t key) {
    Lock();
    m_bBlockRead = CDataHeader::ReadFileBlock(path, key);
    if (m_bBlockRead) {
        // Resize takes the lock again and grows a record shorter than the current layout before
        // GetRecord, which refuses short blocks, is asked.
        Resize();
    }
    if (GetRecord() == nullptr) {
        CreateDefaultRecord(key);
    }
    DeviceEngineTable* record = GetRecord();
    if (record != nullptr && record->dwRemoteLoopbackDelay == 0) {
        // No pause at all would make the remote workers spin.
        record->dwRemoteLoopbackDelay = 1;
    }
    CServer* server = Server();
    // The stored community is checked by the same rules a SET of id 17 must pass, since it reaches
    // the agent without going through a SET.
    if (record != nullptr && server != nullptr && server->GetSnmp() != nullptr && record->dwLocalCommunity != 0) {
        const std::string community = TextOf(record->dwLocalCommunity);
        if (SnmpCheckValByKey(17, KEYED_OCTET_STRING, community.data(), static_cast<uint32_t>(community.size())) !=
            KeyedSetResult::Done) {
            // Written by a version that took any community: one with a NUL
            // byte would open the agent to the empty community. The
            // defaults stay, and the record says so from the next save on.
            AppLog::instance()->log(APPLOG_WARNING,
                                    "[CDeviceEngineTable::ReadFileBlock] The stored community cannot be used; "
                                    "the default communities stay in force");
            record->dwLocalCommunity = 0;
        } else if (!community.empty()) {
            // Only a nonempty community goes to the agent; an empty one leaves the agent's
            // communities as they are.
            server->GetSnmp()->SnmpChangeCommunity(community.data(), static_cast<unsigned int>(community.size()));
        }
    }
    Unlock();
    return TRUE;
}

// Storing writes the header and then every whole word after it up to the block size, dropping a
// tail shorter than four bytes. Loading instead reads only the word runs the file's writer stored,
// into a block first filled with the defaults of a new record.
void CDeviceEngineTable::Serialize(CDataArchive& archive) {
    unsigned char* block = m_pyFileBlock;
    const uint32_t size = m_uFileBlockSize;
    if (block == nullptr || size < DATA_HEADER_SIZE) {
        return;
    }
    DataHeader* header = reinterpret_cast<DataHeader*>(block);
    if (archive.IsStoring()) {
        CDataHeader::Serialize(archive, header);
        for (uint32_t offset = DATA_HEADER_SIZE; offset + 4 <= size; offset += 4) {
            archive << *reinterpret_cast<uint32_t*>(block + offset);
        }
        return;
    }

    // Words the file's version does not hold keep the defaults of a new
    // record.
    DeviceEngineTable defaults;
    FillDefaults(defaults, 0);
    // Capped at the record size so that the copy never reads past the defaults; a block of exactly
    // DATA_HEADER_SIZE bytes copies nothing.
    const uint32_t fill = size < sizeof(defaults) ? size : static_cast<uint32_t>(sizeof(defaults));
    std::memcpy(block + DATA_HEADER_SIZE, reinterpret_cast<const unsigned char*>(&defaults) + DATA_HEADER_SIZE,
                fill - DATA_HEADER_SIZE);
    CDataHeader::Serialize(archive, header);

    // The words follow each other in the file as the writer's version laid
    // them out; a word outside the block is neither read nor stored.
    auto readWords = [&](uint32_t from, uint32_t count) {
        // Stops at the end of the run or of the block. Example: run {132, 9} with a block of 150
        // bytes reads the words at 132, 136, 140 and 144, because the next word would end at 152.
        for (uint32_t offset = from; offset < from + 4 * count && offset + 4 <= size; offset += 4) {
            archive >> *reinterpret_cast<uint32_t*>(block + offset);
        }
    };
    const FileVersion version = fileVersion(GetVersion());
    for (const StoredWords& words : kStoredWords) {
        if (isStored(words, version)) {
            readWords(words.from, words.count);
        }
    }
    // A record cut before the flag word keeps the flags of a new record.
    if (size >= offsetof(DeviceEngineTable, dwFlags1) + 4) {
        uint32_t flags1 = 0;
        std::memcpy(&flags1, block + offsetof(DeviceEngineTable, dwFlags1), sizeof(flags1));
        // An old file below build 41 predates the run holding dwFlags1 (sinceBuild 41), so its
        // flag word is the default one; remote reconfiguration is turned on for it.
        if (version.old && version.build < 41) {
            flags1 |= ENGINE_FLAG1_REMOTE_RECONFIGURATION;
        } else if (!(version.major > 11 && version.minor > 3 && version.build > 47)) {
            flags1 |= ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP;
        }
        std::memcpy(block + offsetof(DeviceEngineTable, dwFlags1), &flags1, sizeof(flags1));
    }
}

// Grows a record that is short in block bytes or in its header's dwSize to the full size. The
// bytes present are kept over a default record and the header is rewritten for the new size; a
// full block with a short dwSize keeps every byte and only gets its header sizes and event log
// size set.
BOOL CDeviceEngineTable::Resize() {
    Lock();
    BOOL result = TRUE;
    if (m_pyFileBlock != nullptr && m_uFileBlockSize >= DATA_HEADER_SIZE &&
        (m_uFileBlockSize < ENGINE_PROPERTY_RECORD_SIZE ||
         reinterpret_cast<const DataHeader*>(m_pyFileBlock)->dwSize < ENGINE_PROPERTY_RECORD_SIZE)) {
        DeviceEngineTable grown;
        FillDefaults(grown, 0);
        const uint32_t keep =
            m_uFileBlockSize < ENGINE_PROPERTY_RECORD_SIZE ? m_uFileBlockSize : ENGINE_PROPERTY_RECORD_SIZE;
        std::memcpy(&grown, m_pyFileBlock, keep);
        grown.header.dwSize = ENGINE_PROPERTY_RECORD_SIZE;
        grown.header.dwTotalSize = 0;
        if (grown.dwEventLogMaxSize == 0) {
            // A zero kept from the old bytes gets the same 1000 that FillDefaults gives.
            grown.dwEventLogMaxSize = 1000;
        }
        // grown holds a complete copy before the allocation, so nothing is read from the old block
        // afterwards. A failed allocation leaves the old block and returns FALSE.
        unsigned char* block = AllocateFileBlock(ENGINE_PROPERTY_RECORD_SIZE);
        if (block != nullptr) {
            std::memcpy(block, &grown, sizeof(grown));
        } else {
            result = FALSE;
        }
    }
    Unlock();
    return result;
}

// Appends, without clearing keys, the text key held by each GET_TEXT entry, zero keys included; id
// 17's key is among them because its GET kind is text.
void CDeviceEngineTable::CollectTextKeys(std::vector<uint32_t>& keys) {
    Lock();
    const DeviceEngineTable* record = GetRecord();
    if (record != nullptr) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
        for (const EnginePropertyEntry& entry : PROPERTIES) {
            if (entry.get == GET_TEXT) {
                uint32_t key = 0;
                std::memcpy(&key, bytes + entry.offset, sizeof(key));
                keys.push_back(key);
            }
        }
    }
    Unlock();
}

BOOL CDeviceEngineTable::CreateFileBlock(uint32_t blockKey) {
    (void)blockKey;
    // The record is built by CreateDefaultRecord instead; this override only returns FALSE,
    // asserting in builds where assert is active.
    assert(!"CDeviceEngineTable::CreateFileBlock is never used");
    return FALSE;
}

// Elements of m_list are released with std::free, so whatever adds them must allocate them with
// malloc.
void CDeviceEngineTable::OnRemove(POSITION position) {
    if (position != nullptr) {
        std::free(m_list.GetAt(position));
    }
}

// Loads a separate, temporary table from path and reports the stored address only when the block
// came from the file and its use-last-local-ip flag is set; a default record never qualifies since
// WasBlockRead is then FALSE.
BOOL CDeviceEngineTable::ReadPinnedAddress(const char* path, uint32_t* address) {
    CDeviceEngineTable table;
    table.ReadFileBlock(path, ENGINE_PROPERTY_BLOCK_KEY);
    if (!table.WasBlockRead() || !table.isUseLastLocalIp()) {
        return FALSE;
    }
    if (address != nullptr) {
        *address = table.GetLastLocalIpAddress();
    }
    return TRUE;
}

// ---------------------------------------------------------------- keyed get

void CDeviceEngineTable::GetSpecial(uint32_t id, uint32_t managerIp, DeviceEngineTable& record, uint32_t* type,
                                    KeyedSlot* value, uint32_t* length, bool* ping) {
    (void)managerIp;
    CServer* server = Server();
    switch (id) {
    case 5: {
        // A scheme field of 0 is answered as 3; any other value is answered as stored, so a field
        // of 2 answers 2.
        const uint32_t scheme = (record.dwFlags & ENGINE_FLAG_POWER_SCHEME_MASK) >> ENGINE_FLAG_POWER_SCHEME_SHIFT;
        answerInteger(type, value, length, scheme == 0 ? 3 : static_cast<int32_t>(scheme));
        break;
    }
    case 7: {
        // A stored bit on a server that does not allow hibernation still answers 2.
        const bool allowed = server != nullptr && server->IsHibernationAllowed();
        answerInteger(type, value, length, allowed && (record.dwFlags & ENGINE_FLAG_HIBERNATION) != 0 ? 1 : 2);
        break;
    }
    case 10:
        answerInteger(type, value, length, 1);
        *ping = true;
        break;
    case 18:
        // All bits of dwFlags from ENGINE_FLAG_HOME_SHUTDOWN_SHIFT upward make the answer.
        answerInteger(type, value, length, static_cast<int32_t>(record.dwFlags >> ENGINE_FLAG_HOME_SHUTDOWN_SHIFT));
        break;
    case 22:
        // Answered from table members, not from the record, so nothing about ids 22 and 23 is
        // saved with it.
        answerInteger(type, value, length, static_cast<int32_t>(m_dwAddProtocol));
        break;
    case 23:
        AnswerCopy(type, value, length, m_strAddPort);
        break;
    case 27:
        // The top byte of dwFlags1: 0x03000040 answers 3.
        answerInteger(type, value, length, static_cast<int32_t>(record.dwFlags1 >> 24));
        break;
    case 29: {
        uint32_t address = record.dwLastLocalIpAddress;
        // A stored address of 0 is answered with the agent's current address, so a GET after a SET
        // of 0 does not return 0.
        if (address == 0 && server != nullptr && server->GetSnmp() != nullptr) {
            address = server->GetSnmp()->GetIp();
        }
        *type = KEYED_IPADDRESS;
        *value = static_cast<KeyedSlot>(address);
        *length = 4;
        break;
    }
    case 75:
        answerText(type, value, length, "", 0);
        break;
    case 94: {
        static const char trapAddress[] = "INADDR_ANY:162";
        answerText(type, value, length, trapAddress, sizeof(trapAddress) - 1);
        break;
    }
    default:
        break;
    }
}

// Shared by SnmpGetValByKey and RestoreSet; RestoreSet uses it to build console notices carrying
// the value a GET now answers.
void CDeviceEngineTable::AnswerEntry(const EnginePropertyEntry& entry, uint32_t managerIp, DeviceEngineTable& record,
                                     uint32_t* type, KeyedSlot* value, uint32_t* length, bool* ping) {
    switch (entry.get) {
    case GET_CONSTANT:
        answerInteger(type, value, length, entry.constant);
        break;
    case GET_FLAG:
        answerInteger(type, value, length, (wordAt(record, entry.offset) & entry.mask) != 0 ? 1 : 2);
        break;
    case GET_NUMBER:
        answerInteger(type, value, length, static_cast<int32_t>(wordAt(record, entry.offset)));
        break;
    case GET_TEXT:
        AnswerCopy(type, value, length, TextOf(wordAt(record, entry.offset)));
        break;
    case GET_SPECIAL:
        GetSpecial(entry.id, managerIp, record, type, value, length, ping);
        break;
    }
}

BOOL CDeviceEngineTable::SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value,
                                         uint32_t* length) {
    // Preset to INTEGER 0, which stays the answer for an unlisted id or when no record is loaded.
    // The call always returns TRUE.
    answerInteger(type, value, length, 0);
    const EnginePropertyEntry* entry = findProperty(key);
    bool ping = false;
    Lock();
    DeviceEngineTable* record = GetRecord();
    if (record != nullptr && entry != nullptr) {
        AnswerEntry(*entry, managerIp, *record, type, value, length, &ping);
    }
    Unlock();
    CServer* server = Server();
    // The ping is sent outside the lock, and only when GetSpecial asked for one (id 10).
    if (ping && server != nullptr) {
        server->ConsolePing(managerIp);
    }
    return TRUE;
}

// ---------------------------------------------------------------- keyed set

bool CDeviceEngineTable::ApplySet(const EnginePropertyEntry& entry, uint32_t managerIp, uint32_t type,
                                  const void* value, uint32_t length, EngineNotices& notices, bool* failed) {
    // Not checked for null: SnmpSetValByKey calls this only under the lock after GetRecord
    // returned a record.
    DeviceEngineTable& record = *GetRecord();
    CServer* server = Server();
    AppLog* log = AppLog::instance();
    const char* octets = static_cast<const char*>(value);
    int32_t number = 0;
    const bool isInteger = integerValue(type, value, length, &number);
    // An empty octet string counts as text even with a null value; a nonempty one needs a value.
    const bool isText = type == KEYED_OCTET_STRING && (value != nullptr || length == 0);

    // Returns true when the record now holds what the SET asks and must be saved; false with
    // failed unset means nothing to save and the SET still answers Done; failed set makes it
    // answer Failed.
    switch (entry.set) {
    case SET_IGNORED:
        return false;
    case SET_FLAG: {
        if (!isInteger) {
            return false;
        }
        uint32_t& word = wordAt(record, entry.offset);
        // Values other than 1 and 2 change nothing but still return true, so the unchanged record
        // is saved and the SET answers Done.
        if (number == 1) {
            word |= entry.mask;
        } else if (number == 2) {
            word &= ~entry.mask;
        }
        return true;
    }
    case SET_NUMBER: {
        if (!isInteger) {
            return false;
        }
        uint32_t stored = static_cast<uint32_t>(number);
        if (entry.rule == nullptr || entry.rule(number, &stored)) {
            wordAt(record, entry.offset) = stored;
        }
        return true;
    }
    case SET_TEXT: {
        bool ok = false;
        if (!isText) {
            return false;
        }
        // The text is stored before the word points at it; a failed store leaves the old key in
        // the word.
        const uint32_t textKey = StoreText(octets, length, &ok);
        if (!ok) {
            *failed = true;
            return false;
        }
        wordAt(record, entry.offset) = textKey;
        return true;
    }
    case SET_SPECIAL:
        break;
    }

    switch (entry.id) {
    case 5:
        if (!isInteger) {
            return false;
        }
        // Only 3 writes the scheme field; any other integer leaves it. Broadcasting is switched
        // off either way: a SET of 2 with the broadcast bit on leaves the scheme, clears the bit
        // and adds an id 21 notice with value 2.
        if (number == 3) {
            record.dwFlags = (record.dwFlags & ~ENGINE_FLAG_POWER_SCHEME_MASK) | (3u << ENGINE_FLAG_POWER_SCHEME_SHIFT);
        }
        if ((record.dwFlags & ENGINE_FLAG_BROADCAST) != 0) {
            record.dwFlags &= ~ENGINE_FLAG_BROADCAST;
            notices.addInteger(21, 2);
        }
        return true;
    case 17: {
        if (!isText) {
            return false;
        }
        bool ok = false;
        const uint32_t textKey = StoreText(octets, length, &ok);
        if (!ok) {
            *failed = true;
            return false;
        }
        // The community is kept only when the agent took it.
        AgentFacade* facade = server != nullptr ? server->GetSnmp() : nullptr;
        // The agent is asked after the text is stored; on refusal failed makes the caller revert
        // and answer Failed, and the record keeps the old key. An empty community reaches the
        // agent as a null pointer with length 0.
        if (facade != nullptr && facade->SnmpChangeCommunity(length > 0 ? octets : nullptr, length) == 0) {
            log->log(APPLOG_WARNING, "[CDeviceEngineTable::SnmpSetValByKey] The agent refused the new community");
            *failed = true;
            return false;
        }
        record.dwLocalCommunity = textKey;
        return true;
    }
    case 18:
        if (!isInteger) {
            return false;
        }
        // Values 0 to 3 replace the field; any other integer leaves it and still returns true.
        if (number >= 0 && number <= 3) {
            record.dwFlags = (record.dwFlags & ~ENGINE_FLAG_HOME_SHUTDOWN_MASK) |
                             (static_cast<uint32_t>(number) << ENGINE_FLAG_HOME_SHUTDOWN_SHIFT);
        }
        return true;
    case 29:
        if (!isInteger) {
            return false;
        }
        // Any integer is stored, 0 included, which GetSpecial then answers with the agent's
        // current address.
        record.dwLastLocalIpAddress = static_cast<uint32_t>(number);
        return true;
    case 54:
        if (!isInteger) {
            return false;
        }
        // Only 1 starts a discovery; other integers are accepted and do nothing, though
        // SnmpSetValByKey still saves the record.
        if (number == 1) {
            log->log(APPLOG_INFO, "Adding Remote Discovery Task to System Queue");
            if (server != nullptr) {
                server->GetRemote().SetRemoteScan(1);
                server->GetSystemQueue().AddActivity(SYSTEM_ACTIVITY_DISCOVERY, 0);
            }
        }
        return true;
    case 55:
        if (!isInteger) {
            return false;
        }
        if (number == 1) {
            if (server != nullptr) {
                server->GetRemote().SetRemoteScan(0);
            }
            log->log(APPLOG_INFO, "Received Request to Cancel Autodiscover");
        }
        return true;
    case 75:
        if (!isText) {
            return false;
        }
        // The remote engine of this MAC address moves to the manager's
        // address; SnmpSetValByKey does it once the user-data lock is
        // released (the model takes its own locks).
        (void)managerIp;
        return true;
    default:
        return false;
    }
}

// Checks only octet strings for ids 17 and 75; anything else passes. ReadFileBlock also uses it to
// vet the stored community.
KeyedSetResult CDeviceEngineTable::SnmpCheckValByKey(uint32_t key, uint32_t type, const void* value,
                                                     uint32_t length) {
    if (key == 17 && type == KEYED_OCTET_STRING) {
        // Too long for the agent answers WrongLength before the content is looked at.
        if (length > AGENT_COMMUNITY_MAX_LENGTH) {
            return KeyedSetResult::WrongLength;
        }
        // A NUL byte inside the community is refused, as is a nonempty length with no value.
        if (length > 0 && (value == nullptr || std::memchr(value, '\0', length) != nullptr)) {
            return KeyedSetResult::WrongValue;
        }
    }
    // zwEngineRemoteMacAddress names an engine by a MAC address: any other
    // text would match none.
    if (key == 75 && type == KEYED_OCTET_STRING) {
        const char* octets = value != nullptr ? static_cast<const char*>(value) : "";
        const std::string text(octets, value != nullptr ? strnlen(octets, length) : 0);
        // The text stops at the first NUL, so a size that differs from length means the octets
        // held a NUL. ParseMac with a null output only checks the form.
        if (text.size() != length || !EngineIdentity::ParseMac(text.c_str(), nullptr)) {
            return KeyedSetResult::WrongValue;
        }
    }
    return KeyedSetResult::Done;
}

// Hands the agent the community the record still holds, after a new one the agent already took
// could not be saved. Unlike ReadFileBlock it sends an empty community too. Callers hold the lock.
void CDeviceEngineTable::RestoreAgentCommunity() {
    CServer* server = Server();
    DeviceEngineTable* record = GetRecord();
    if (server == nullptr || server->GetSnmp() == nullptr || record == nullptr) {
        return;
    }
    const std::string community = TextOf(record->dwLocalCommunity);
    if (server->GetSnmp()->SnmpChangeCommunity(community.data(), static_cast<unsigned int>(community.size())) == 0) {
        AppLog::instance()->log(APPLOG_ERROR,
                                "[CDeviceEngineTable::SnmpSetValByKey] The agent's community could not be put back");
    }
}

bool CDeviceEngineTable::IgnoresSet(uint32_t key) {
    const EnginePropertyEntry* entry = findProperty(key);
    // Ids above 75 are ignored even when listed: id 94 answers GETs but a SET of it changes
    // nothing. An unlisted id such as 99 is ignored as well.
    return entry == nullptr || key > LAST_SETTABLE_ID || entry->set == SET_IGNORED;
}

// These SETs act outside the record (a discovery, a cancel, a move of a remote engine), so they
// run only once a whole request has succeeded and get no copy to restore.
bool CDeviceEngineTable::SetIsFinal(uint32_t key) {
    // zwEngineForceIpAutoDiscover, zwEngineCancelIpAutoDiscover,
    // zwEngineRemoteMacAddress.
    return key == 54 || key == 55 || key == 75;
}

KeyedSetResult CDeviceEngineTable::SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type,
                                                   const void* value, uint32_t length) {
    // An ignored SET answers Done without any check of type or value.
    if (IgnoresSet(key)) {
        return KeyedSetResult::Done;
    }
    // Not null, since IgnoresSet returned false only for a listed id.
    const EnginePropertyEntry* entry = findProperty(key);
    const KeyedSetResult refusal = SnmpCheckValByKey(key, type, value, length);
    if (refusal != KeyedSetResult::Done) {
        return refusal;
    }
    EngineNotices notices;
    KeyedSetResult result = KeyedSetResult::Done;
    bool changed = false;
    Lock();
    // With no record loaded the SET answers Done and changes nothing.
    if (GetRecord() != nullptr) {
        BeginChange();
        bool failed = false;
        if (ApplySet(*entry, managerIp, type, value, length, notices, &failed)) {
            // A change the file does not get is taken back, so that the
            // value answered is the one a restart loads.
            result = SaveChange();
            changed = result == KeyedSetResult::Done;
            // A new community the agent already took is given back to the agent when the record
            // holding it could not be saved.
            if (!changed && entry->id == 17) {
                RestoreAgentCommunity();
            }
        } else {
            RevertChange();
            // A value ApplySet would not take answers Done; only a failed text store or agent
            // refusal answers Failed.
            result = failed ? KeyedSetResult::Failed : KeyedSetResult::Done;
        }
    }
    Unlock();
    // Nothing is moved or announced unless the change was saved.
    if (!changed) {
        return result;
    }
    if (entry->id == 75 && Server() != nullptr && type == KEYED_OCTET_STRING && value != nullptr) {
        char address[32];
        snprintf(address, sizeof(address), "%d.%d.%d.%d", static_cast<int>(managerIp & 0xFF),
                 static_cast<int>((managerIp >> 8) & 0xFF), static_cast<int>((managerIp >> 16) & 0xFF),
                 static_cast<int>(managerIp >> 24));
        // The MAC text stops at the first NUL or at length.
        const std::string mac(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), length));
        // The move is answered as kept only once both of its files hold it.
        switch (Server()->GetRemote().MoveSaved(address, mac.c_str())) {
        case CRemoteAgent::MoveResult::Moved:
        // A MAC address that names no engine still answers Done.
        case CRemoteAgent::MoveResult::NoEngine:
            break;
        case CRemoteAgent::MoveResult::NotSaved:
        case CRemoteAgent::MoveResult::Shared:
            return KeyedSetResult::Failed;
        case CRemoteAgent::MoveResult::NotPutBack:
            return KeyedSetResult::NotUndone;
        }
    }
    // For id 5 the id 21 notice added by ApplySet is sent before id 5's own. The value still
    // points at the caller's SET buffer, which lives through this loop.
    if (entry->notify) {
        notices.add(entry->id, type, value, length);
    }
    for (int i = 0; i < notices.count; ++i) {
        NotifyConsoles(notices.notices[i].id, notices.notices[i].type, notices.notices[i].value,
                       notices.notices[i].length);
    }
    return KeyedSetResult::Done;
}

// Sends notification 1001 with the property's OID; an id with no OID (length 0) or no server sends
// nothing.
void CDeviceEngineTable::NotifyConsoles(uint32_t id, uint32_t type, const void* value, uint32_t length) {
    CServer* server = Server();
    uint32_t oid[ENGINE_PROPERTY_OID_MAX];
    const unsigned int oidLength = buildEnginePropertyOid(id, oid);
    if (server != nullptr && oidLength > 0) {
        server->ConsoleNotify(oid, oidLength, 1001, type, value, length);
    }
}

// ---------------------------------------------------------------- copies for a failed request

// What a SET of one property id writes in the record, as it was stored
// before the SET: the entry's word (its bits and those it writes besides)
// and, for a text, the text itself, since a save in between drops a string
// that no record names.
class CDeviceEngineTable::SetCopy : public CRecordCopy {
public:
    // Keeps references to the table and to an entry of PROPERTIES, so a copy must not outlive the
    // table.
    SetCopy(CDeviceEngineTable& table, const EnginePropertyEntry& entry, uint32_t word, KeptString text)
        : m_table(table), m_entry(entry), m_word(word), m_text(std::move(text)) {}
    bool Restore() override { return m_table.RestoreSet(m_entry, m_word, m_text); }

private:
    CDeviceEngineTable& m_table;
    const EnginePropertyEntry& m_entry;
    // The whole word as stored before the SET; RestoreSet takes only the entry's bits from it.
    const uint32_t m_word;
    const KeptString m_text;
};

namespace {

// The entry of an id whose SET writes bits of the record that a failed
// request must put back; null for ids whose SET is ignored, writes no
// word, or is final (run only once the whole request succeeded).
const EnginePropertyEntry* writtenEntry(uint32_t key) {
    // Examples: id 10 has mask 0 and gets null, id 54 is final and gets null, id 30 is ignored and
    // gets null, while id 7 (a flag bit) and id 29 (the whole address word) get their entries.
    const EnginePropertyEntry* entry = findProperty(key);
    if (entry == nullptr || CDeviceEngineTable::IgnoresSet(key) || CDeviceEngineTable::SetIsFinal(key) ||
        (entry->mask | entry->also) == 0) {
        return nullptr;
    }
    return entry;
}

}  // namespace

bool CDeviceEngineTable::WritesRecord(uint32_t key) {
    if (writtenEntry(key) == nullptr) {
        return false;
    }
    // True only with a loaded record, since CopyForSet needs one to copy from.
    Lock();
    const bool loaded = GetRecord() != nullptr;
    Unlock();
    return loaded;
}

std::unique_ptr<CRecordCopy> CDeviceEngineTable::CopyForSet(uint32_t key) {
    const EnginePropertyEntry* entry = writtenEntry(key);
    if (entry == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CRecordCopy> copy;
    Lock();
    DeviceEngineTable* record = GetRecord();
    if (record != nullptr) {
        const uint32_t word = wordAt(*record, entry->offset);
        // A text entry also keeps the text itself, because the key alone may name a string a later
        // save dropped.
        copy.reset(new SetCopy(*this, *entry, word, entry->get == GET_TEXT ? KeepText(word) : KeptString()));
    }
    Unlock();
    return copy;
}

// Puts back only the entry's bits and those its SET writes besides, leaving the rest of the word
// as later SETs left it. Returns true when the word ends up as stored, whether or not anything had
// to change.
bool CDeviceEngineTable::RestoreSet(const EnginePropertyEntry& entry, uint32_t storedWord, const KeptString& text) {
    struct Notice {
        uint32_t id;
        uint32_t type;
        int32_t integer;
        std::string text;
    };
    std::vector<Notice> notices;
    const uint32_t bits = entry.mask | entry.also;
    bool restored = false;
    Lock();
    DeviceEngineTable* record = GetRecord();
    if (record != nullptr) {
        uint32_t& word = wordAt(*record, entry.offset);
        const uint32_t before = word;
        // Example for id 2 (bit 23): word 0x04800000 and stored 0x00000000 give wanted 0x04000000,
        // so bit 26 set by a later SET stays.
        uint32_t wanted = (word & ~bits) | (storedWord & bits);
        // A word already as stored needs no save; since before equals word, no notice goes out
        // either.
        restored = wanted == word;
        if (!restored) {
            BeginChange();
            bool ok = true;
            if (entry.get == GET_TEXT) {
                // A text gets the key PutBackText returns for the kept string rather than the
                // stored key, which may no longer name a string.
                wanted = PutBackText(text, &ok);
            }
            AgentFacade* facade = Server() != nullptr ? Server()->GetSnmp() : nullptr;
            if (ok && entry.id == 17 && facade != nullptr) {
                // The agent takes the stored community back first, as a SET
                // of it would.
                const std::string community = TextOf(wanted);
                ok = facade->SnmpChangeCommunity(community.empty() ? nullptr : community.data(),
                                                 static_cast<unsigned int>(community.size())) != 0;
            }
            if (!ok) {
                // The record stays as it is and restored stays false when the text or the agent's
                // community could not be put back.
                RevertChange();
            } else {
                word = wanted;
                restored = SaveChange() == KeyedSetResult::Done;
                // As in SnmpSetValByKey, the agent is given the record's community again when the
                // save fails.
                if (!restored && entry.id == 17) {
                    RestoreAgentCommunity();
                }
            }
        }
        // The consoles hear of every id whose bits changed back, with the
        // value a GET now answers.
        for (const EnginePropertyEntry& other : PROPERTIES) {
            // Announced: each notifying entry on the same word whose shown bits changed and whose
            // SET writes the record. Restoring id 5 can announce id 21 too, since its broadcast
            // bit is among the bits put back.
            if (!restored || !other.notify || other.offset != entry.offset || ((before ^ word) & other.mask) == 0 ||
                writtenEntry(other.id) == nullptr) {
                continue;
            }
            uint32_t type = KEYED_INTEGER;
            KeyedSlot value = 0;
            uint32_t length = 4;
            bool ping = false;
            AnswerEntry(other, 0, *record, &type, &value, &length, &ping);
            // The answer is copied into the notice while the lock is held, the text as bytes, so
            // the consoles are told after Unlock without reading the record.
            Notice notice{other.id, type, EngineKey::integerOf(value), std::string()};
            if (type == KEYED_OCTET_STRING) {
                notice.text.assign(EngineKey::textOf(value), length);
            }
            notices.push_back(std::move(notice));
        }
    }
    Unlock();
    // Sent outside the lock, as SnmpSetValByKey does.
    for (const Notice& notice : notices) {
        if (notice.type == KEYED_OCTET_STRING) {
            NotifyConsoles(notice.id, notice.type, notice.text.data(), static_cast<uint32_t>(notice.text.size()));
        } else {
            NotifyConsoles(notice.id, notice.type, &notice.integer, 4);
        }
    }
    return restored;
}

void CDeviceEngineTable::setBusinessPowerScheme() {
    Lock();
    const DeviceEngineTable* record = GetRecord();
    const bool business = record != nullptr && (record->dwFlags & ENGINE_FLAG_BUSINESS_SCHEME) != 0;
    const bool loaded = record != nullptr;
    Unlock();
    // The lock is released first because SnmpSetValByKey takes it itself. A SET of 2 leaves the
    // scheme field (only 3 writes it) but switches broadcasting off and saves the record.
    if (loaded && !business) {
        const int32_t scheme = 2;
        SnmpSetValByKey(5, 0, KEYED_INTEGER, &scheme, 4);
    }
}

// ---------------------------------------------------------------- [GW_Engine]

void CDeviceEngineTable::SetConfigurationValues() {
    Lock();
    DeviceEngineTable* record = GetRecord();
    CIniFile ini;
    // An empty configuration path or a file that cannot be opened leaves the record unchanged.
    if (record != nullptr && g_szCfgFile[0] != '\0' && ini.Open(g_szCfgFile, std::ios::in)) {
        if (ini.SeekSection("[GW_Engine]")) {
            // Each line is tested against every key, so a key that appears twice takes its last
            // value.
            while (ini.ReadNextLine()) {
                for (const ConfigEntry& entry : CONFIG_KEYS) {
                    if (!ini.IsKeyword(entry.key)) {
                        continue;
                    }
                    const std::string& token = ini.GetToken();
                    uint32_t& word = wordAt(*record, entry.offset);
                    switch (entry.kind) {
                    case CONFIG_FLAG:
                    case CONFIG_SHUTDOWN: {
                        // The comparison is exact: "1" sets a flag while "yes" or " 1" clears it;
                        // "All" sets the shutdown bit while "all" clears it.
                        const bool set = token == (entry.kind == CONFIG_FLAG ? "1" : "All");
                        word = set ? (word | entry.mask) : (word & ~entry.mask);
                        break;
                    }
                    case CONFIG_NUMBER:
                        // atoi gives 0 for text that is not a number, and "-1" stores 0xFFFFFFFF.
                        word = static_cast<uint32_t>(atoi(token.c_str()));
                        break;
                    case CONFIG_TEXT: {
                        bool ok = false;
                        const uint32_t textKey =
                            StoreText(token.c_str(), static_cast<uint32_t>(token.size()), &ok);
                        // A text that cannot be stored leaves the old key.
                        if (ok) {
                            word = textKey;
                        }
                        break;
                    }
                    case CONFIG_ADDRESS:
                        // An address that is not valid leaves the word as it was.
                        if (isValidIp(token.c_str())) {
                            word = IpStr2Long(token.c_str());
                        }
                        break;
                    }
                }
            }
        }
        ini.Close();
        // The same floor ReadFileBlock puts on the delay, since the file may hold 0.
        if (record->dwRemoteLoopbackDelay == 0) {
            record->dwRemoteLoopbackDelay = 1;
        }
    }
    Unlock();
}

void CDeviceEngineTable::WriteConfigFileBlock(std::ostream& stream) {
    Lock();
    // Writes from a copy, or from defaults when no record is loaded, so the section always has its
    // keys.
    DeviceEngineTable record;
    const bool loaded = GetRecord() != nullptr;
    if (loaded) {
        record = *GetRecord();
    } else {
        FillDefaults(record, ENGINE_PROPERTY_BLOCK_KEY);
    }
    std::string text;
    stream << "[GW_Engine]\n";
    for (const ConfigEntry& entry : CONFIG_KEYS) {
        if (!entry.written) {
            continue;
        }
        const uint32_t word = wordAt(record, entry.offset);
        switch (entry.kind) {
        case CONFIG_FLAG:
            stream << CIniFile::KeyLine(entry.key, (word & entry.mask) != 0 ? "1" : "0");
            break;
        case CONFIG_SHUTDOWN:
            stream << CIniFile::KeyLine(entry.key, (word & entry.mask) != 0 ? "All" : "One");
            break;
        case CONFIG_NUMBER:
            // Written as a signed decimal, so 0xFFFFFFFF is written "-1" and reads back through
            // atoi as the same word.
            stream << CIniFile::KeyLine(entry.key, std::to_string(static_cast<int32_t>(word)));
            break;
        case CONFIG_TEXT:
            // A text key of 0 means no text, and the key line is left out.
            if (word != 0) {
                stream << CIniFile::KeyLine(entry.key, TextOf(word));
            }
            break;
        // Addresses are never written; the only address key is also marked not written.
        case CONFIG_ADDRESS:
            break;
        }
    }
    // A blank line ends the section.
    stream << '\n';
    Unlock();
}

// ---------------------------------------------------------------- dirty marks

BOOL CDeviceEngineTable::SetDirtyBit(uint32_t mask) {
    // Bits outside ENGINE_DIRTY_MASK are dropped; a mask left empty changes nothing and returns
    // TRUE.
    mask &= ENGINE_DIRTY_MASK;
    BOOL marked = TRUE;
    Lock();
    DeviceEngineTable* record = GetRecord();
    // Marks already set change nothing and return TRUE.
    if (record != nullptr && mask != 0 && (record->dwFlags1 & mask) == 0) {
        CServer* server = Server();
        const bool first = (record->dwFlags1 & ENGINE_DIRTY_MASK) == 0;
        // The backups hold the last consistent state of every data file: a
        // mark over backups that could not all be made would have a later
        // start restore them over good files.
        if (first && server != nullptr && !server->BackupDataFiles()) {
            AppLog::instance()->log(APPLOG_ERROR,
                                    "[CDeviceEngineTable::SetDirtyBit] The data files could not be backed up; "
                                    "no dirty mark is set and the change is refused");
            marked = FALSE;
        } else {
            record->dwFlags1 |= mask;
            // The first mark must be on disk before the change begins.
            if (!Save() && first) {
                record->dwFlags1 &= ~mask;
                AppLog::instance()->log(APPLOG_ERROR,
                                        "[CDeviceEngineTable::SetDirtyBit] The dirty mark could not be saved; "
                                        "the change is refused");
                marked = FALSE;
            }
        }
    }
    Unlock();
    return marked;
}

BOOL CDeviceEngineTable::ClrDirtyBit(uint32_t mask) {
    mask &= ENGINE_DIRTY_MASK;
    BOOL cleared = TRUE;
    Lock();
    DeviceEngineTable* record = GetRecord();
    // Returns TRUE when none of the marks was set.
    if (record != nullptr && (record->dwFlags1 & mask) != 0) {
        const uint32_t marks = record->dwFlags1 & mask;
        record->dwFlags1 &= ~mask;
        // The last mark goes only once the file no longer holds it: a mark
        // left in the file alone would have the next start restore the
        // backups over changes made since.
        if ((record->dwFlags1 & ENGINE_DIRTY_MASK) == 0 && !Save()) {
            record->dwFlags1 |= marks;
            AppLog::instance()->log(APPLOG_ERROR,
                                    "[CDeviceEngineTable::ClrDirtyBit] The cleared dirty mark could not be saved; "
                                    "the mark stays set");
            cleared = FALSE;
        }
    }
    Unlock();
    return cleared;
}

BOOL CDeviceEngineTable::IsDirtyBit() {
    Lock();
    const DeviceEngineTable* record = GetRecord();
    const BOOL dirty = record != nullptr && (record->dwFlags1 & ENGINE_DIRTY_MASK) != 0 ? TRUE : FALSE;
    Unlock();
    return dirty;
}

uint32_t CDeviceEngineTable::GetDirtyMarks() {
    Lock();
    const DeviceEngineTable* record = GetRecord();
    const uint32_t marks = record != nullptr ? record->dwFlags1 & ENGINE_DIRTY_MASK : 0;
    Unlock();
    return marks;
}

// ---------------------------------------------------------------- accessors

namespace {

// A word of the record under the owner's lock, or fallback without one.
template <typename Read>
uint32_t readRecord(CDeviceEngineTable& table, uint32_t fallback, Read read) {
    // Copies the whole record under the lock, then reads from the copy.
    DeviceEngineTable record;
    return table.CopyRecord(record) ? read(record) : fallback;
}

}  // namespace

BOOL CDeviceEngineTable::IsAutoDiscoveryAtStartup() {
    return readRecord(*this, 0, [](const DeviceEngineTable& r) {
        // The stored flag says no discovery, so the answer is its inverse.
        return (r.dwFlags1 & ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP) == 0 ? 1u : 0u;
    });
}

BOOL CDeviceEngineTable::IsBroadcastEnabled() {
    return readRecord(*this, 0, [](const DeviceEngineTable& r) { return (r.dwFlags & ENGINE_FLAG_BROADCAST) != 0 ? 1u : 0u; });
}

uint32_t CDeviceEngineTable::GetFlags() {
    return readRecord(*this, 0, [](const DeviceEngineTable& r) { return r.dwFlags; });
}

BOOL CDeviceEngineTable::isUseLastLocalIp() {
    return readRecord(*this, 0, [](const DeviceEngineTable& r) {
        return (r.dwFlags1 & ENGINE_FLAG1_USE_LAST_LOCAL_IP) != 0 ? 1u : 0u;
    });
}

uint32_t CDeviceEngineTable::GetLastLocalIpAddress() {
    return readRecord(*this, 0, [](const DeviceEngineTable& r) { return r.dwLastLocalIpAddress; });
}

void CDeviceEngineTable::SetLastLocalIpAddress(uint32_t ip) {
    Lock();
    DeviceEngineTable* record = GetRecord();
    if (record != nullptr) {
        // Changes only memory; nothing is saved here.
        record->dwLastLocalIpAddress = ip;
    }
    Unlock();
}

uint32_t CDeviceEngineTable::GetRemoteTrapPort() {
    return readRecord(*this, 0, [](const DeviceEngineTable& r) { return r.dwRemoteTrapPort; });
}

void CDeviceEngineTable::SetRemoteTrapPort(uint32_t port) {
    Lock();
    DeviceEngineTable* record = GetRecord();
    if (record != nullptr) {
        record->dwRemoteTrapPort = port;
    }
    Unlock();
}

uint32_t CDeviceEngineTable::GetRemoteLoopbackDelay() {
    // 2 without a record, and a stored 0 is read as 1.
    const uint32_t delay = readRecord(*this, 2, [](const DeviceEngineTable& r) { return r.dwRemoteLoopbackDelay; });
    return delay == 0 ? 1 : delay;
}

uint32_t CDeviceEngineTable::GetRemoteLoopbackDelayMs() {
    const uint32_t minutes = GetRemoteLoopbackDelay();
    // Minutes capped at ENGINE_MAX_LOOPBACK_MINUTES, then in milliseconds: 3 gives 180000.
    return (minutes < ENGINE_MAX_LOOPBACK_MINUTES ? minutes : ENGINE_MAX_LOOPBACK_MINUTES) * 60000u;
}

uint32_t CDeviceEngineTable::GetRemoteThreadCount() {
    // 25 without a record, the same value FillDefaults gives.
    return readRecord(*this, 25, [](const DeviceEngineTable& r) { return r.dwRemoteThreadCount; });
}

BOOL CDeviceEngineTable::IsActionSupported(uint32_t mask) {
    // TRUE when any of the mask's bits is supported.
    return readRecord(*this, 0, [mask](const DeviceEngineTable& r) { return (r.dwActionFlags & mask) != 0 ? 1u : 0u; });
}

BOOL CDeviceEngineTable::IsCumulativeShutdown() {
    return readRecord(*this, 0, [](const DeviceEngineTable& r) {
        return (r.dwFlags & ENGINE_FLAG_SHUTDOWN_ALL) != 0 ? 1u : 0u;
    });
}

std::string CDeviceEngineTable::GetNetwork() {
    Lock();
    const DeviceEngineTable* record = GetRecord();
    // The text is copied under the lock; no record gives an empty text.
    std::string text = record != nullptr ? TextOf(record->dwADNetworkKey) : std::string();
    Unlock();
    return text;
}

std::string CDeviceEngineTable::GetCommStr() {
    Lock();
    const DeviceEngineTable* record = GetRecord();
    std::string text = record != nullptr ? TextOf(record->dwADCommStrKey) : std::string();
    Unlock();
    return text;
}

// The flag is set when the stored address equals the agent's current one; the stored address then
// takes the current value either way, so the flag tells whether the address is unchanged from the
// one the record held.
void CDeviceEngineTable::SetEngineIpValues(DeviceEngineTable* record) {
    CServer* server = Server();
    if (record == nullptr || server == nullptr || server->GetSnmp() == nullptr) {
        return;
    }
    const uint32_t address = server->GetSnmp()->GetIp();
    Lock();
    // record comes from the caller, unchecked against the table's current block; the lock is taken
    // only after the server checks.
    if (record->dwLastLocalIpAddress == address) {
        record->dwFlags1 |= ENGINE_FLAG1_USE_LAST_LOCAL_IP;
    } else {
        record->dwFlags1 &= ~ENGINE_FLAG1_USE_LAST_LOCAL_IP;
    }
    record->dwLastLocalIpAddress = address;
    Unlock();
}
