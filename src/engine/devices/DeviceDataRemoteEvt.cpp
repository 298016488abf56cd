/*
 * Holds one remote device's event records (name, alarm flag, enabled actions, delays and two
 * script string keys) in a sub-block of the device data file, and acts on them as events enter and
 * leave alarm. SetConfigurationValues reads the [RemoteEvent] section and marks events; Initialize
 * then turns the configured script texts into string keys; GetConfigFileData writes the section
 * back. SNMP get and set serve the event table, and a set is saved through CBlockChange before
 * consoles are told. SetState flips an event's alarm flag and arms or kills agent timers. Their
 * callback finds the list, device and event again by key, and OnTimerExpired performs the
 * shutdown, notification or script.
 */
#include "engine/devices/DeviceDataRemoteEvt.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/devices/DeviceEntryRemote.h"
#include "engine/devices/Devices.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/BlockChange.h"
#include "foundation/DataArchive.h"
#include "foundation/DeviceData.h"
#include "foundation/IniFile.h"

namespace {

using namespace EngineKey;

// dwActionFlags keeps the enabled actions in its low 16 bits (ENABLED_MASK) and, 16 bits higher, a
// mark for each action whose set timer fired. Example: action bit 0x4 is marked fired by 0x40000.
const uint32_t FIRED_SHIFT = 16;
const uint32_t ENABLED_MASK = 0xFFFFu;
// Offsets in a record.
const uint32_t NAME_AT = 16;
// The 64-byte name follows the 16-byte record header and fills bytes 16 to 79. Serialize moves it
// as bytes, not words, and words begin again at 80.
const uint32_t NAME_SIZE = 64;
// Bytes from 92 on are cleared when loading a file whose version does not store the script words.
const uint32_t SCRIPT_WORDS_AT = 92;

// zwDevEvtInAlarm 1.3.6.1.4.1.32473.10.2.3.2.1.<column>.<device>.<event>.
const unsigned int EVENT_CELL_OID_LENGTH = 15;
// zwEngineSecsBeforeShutdown.
const uint32_t SECS_BEFORE_SHUTDOWN_OID[] = {1, 3, 6, 1, 4, 1, 32473, 10, 5, 1, 0};
// The element count of the array: 11 numbers.
const unsigned int SECS_BEFORE_SHUTDOWN_OID_LENGTH = sizeof(SECS_BEFORE_SHUTDOWN_OID) / sizeof(uint32_t);

// Files of this version on store the three script words of an event.
bool storesScriptWords(uint32_t version) {
    // Unlike the attached-device test, these thresholds are inclusive. Example: 0x0C043000 (major
    // 12, minor 4, build 48) stores the script words; 0x0C042F00 (build 47) does not.
    const uint32_t major = version >> 24;
    const uint32_t minor = (version >> 16) & 0xFF;
    const uint32_t build = (version >> 8) & 0xFF;
    return major >= 13 || minor >= 5 || build >= 48;
}

// The word is read through memcpy, so it need not be aligned.
uint32_t wordAt(const unsigned char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

void moveWord(CDataArchive& archive, unsigned char* p) {
    if (archive.IsLoading()) {
        uint32_t word = 0;
        archive >> word;
        std::memcpy(p, &word, 4);
    } else {
        archive << wordAt(p);
    }
}

// The name as stored: at most 64 bytes, up to its NUL.
std::string nameOf(const RemoteEventEntry* event) {
    // strnlen stops at 64 bytes, so a name that fills the field with no NUL is taken whole, and no
    // byte past the field is read.
    return std::string(event->szName, strnlen(event->szName, sizeof(event->szName)));
}

// A delay in seconds as the timer's milliseconds, without overflow.
unsigned int delayMs(uint32_t seconds) {
    // Example: 5,000,000 s is 5,000,000,000 ms. That is above UINT_MAX for a 32-bit unsigned int,
    // so the timer gets UINT_MAX.
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ms);
}

// A new event: no name, no action, the default shutdown delay.
RemoteEventEntry newEvent() {
    // Value-initialised, so key, name, flags, actions, script keys and command delay all start at
    // 0 before the size and the shutdown delay are set.
    RemoteEventEntry event{};
    event.header.dwSize = REMOTE_EVENT_RECORD_SIZE;
    event.dwOSDelay = REMOTE_EVENT_DEFAULT_OS_DELAY;
    return event;
}

// Pairs an action bit with an interval. FireActionsSet walks these pairs in a fixed order.
struct ActionStep {
    uint32_t action;
    uint32_t interval;
};

}  // namespace

// New events take keys counting on from DEVICE_SUB_KEY_EVENTS until a loaded block sets the base
// from its last record.
CDeviceDataRemoteEvt::CDeviceDataRemoteEvt() { SetKeyBase(DEVICE_SUB_KEY_EVENTS); }

CDeviceDataRemoteEvt::~CDeviceDataRemoteEvt() { RemoveAll(); }

int CDeviceDataRemoteEvt::GetCount() {
    const DataTableHeader* header = GetTableHeader();
    // This is the header's stored count, 0 without a block. Add here raises it after each
    // successful insert.
    return header != nullptr ? static_cast<int>(header->dwCount) : 0;
}

BOOL CDeviceDataRemoteEvt::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    // A record shorter than the oldest layout (cut short) keeps what it
    // holds; Resize gives it the rest of a new event.
    return ValidateRecordBlock(block, size, DATA_HEADER_SIZE, reason);
}

void CDeviceDataRemoteEvt::CollectTextKeys(std::vector<uint32_t>& keys) {
    // The two words of dwExecCmdKey: index 0 is the on-set script, index 1 the on-clear script.
    CollectRecordWords({offsetof(RemoteEventEntry, dwExecCmdKey), offsetof(RemoteEventEntry, dwExecCmdKey) + 4}, keys);
}

void CDeviceDataRemoteEvt::Serialize(CDataArchive& archive) {
    AppLog* log = AppLog::instance();
    const bool loading = archive.IsLoading() != 0;
    // The debug line is logged before the block check, so it appears even when there is nothing to
    // move.
    log->log(APPLOG_DEBUG, loading ? "CDeviceDataRemoteEvt::Serialize: Beginning load serialization."
                                   : "CDeviceDataRemoteEvt::Serialize() Beginning write serialization.");
    unsigned char* block = m_pyFileBlock;
    if (block == nullptr || m_uFileBlockSize < DATA_TABLE_HEADER_SIZE) {
        return;
    }
    // Block header and record count.
    for (uint32_t at = 0; at < DATA_TABLE_HEADER_SIZE; at += 4) {
        moveWord(archive, block + at);
    }
    DataHeader header;
    std::memcpy(&header, block, sizeof(header));
    // end is the header size plus the records' total, cut to the block, as in the attached-device
    // table.
    const uint64_t end =
        std::min<uint64_t>(m_uFileBlockSize, static_cast<uint64_t>(header.dwSize) + header.dwTotalSize);
    // Header words beyond the 20 of this layout (an older block) travel too,
    // so the records stay where the header says they are.
    uint64_t position = DATA_TABLE_HEADER_SIZE;
    for (; position < header.dwSize && position + 4 <= m_uFileBlockSize; position += 4) {
        moveWord(archive, block + position);
    }
    // Decided once per block from m_dwVersion, which ReadFileBlock sets to the file's version
    // before calling here.
    const bool scripts = storesScriptWords(m_dwVersion);
    // A loading block passed its checks and a storing one was built here:
    // the records lie inside it, walked by their stored sizes.
    while (position + DATA_HEADER_SIZE <= end) {
        unsigned char* record = block + position;
        for (uint32_t i = 0; i < 4; ++i) {
            moveWord(archive, record + 4 * i);
        }
        DataHeader recordHeader;
        std::memcpy(&recordHeader, record, sizeof(recordHeader));
        const uint64_t extent = static_cast<uint64_t>(recordHeader.dwSize) + recordHeader.dwTotalSize;
        // The walk stops at the first record whose extent is smaller than a header, runs past end,
        // or is not a multiple of 4.
        if (extent < DATA_HEADER_SIZE || extent > end - position || (extent & 3u) != 0) {
            break;
        }
        // The name as far as the record holds it, then its words.
        const uint32_t nameBytes = static_cast<uint32_t>(std::min<uint64_t>(NAME_SIZE, extent - NAME_AT));
        // Name bytes travel as raw bytes in both directions, so the text keeps its byte order
        // instead of going through the archive's word transfer.
        if (nameBytes > 0 && loading) {
            archive.ReadBytes(record + NAME_AT, nameBytes);
        } else if (nameBytes > 0) {
            archive.WriteBytes(record + NAME_AT, nameBytes);
        }
        // Words resume at byte 80. A record that ends inside the name has none to move.
        for (uint64_t at = NAME_AT + NAME_SIZE; at < extent; at += 4) {
            moveWord(archive, record + at);
        }
        // Example: a 100-byte record from a file without script words has bytes 92 to 99 cleared.
        // The clearing never runs past REMOTE_EVENT_RECORD_SIZE, however long the record.
        if (loading && !scripts && recordHeader.dwSize > SCRIPT_WORDS_AT) {
            // Words the file's version does not store are not ours to keep.
            std::memset(record + SCRIPT_WORDS_AT, 0,
                        std::min(recordHeader.dwSize, REMOTE_EVENT_RECORD_SIZE) - SCRIPT_WORDS_AT);
        } else if (loading && recordHeader.dwSize >= REMOTE_EVENT_RECORD_SIZE) {
            const RemoteEventEntry* event = reinterpret_cast<const RemoteEventEntry*>(record);
            log->logFormatted(APPLOG_DEBUG,
                              "CDeviceDataRemoteEvt::Serialize( ): Loading script execution parameters: Delay = "
                              "%u, CmdKey = 0x%04X%04X",
                              event->dwExecCmdDelay, event->dwExecCmdKey[0], event->dwExecCmdKey[1]);
        }
        position += extent;
    }
}

BOOL CDeviceDataRemoteEvt::Load(const char* path, uint32_t deviceKey) {
    // A sub-block that is read and passes its checks replaces the table's block. On any failure
    // the table falls back to a new empty block.
    if (CDeviceDataEntry::ReadFileBlock(path, deviceKey, DEVICE_SUB_KEY_EVENTS)) {
        return 1;
    }
    // The empty block is built with the device key, and the key base is then set back to
    // DEVICE_SUB_KEY_EVENTS. 0 comes back only when that block cannot be made.
    if (!CreateEmptyFileBlock(deviceKey)) {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CDeviceDataRemoteEvt::Load]: Event block of device 0x%08X was not allocated",
                                         deviceKey);
        return 0;
    }
    SetKeyBase(DEVICE_SUB_KEY_EVENTS);
    return 1;
}

uint32_t CDeviceDataRemoteEvt::Add(const char* name) {
    // A table without a block first gets an empty one keyed DEVICE_SUB_KEY_EVENTS; if that fails,
    // nothing is added and 0 comes back.
    if (GetTableHeader() == nullptr && !CreateEmptyFileBlock(DEVICE_SUB_KEY_EVENTS)) {
        return 0;
    }
    RemoteEventEntry record = newEvent();
    if (name != nullptr) {
        // Names come from the remote engine: cut to the field.
        std::strncpy(record.szName, name, sizeof(record.szName) - 1);
    }
    const uint32_t key = CDataHeader::Add(&record.header, DATA_KEY_NEXT, nullptr);
    if (key != 0) {
        // The count rises only when a key came back, so a failed add leaves dwCount as it was.
        ++GetTableHeader()->dwCount;
    }
    return key;
}

BOOL CDeviceDataRemoteEvt::IsStructureUpdateAvailable() {
    return CDataHeader::IsStructureUpdateAvailable(DATA_TABLE_HEADER_SIZE, REMOTE_EVENT_RECORD_SIZE);
}

BOOL CDeviceDataRemoteEvt::Resize() {
    // What a record lacks takes the values of a new event: a record cut
    // before its shutdown delay gets the 15 s, not 0.
    const RemoteEventEntry defaults = newEvent();
    return ResizeFileBlock(DATA_TABLE_HEADER_SIZE, REMOTE_EVENT_RECORD_SIZE, static_cast<uint32_t>(GetCount()),
                           &defaults);
}

RemoteEventEntry* CDeviceDataRemoteEvt::GetEvent(int index) {
    // Only records of at least REMOTE_EVENT_RECORD_SIZE bytes come back, so every field is
    // readable through the pointer. Older records stay invisible until Resize widens them.
    DataHeader* record = GetAt(index);
    return record != nullptr && record->dwSize >= REMOTE_EVENT_RECORD_SIZE ? reinterpret_cast<RemoteEventEntry*>(record)
                                                                         : nullptr;
}

RemoteEventEntry* CDeviceDataRemoteEvt::FindEvent(uint32_t key) {
    // A linear search by key. FireActionsSet, FireActionsClr and OnTimerExpired call it at each
    // step rather than keep a pointer they were handed.
    for (int i = 0; i < GetCount(); ++i) {
        RemoteEventEntry* event = GetEvent(i);
        if (event != nullptr && event->header.dwKey == key) {
            return event;
        }
    }
    return nullptr;
}

// Null until Initialize binds a device. The methods that need the list or the server check for
// null and do nothing without them.
CDevices* CDeviceDataRemoteEvt::GetList() const { return m_pDevice != nullptr ? m_pDevice->GetParent() : nullptr; }

std::string CDeviceDataRemoteEvt::TextOf(uint32_t key) const {
    std::string text;
    CDevices* list = GetList();
    if (key != 0 && list != nullptr) {
        list->GetDynamic().GetStringByKey(key, text);
    }
    return text;
}

uint32_t CDeviceDataRemoteEvt::StoreText(const char* text, uint32_t length) {
    CDevices* list = GetList();
    if (list == nullptr || text == nullptr || length == 0) {
        return 0;
    }
    // 0 for no list, a null text or a zero length; otherwise the key the list's string table gives
    // the new string.
    return list->GetDynamic().AddString(text, length, DATA_KEY_NEXT);
}

BOOL CDeviceDataRemoteEvt::Initialize(CDeviceEntry* device) {
    // Binding comes first, because StoreText reaches the string table through the device's list.
    CDeviceDataEntry::Initialize(device);
    for (int i = 0; i < GetCount(); ++i) {
        RemoteEventEntry* event = GetEvent(i);
        if (event == nullptr) {
            continue;
        }
        // Here, as in SnmpSetDeviceData, an enabled shutdown also enables notify.
        if ((event->dwActionFlags & REMOTE_EVENT_ACTION_SHUTDOWN) != 0) {
            event->dwActionFlags |= REMOTE_EVENT_ACTION_NOTIFY;
        }
        // Only events already marked for scripts get the configured texts, and a text left empty
        // keeps that key as it was. The texts exist only if SetConfigurationValues ran before
        // this.
        if ((event->dwActionFlags & REMOTE_EVENT_ACTION_SCRIPT) != 0) {
            if (!m_strEventTriggeredScript.empty()) {
                event->dwExecCmdKey[0] = StoreText(m_strEventTriggeredScript.c_str(),
                                                   static_cast<uint32_t>(m_strEventTriggeredScript.size()));
            }
            if (!m_strEventClearedScript.empty()) {
                event->dwExecCmdKey[1] = StoreText(m_strEventClearedScript.c_str(),
                                                   static_cast<uint32_t>(m_strEventClearedScript.size()));
            }
        }
    }
    // The texts are dropped once stored, so a later Initialize without a new
    // SetConfigurationValues keeps the keys the events already hold.
    m_strEventTriggeredScript.clear();
    m_strEventClearedScript.clear();
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CDeviceDataRemoteEvt::Initialize(): Initialization complete. pEntry = %X",
                                     static_cast<unsigned int>(reinterpret_cast<uintptr_t>(device)));
    return 1;
}

// ------------------------------------------------------------ configuration

void CDeviceDataRemoteEvt::SetConfigurationValues() {
    AppLog* log = AppLog::instance();
    std::string shutdownEvents;
    // 0xFFFFFFFF marks a delay the section did not give; it reads as -1 in the signed tests below.
    uint32_t shutdownDelay = 0xFFFFFFFFu;
    uint32_t commandDelay = 0xFFFFFFFFu;
    bool scripts = false;
    std::string onSet;
    std::string onClear;
    CIniFile ini;
    // With no config file name, no file, or no [RemoteEvent] section, every value stays at its
    // default, and the empty ShutdownEvents below ends the method before any event is touched.
    if (g_szCfgFile[0] != '\0' && ini.Open(g_szCfgFile, std::ios::in) && ini.SeekSection("[RemoteEvent]")) {
        while (ini.ReadNextLine()) {
            const std::string& token = ini.GetToken();
            if (ini.IsKeyword("ShutdownEvents")) {
                shutdownEvents = token;
            } else if (ini.IsKeyword("ShutdownDelay")) {
                // strtol gives 0 for a non-number. A negative value such as -1 is cast to its
                // unsigned pattern and so reads as not given.
                shutdownDelay = static_cast<uint32_t>(std::strtol(token.c_str(), nullptr, 10));
            } else if (ini.IsKeyword("EnableExecuteCommand")) {
                scripts = strcasecmp(token.c_str(), "true") == 0;
                log->logFormatted(APPLOG_DEBUG, "SetConfigurationValues: Found EnableExecuteCommand=%s", token.c_str());
            } else if (ini.IsKeyword("ExecuteCommandOnSet")) {
                onSet = token;
                log->logFormatted(APPLOG_DEBUG, "SetConfigurationValues: Found ExecuteCommandOnSet=%s", token.c_str());
            } else if (ini.IsKeyword("ExecuteCommandOnClear")) {
                onClear = token;
                log->logFormatted(APPLOG_DEBUG, "SetConfigurationValues: Found ExecuteCommandOnClear=%s",
                                  token.c_str());
            } else if (ini.IsKeyword("ExecuteCommandDelay")) {
                commandDelay = static_cast<uint32_t>(std::strtol(token.c_str(), nullptr, 10));
                log->logFormatted(APPLOG_DEBUG, "SetConfigurationValues: Found ExecuteCommandDelay=%i",
                                  static_cast<int32_t>(commandDelay));
            }
        }
    }
    ini.Close();
    // Without ShutdownEvents nothing is applied: neither the delays nor the scripts.
    if (shutdownEvents.empty()) {
        return;
    }
    if (scripts) {
        if (!onSet.empty()) {
            m_strEventTriggeredScript = onSet;
            // A delay that is still negative becomes 0 only on this path, when there is an on-set
            // script.
            if (static_cast<int32_t>(commandDelay) < 0) {
                commandDelay = 0;
            }
        }
        if (!onClear.empty()) {
            m_strEventClearedScript = onClear;
        }
        // Scripts enabled with neither text count as disabled, so no event gets the script action.
        if (onSet.empty() && onClear.empty()) {
            log->log(APPLOG_WARNING,
                     "SetConfigurationValues: The configuration enabled scripts but did not specify any scripts to "
                     "execute.");
            scripts = false;
        }
    }
    bool first = true;
    for (int i = 0; i < GetCount(); ++i) {
        RemoteEventEntry* event = GetEvent(i);
        if (event == nullptr) {
            continue;
        }
        const std::string name = nameOf(event);
        // Names are matched as parts of the list; an empty name is no event.
        if (!name.empty() && shutdownEvents.find(name) != std::string::npos) {
            event->dwActionFlags |= REMOTE_EVENT_ACTION_SHUTDOWN | REMOTE_EVENT_ACTION_NOTIFY;
            if (scripts) {
                event->dwActionFlags |= REMOTE_EVENT_ACTION_SCRIPT;
            }
            // Logged once, at the first event that is marked.
            if (first) {
                first = false;
                log->log(APPLOG_INFO, scripts ? "CDeviceDataRemoteEvt::SetConfigurationValues: Script execution is enabled."
                                              : "CDeviceDataRemoteEvt::SetConfigurationValues: Script execution is disabled.");
            }
        }
        // The delays go to every event, marked or not: the shutdown delay only when it is not
        // negative as a signed value, the command delay as it stands.
        if (static_cast<int32_t>(shutdownDelay) >= 0) {
            event->dwOSDelay = shutdownDelay;
        }
        event->dwExecCmdDelay = commandDelay;
    }
}

void CDeviceDataRemoteEvt::GetConfigFileData(std::string& text) {
    // Builds the section from the events with the shutdown action. The shutdown delay written is
    // that of the last such event in table order; the scripts and command delay are those of the
    // last such event that has the script action.
    AppLog::instance()->log(APPLOG_INFO, "CDeviceDataRemoteEvt::GetConfigFileData called.");
    text.clear();
    uint32_t shutdownDelay = REMOTE_EVENT_DEFAULT_OS_DELAY;
    uint32_t commandDelay = 5;
    bool scripts = false;
    std::string onSet;
    std::string onClear;
    std::string shutdownEvents;
    for (int i = 0; i < GetCount(); ++i) {
        const RemoteEventEntry* event = GetEvent(i);
        if (event == nullptr || (event->dwActionFlags & REMOTE_EVENT_ACTION_SHUTDOWN) == 0) {
            continue;
        }
        // Each name once: unless it occurs in the text written so far.
        const std::string name = nameOf(event);
        // Example: Fan then FanFail lists both, since FanFail is not found in "Fan,". FanFail then
        // Fan lists only FanFail, since Fan is found inside it. The list keeps its trailing comma.
        if (("[RemoteEvent]\nShutdownEvents=" + shutdownEvents).find(name) == std::string::npos) {
            shutdownEvents += name + ",";
        }
        shutdownDelay = event->dwOSDelay;
        if ((event->dwActionFlags & REMOTE_EVENT_ACTION_SCRIPT) != 0) {
            scripts = true;
            onSet = TextOf(event->dwExecCmdKey[0]);
            onClear = TextOf(event->dwExecCmdKey[1]);
            commandDelay = event->dwExecCmdDelay;
        }
    }
    // Without any script event, the script texts are written empty and the command delay as 5.
    if (!scripts) {
        onSet.clear();
        onClear.clear();
        commandDelay = 5;
    }
    text = "[RemoteEvent]\n" + CIniFile::KeyLine("ShutdownEvents", shutdownEvents) +
           CIniFile::KeyLine("ShutdownDelay", std::to_string(shutdownDelay)) +
           CIniFile::KeyLine("EnableExecuteCommand", scripts ? "true" : "false") +
           CIniFile::KeyLine("ExecuteCommandOnSet", onSet) +
           CIniFile::KeyLine("ExecuteCommandDelay", std::to_string(commandDelay)) +
           CIniFile::KeyLine("ExecuteCommandOnClear", onClear);
}

// ------------------------------------------------------------ event table

void CDeviceDataRemoteEvt::NotifyCell(uint32_t column, uint32_t row, uint32_t value) {
    CDevices* list = GetList();
    CServer* server = list != nullptr ? list->GetServer() : nullptr;
    // GetList is non-null only when a device is bound, so m_pDevice is set past this test.
    // 0xFFFFFFFF means there is no value to send; blocked notifications or an unregistered device
    // also send nothing.
    if (server == nullptr || value == 0xFFFFFFFFu || list->IsNotifificationsBlocked() || !m_pDevice->IsRegistered()) {
        return;
    }
    // The cell OID is the 12-number prefix followed by the column, the device's SNMP index and the
    // event row: 15 numbers in all.
    const uint32_t oid[EVENT_CELL_OID_LENGTH] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 3, 2, 1,
                                                 column, m_pDevice->GetSnmpIndex(), row};
    const int32_t number = static_cast<int32_t>(value);
    server->ConsoleNotify(oid, EVENT_CELL_OID_LENGTH, 1001, KEYED_INTEGER, &number, 4);
}

BOOL CDeviceDataRemoteEvt::SnmpGetDeviceData(uint32_t row, uint32_t column, uint32_t* type, KeyedSlot* value,
                                            uint32_t* length) {
    // The answer is preset to integer 0, so a row out of range or a short record still answers 0
    // with success. Only an unknown column returns 0.
    answerInteger(type, value, length, 0);
    // Rows are 1-based: row 1 is event index 0.
    if (row == 0 || row > static_cast<uint32_t>(GetCount())) {
        return 1;
    }
    const RemoteEventEntry* event = GetEvent(static_cast<int>(row - 1));
    if (event == nullptr) {
        return 1;
    }
    // A script text of the list's string table; length 0 when none.
    auto script = [&](uint32_t key) {
        unsigned char* bytes = nullptr;
        uint32_t size = 0;
        CDevices* list = GetList();
        if (key == 0 || list == nullptr || !list->GetDynamic().GetStringPtrByKey(key, &bytes, &size) ||
            bytes == nullptr) {
            answerText(type, value, length, "", 0);
        } else {
            answerText(type, value, length, reinterpret_cast<const char*>(bytes), size);
        }
        return 1;
    };
    switch (column) {
    case 1:
        answerInteger(type, value, length, static_cast<int32_t>(row));
        return 1;
    case 3:
        // Column 3 is bits 4 to 7 of dwFlags. Example: flags 0x35 answer 3.
        answerInteger(type, value, length, static_cast<int32_t>((event->dwFlags >> 4) & 0x0F));
        return 1;
    case 4:
        answerText(type, value, length, event->szName, strnlen(event->szName, sizeof(event->szName)));
        return 1;
    case 6:
        // 1 when in alarm, otherwise 2.
        answerInteger(type, value, length, (event->dwFlags & REMOTE_EVENT_FLAG_IN_ALARM) != 0 ? 1 : 2);
        return 1;
    case 7:
        // Only the enabled actions are reported; the fired marks in the upper half are not.
        answerInteger(type, value, length, static_cast<int32_t>(event->dwActionFlags & ENABLED_MASK));
        return 1;
    case 8:
        return script(event->dwExecCmdKey[0]);
    case 9:
        return script(event->dwExecCmdKey[1]);
    case 18:
        answerInteger(type, value, length, static_cast<int32_t>(event->dwExecCmdDelay));
        return 1;
    case 19:
        answerInteger(type, value, length, static_cast<int32_t>(event->dwOSDelay));
        return 1;
    default:
        return 0;
    }
}

bool CDeviceDataRemoteEvt::IgnoresSet(uint32_t column) {
    // The writable columns are 7 (actions), 8 and 9 (scripts), 18 (command delay) and 19 (shutdown
    // delay). Any other column is answered Done with no change.
    return column != 7 && column != 8 && column != 9 && column != 18 && column != 19;
}

KeyedSetResult CDeviceDataRemoteEvt::SnmpSetDeviceData(uint32_t row, uint32_t column, uint32_t type,
                                                      const void* value, uint32_t length) {
    if (IgnoresSet(column) || row == 0 || row > static_cast<uint32_t>(GetCount())) {
        return KeyedSetResult::Done;
    }
    RemoteEventEntry* event = GetEvent(static_cast<int>(row - 1));
    CDevices* list = GetList();
    if (event == nullptr || list == nullptr) {
        return KeyedSetResult::Done;
    }
    // The change reaches the device file or is taken back whole: the
    // event's words and a script's new string.
    CBlockChange change;
    change.Begin(*this, &list->GetDynamic());
    int32_t number = 0;
    // 0xFFFFFFFF means no console notice. Columns 8 and 9 leave it unset, and NotifyCell is called
    // only for 7, 18 and 19.
    uint32_t notifyValue = 0xFFFFFFFFu;
    switch (column) {
    case 7:
        if (!integerValue(type, value, length, &number)) {
            return KeyedSetResult::Done;
        }
        // Only the enabled actions are the manager's; the fired marks stay.
        event->dwActionFlags = (event->dwActionFlags & ~ENABLED_MASK) | (static_cast<uint32_t>(number) & ENABLED_MASK);
        if ((event->dwActionFlags & REMOTE_EVENT_ACTION_SHUTDOWN) != 0) {
            event->dwActionFlags |= REMOTE_EVENT_ACTION_NOTIFY;
        }
        notifyValue = event->dwActionFlags & ENABLED_MASK;
        break;
    case 8:
    case 9: {
        // Only an octet string is taken. A null value is allowed only with length 0, which clears
        // the script.
        if (type != KEYED_OCTET_STRING || (value == nullptr && length != 0)) {
            return KeyedSetResult::Done;
        }
        // An empty script is none (key 0).
        const uint32_t key =
            length != 0 ? change.AddString(list->GetDynamic(), static_cast<const char*>(value), length) : 0;
        // A string that could not be stored reverts the whole change and reports Failed.
        if (length != 0 && key == 0) {
            change.Revert();
            return KeyedSetResult::Failed;
        }
        // The event is taken again by row after AddString, so the key is written through a pointer
        // obtained after the string table changed.
        event = GetEvent(static_cast<int>(row - 1));
        // Column 8 sets the on-set key (index 0), column 9 the on-clear key (index 1).
        event->dwExecCmdKey[column - 8] = key;
        break;
    }
    case 18:
        if (!integerValue(type, value, length, &number)) {
            return KeyedSetResult::Done;
        }
        // The integer is stored as unsigned, so -1 becomes 0xFFFFFFFF, which NotifyCell then does
        // not send.
        event->dwExecCmdDelay = static_cast<uint32_t>(number);
        notifyValue = event->dwExecCmdDelay;
        break;
    case 19:
        if (!integerValue(type, value, length, &number)) {
            return KeyedSetResult::Done;
        }
        event->dwOSDelay = static_cast<uint32_t>(number);
        notifyValue = event->dwOSDelay;
        break;
    default:
        return KeyedSetResult::Done;
    }
    // The consoles hear of a change only once it is saved; while a change
    // of the remote engines holds the device file's saves it is refused and
    // taken back.
    if (!change.Finish(list->SaveNow())) {
        return KeyedSetResult::Failed;
    }
    if (column == 7 || column == 18 || column == 19) {
        NotifyCell(column, row, notifyValue);
    }
    return KeyedSetResult::Done;
}

// ------------------------------------------------------------ alarms and actions

BOOL CDeviceDataRemoteEvt::IsSupported(uint32_t action) const {
    CDevices* list = GetList();
    CServer* server = list != nullptr ? list->GetServer() : nullptr;
    // Support is the server's, not the event's. With no list or no server, every action counts as
    // unsupported.
    return server != nullptr && server->GetProps().IsActionSupported(action) ? 1 : 0;
}

AgentTimerData CDeviceDataRemoteEvt::TimerData(uint32_t action, const RemoteEventEntry* event) const {
    AgentTimerData data{};
    data.dwTimerId = action;
    data.dwDeviceKey = m_pDevice != nullptr ? m_pDevice->GetKey() : 0;
    data.dwItemKey = event->header.dwKey;
    // State 1 marks a set timer. FireActionsClr copies this data with state 0 to run the clear
    // path.
    data.dwItemState = 1;
    // The list, not the record: the callback finds device and event again
    // by their keys, so it never reaches a deleted device or a moved block.
    data.dwParam = reinterpret_cast<uintptr_t>(GetList());
    // Only the notify timer carries an interval. OnTimerExpired re-arms it with that interval
    // while the event stays in alarm.
    data.dwIntervalDelay = action == REMOTE_EVENT_ACTION_NOTIFY ? REMOTE_EVENT_NOTIFY_INTERVAL : 0;
    data.dwDoNotRefire = 0;
    data.pFunc = &CDeviceDataRemoteEvt::EventTimerExpired;
    return data;
}

BOOL CDeviceDataRemoteEvt::SetState(const char* name, BOOL state) {
    if (name == nullptr) {
        return 0;
    }
    CDevices* list = GetList();
    BOOL changed = 0;
    for (int i = 0; i < GetCount(); ++i) {
        RemoteEventEntry* event = GetEvent(i);
        // Every event with that name is handled. The value returned is that of the last one found:
        // 1 only if that one changed.
        if (event == nullptr || nameOf(event) != name) {
            continue;
        }
        const bool inAlarm = (event->dwFlags & REMOTE_EVENT_FLAG_IN_ALARM) != 0;
        changed = inAlarm != (state != 0) ? 1 : 0;
        if (!changed) {
            continue;
        }
        if (state) {
            event->dwFlags |= REMOTE_EVENT_FLAG_IN_ALARM;
        } else {
            event->dwFlags &= ~REMOTE_EVENT_FLAG_IN_ALARM;
        }
        if (m_pDevice != nullptr) {
            m_pDevice->NotifyAlarmStatus();
        }
        // With actions disabled on the list, the flag and the device's alarm status still change,
        // but no timers are set or killed.
        if (list != nullptr && !list->IsActionsDisabled()) {
            if (state) {
                FireActionsSet(event);
            } else {
                FireActionsClr(event);
            }
        }
    }
    return changed;
}

uint32_t CDeviceDataRemoteEvt::GetActionableAlarmCount() {
    // Counted from the events themselves, so a manager who changes an
    // event's actions while it is in alarm cannot leave a stale count.
    if (!IsSupported(REMOTE_EVENT_ACTION_SHUTDOWN)) {
        return 0;
    }
    uint32_t count = 0;
    for (int i = 0; i < GetCount(); ++i) {
        const RemoteEventEntry* event = GetEvent(i);
        if (event != nullptr && (event->dwFlags & REMOTE_EVENT_FLAG_IN_ALARM) != 0 &&
            (event->dwActionFlags & REMOTE_EVENT_ACTION_SHUTDOWN) != 0) {
            ++count;
        }
    }
    return count;
}

namespace {

void logEventBanner(uint32_t deviceKey, const std::string& name) {
    AppLog* log = AppLog::instance();
    log->logFormatted(APPLOG_DEBUG, "[%X] ----------------------------", deviceKey);
    log->logFormatted(APPLOG_DEBUG, "[%X] %s", deviceKey, name.c_str());
    log->logFormatted(APPLOG_DEBUG, "[%X] ----------------------------", deviceKey);
}

}  // namespace

void CDeviceDataRemoteEvt::FireActionsSet(RemoteEventEntry* event) {
    CDevices* list = GetList();
    CServer* server = list != nullptr ? list->GetServer() : nullptr;
    if (server == nullptr) {
        return;
    }
    const uint32_t deviceKey = m_pDevice->GetKey();
    logEventBanner(deviceKey, nameOf(event));
    // Masking to the low 16 bits clears the fired marks left from an earlier alarm, so the clear
    // path later runs only for actions fired in this one.
    event->dwActionFlags &= ENABLED_MASK;
    if (list->GetTimers() == nullptr) {
        return;
    }
    CAgentTimer& timers = *list->GetTimers();
    const uint32_t eventKey = event->header.dwKey;
    // Shutdown is armed before notify, so the server's shutdown time is already set when the
    // notify timer that reports it is armed.
    const ActionStep steps[] = {{REMOTE_EVENT_ACTION_SHUTDOWN, 0},
                                {REMOTE_EVENT_ACTION_NOTIFY, REMOTE_EVENT_NOTIFY_INTERVAL},
                                {REMOTE_EVENT_ACTION_SCRIPT, 0}};
    for (const ActionStep& step : steps) {
        event = FindEvent(eventKey);
        if (event == nullptr || !IsSupported(step.action) || (event->dwActionFlags & step.action) == 0) {
            continue;
        }
        uint32_t delay = 0;
        if (step.action == REMOTE_EVENT_ACTION_SHUTDOWN) {
            // Under cumulative shutdown, no shutdown timer is set until every remote device is in
            // alarm.
            if (server->GetProps().IsCumulativeShutdown() && !list->IsAllRemoteInAlarm()) {
                continue;
            }
            // Delays are in seconds; delayMs turns them into the timer's milliseconds, with
            // clamping.
            delay = event->dwOSDelay;
        } else if (step.action == REMOTE_EVENT_ACTION_NOTIFY) {
            // Notify runs only alongside shutdown, and first fires one interval after the alarm.
            if ((event->dwActionFlags & REMOTE_EVENT_ACTION_SHUTDOWN) == 0) {
                continue;
            }
            delay = REMOTE_EVENT_NOTIFY_INTERVAL;
        } else {
            delay = event->dwExecCmdDelay;
        }
        const AgentTimerData data = TimerData(step.action, event);
        timers.SetTimer(delayMs(delay), &data);
        if (step.action == REMOTE_EVENT_ACTION_SHUTDOWN) {
            // The countdown the consoles read is the earliest pending shutdown timer, which may
            // belong to another event.
            server->SetShutdownTime(timers.GetEarliestTime(REMOTE_EVENT_ACTION_SHUTDOWN));
        }
    }
}

void CDeviceDataRemoteEvt::FireActionsClr(RemoteEventEntry* event) {
    CDevices* list = GetList();
    CServer* server = list != nullptr ? list->GetServer() : nullptr;
    if (server == nullptr) {
        return;
    }
    logEventBanner(m_pDevice->GetKey(), nameOf(event));
    if (list->GetTimers() == nullptr) {
        return;
    }
    CAgentTimer& timers = *list->GetTimers();
    const uint32_t eventKey = event->header.dwKey;
    const uint32_t order[] = {REMOTE_EVENT_ACTION_NOTIFY, REMOTE_EVENT_ACTION_SHUTDOWN, REMOTE_EVENT_ACTION_SCRIPT};
    // Every pending set timer of the enabled, supported actions is killed first, in the order
    // notify, shutdown, script.
    for (uint32_t action : order) {
        if (IsSupported(action) && (event->dwActionFlags & action) != 0) {
            const AgentTimerData data = TimerData(action, event);
            timers.KillTimer(&data);
        }
    }
    bool shutdownCancelled = false;
    for (uint32_t action : order) {
        event = FindEvent(eventKey);
        if (event == nullptr || !IsSupported(action) || (event->dwActionFlags & action) == 0) {
            continue;
        }
        if (action == REMOTE_EVENT_ACTION_SHUTDOWN) {
            shutdownCancelled = true;
            // Under cumulative shutdown, once not every remote device is in alarm, all shutdown
            // and notify timers on the list are killed, not only this event's.
            if (server->GetProps().IsCumulativeShutdown() && !list->IsAllRemoteInAlarm()) {
                timers.KillAllTimersById(REMOTE_EVENT_ACTION_SHUTDOWN);
                timers.KillAllTimersById(REMOTE_EVENT_ACTION_NOTIFY);
            }
        } else if (action == REMOTE_EVENT_ACTION_NOTIFY && (event->dwActionFlags & REMOTE_EVENT_ACTION_SHUTDOWN) == 0) {
            continue;
        }
        // An action whose set timer already fired gets its clear step at once. OnTimerExpired with
        // state 0 removes the mark, sends 0 seconds for notify and runs the on-clear script for
        // script; for shutdown it does nothing more. An action that never fired has no clear step.
        if ((event->dwActionFlags & (action << FIRED_SHIFT)) != 0) {
            AgentTimerData data = TimerData(action, event);
            data.dwItemState = 0;
            OnTimerExpired(data);
        }
    }
    if (shutdownCancelled) {
        // The countdown the consoles read follows the shutdowns still pending.
        server->SetShutdownTime(timers.GetEarliestTime(REMOTE_EVENT_ACTION_SHUTDOWN));
    }
}

void CDeviceDataRemoteEvt::EventTimerExpired(AgentTimerData* data) {
    // dwParam carries the list pointer set by TimerData; 0 means there is no list.
    if (data == nullptr || data->dwParam == 0) {
        return;
    }
    CDevices* list = reinterpret_cast<CDevices*>(data->dwParam);
    // The lookup and the handling run under the list's lock. A device that is gone, or is not a
    // remote device, ends the callback.
    ScopedLock<Mutex> guard(list->GetLock());
    CDeviceEntryRemote* device = dynamic_cast<CDeviceEntryRemote*>(list->FindAttached(data->dwDeviceKey));
    if (device == nullptr) {
        return;
    }
    AgentTimerData copy = *data;
    // The copy carries whether the timer was marked not to refire, which OnTimerExpired treats as
    // stale.
    copy.dwDoNotRefire = CAgentTimer::IsDoNotRefire(data) ? 1 : 0;
    device->GetEvents().OnTimerExpired(copy);
}

void CDeviceDataRemoteEvt::OnTimerExpired(const AgentTimerData& data) {
    AppLog* log = AppLog::instance();
    const uint32_t action = static_cast<uint32_t>(data.dwTimerId);
    log->logFormatted(APPLOG_DEBUG, "EventTimerExpired: Device:%08X Item:%08X Event:%08X", data.dwDeviceKey,
                      data.dwItemKey, action);
    RemoteEventEntry* event = FindEvent(data.dwItemKey);
    CDevices* list = GetList();
    CServer* server = list != nullptr ? list->GetServer() : nullptr;
    if (event == nullptr || server == nullptr) {
        return;
    }
    const bool set = data.dwItemState != 0;
    if (set) {
        // A set timer that a clear or a kill overtook while it waited for the
        // list, or whose action was switched off meanwhile, does nothing.
        const bool stale = (event->dwFlags & REMOTE_EVENT_FLAG_IN_ALARM) == 0 || data.dwDoNotRefire != 0 ||
                           (action != REMOTE_EVENT_ACTION_SCRIPT && (event->dwActionFlags & action) == 0);
        if (stale) {
            log->logFormatted(APPLOG_DEBUG, "EventTimerExpired: Event %08X no longer calls for action %08X",
                              data.dwItemKey, action);
            return;
        }
        // The fired mark is set before the action runs, so a later clear knows to run this
        // action's clear step.
        event->dwActionFlags |= action << FIRED_SHIFT;
    } else {
        event->dwActionFlags &= ~(action << FIRED_SHIFT);
    }
    switch (action) {
    case REMOTE_EVENT_ACTION_SHUTDOWN:
        if (set) {
            server->ShutdownApps();
            // Only the first expiring shutdown for which BeginHostShutdown succeeds reaches
            // ShutdownOS; each expiring shutdown still stops the applications.
            if (list->BeginHostShutdown()) {
                server->ShutdownOS();
            } else {
                log->log(APPLOG_INFO, "EventTimerExpired: The host shutdown has already been started.");
            }
        }
        break;
    case REMOTE_EVENT_ACTION_NOTIFY: {
        int64_t seconds = 0;
        if (set) {
            // Example: a shutdown due 40 s from now sends 40. A time already past sends 0, and a
            // clear also sends 0.
            seconds = static_cast<int64_t>(server->GetShutdownTime()) - static_cast<int64_t>(time(nullptr));
            if (seconds < 0) {
                seconds = 0;
            }
        }
        const int32_t value = static_cast<int32_t>(seconds > INT32_MAX ? INT32_MAX : seconds);
        server->ConsoleNotify(SECS_BEFORE_SHUTDOWN_OID, SECS_BEFORE_SHUTDOWN_OID_LENGTH, 1001, KEYED_INTEGER, &value,
                              4);
        break;
    }
    case REMOTE_EVENT_ACTION_SCRIPT: {
        log->log(APPLOG_DEBUG, "EventTimerExpired: Script execution timer expired.");
        // A set runs the on-set script (key index 0), a clear the on-clear one (index 1). Either
        // is skipped when its key is 0 or the event's script action has been switched off.
        const uint32_t key = event->dwExecCmdKey[set ? 0 : 1];
        if (key == 0 || (event->dwActionFlags & REMOTE_EVENT_ACTION_SCRIPT) == 0) {
            log->log(APPLOG_WARNING,
                     "EventTimerExpired: Script execution timer expired, but script execution is not enabled. Script "
                     "execution cancelled.");
            break;
        }
        const std::string script = TextOf(key);
        if (script.empty()) {
            log->log(APPLOG_ERROR,
                     "EventTimerExpired: GetStringByKey() failed. Could not retrieve execution script name.");
            break;
        }
        log->logFormatted(APPLOG_DEBUG, "EventTimerExpired: Executing script: %s", script.c_str());
        server->SpawnCommand(script.c_str());
        break;
    }
    default:
        break;
    }
    // Only timers with an interval (notify, per TimerData) are re-armed, and only while the event
    // is still in alarm. The same data is reused, so the next expiry is again a set.
    if (set && data.dwIntervalDelay != 0 && data.dwDoNotRefire == 0) {
        event = FindEvent(data.dwItemKey);
        if (event != nullptr && (event->dwFlags & REMOTE_EVENT_FLAG_IN_ALARM) != 0 && list->GetTimers() != nullptr) {
            list->GetTimers()->SetTimer(delayMs(data.dwIntervalDelay), &data);
        }
    }
}
