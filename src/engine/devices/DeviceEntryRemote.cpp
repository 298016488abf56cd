/*
 * Mirrors one device of a remote engine inside the local device list. Its position within that
 * engine is split into an agent index (high 16 bits) and a remote SNMP index (low 16 bits). Its
 * remote events (m_evt) are loaded from the device file in Initialize. When the file has none,
 * they arrive later through TakeEvents, fed by the fetch that EventNameFetcher builds. Alarms
 * reported by the engine are kept in m_alarms, and their texts drive m_evt.SetState, which fires
 * or cancels event actions. SETs of the name, location and region go through a CBlockChange and
 * are saved before they are answered. Nearly every public method takes the list lock itself.
 */
#include "engine/devices/DeviceEntryRemote.h"

#include <cstring>
#include <iterator>

#include "engine/devices/Devices.h"
#include "engine/server/EngineGlobals.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/remote/RemoteSnmpServer.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/BlockChange.h"
#include "foundation/DeviceData.h"

namespace {

using namespace EngineKey;

// zwDevValue 1.3.6.1.4.1.32473.10.2.2.1.<column>.<SNMP index>.
const unsigned int DEVICE_VALUE_OID_LENGTH = 13;
// Column 18 (event count) of a remote engine's device table, and column 4
// (name) of its event table.
const oid REMOTE_EVENT_COUNT_OID[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2, 1, 18};
// The fetch appends the remote SNMP index and the 1-based event number to this OID.
const oid REMOTE_EVENT_NAME_OID[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 3, 2, 1, 4};

}  // namespace

// For example, position 0x00020005 gives agent index 2 and remote SNMP index 5.
CDeviceEntryRemote::CDeviceEntryRemote(CDevices* list, CRemoteAgentEntry* engine, uint32_t position)
    : CDeviceEntry(list), m_pRemoteAgent(engine), m_uRemoteAgentIndex(position >> 16),
      m_uRemoteSnmpIndex(position & 0xFFFFu), m_bAwaitingEvents(false) {}

CDeviceEntryRemote::~CDeviceEntryRemote() = default;

// Key 0 gives empty text without a lookup, and a failed lookup also leaves the text empty.
std::string CDeviceEntryRemote::TextOf(uint32_t key) {
    std::string text;
    if (key != 0) {
        m_pParent->GetDynamic().GetStringByKey(key, text);
    }
    return text;
}

std::string CDeviceEntryRemote::GetServerName() {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    // A host name stored in the record through SetHostName is preferred over the engine's current
    // name.
    if (m_attachProps.dwRemoteAgentKey != 0) {
        return TextOf(m_attachProps.dwRemoteAgentKey);
    }
    return m_pRemoteAgent != nullptr ? m_pRemoteAgent->GetServerName() : std::string();
}

std::string CDeviceEntryRemote::GetTemporaryName(uint32_t number) {
    // For example, number 3 and server name "srv" give "Device 3@srv".
    return "Device " + std::to_string(number) + "@" + GetServerName();
}

CDeviceEntryRemote::EventNameFetch CDeviceEntryRemote::EventNameFetcher() {
    // Copies only: the engine outlives the fetch (it runs on the engine's
    // own worker), the device need not.
    CRemoteAgentEntry* const engine = m_pRemoteAgent;
    const uint32_t remoteIndex = m_uRemoteSnmpIndex;
    const uint32_t key = GetKey();
    return [engine, remoteIndex, key](std::vector<std::string>& names) -> BOOL {
        RemoteSnmpServer* client = engine != nullptr ? engine->GetSnmpServer() : nullptr;
        if (client == nullptr) {
            return FALSE;
        }
        // The event count is column 18 of the remote engine's device table, read at this device's
        // remote index.
        int count = 0;
        if (!client->GetIntValue(&count, REMOTE_EVENT_COUNT_OID, sizeof(REMOTE_EVENT_COUNT_OID) / sizeof(oid),
                                 remoteIndex, 0)) {
            return FALSE;
        }
        // The count comes from the network: a device has a few dozen events.
        if (count < 0) {
            count = 0;
        }
        if (static_cast<uint32_t>(count) > REMOTE_EVENT_FETCH_LIMIT) {
            AppLog::instance()->logFormatted(APPLOG_WARNING,
                                             "[%X] Remote device reports %d events; the first %u are used", key, count,
                                             REMOTE_EVENT_FETCH_LIMIT);
            count = static_cast<int>(REMOTE_EVENT_FETCH_LIMIT);
        }
        // A name that cannot be read is skipped with no placeholder, so later names move up one
        // position in the vector.
        for (int e = 1; e <= count; ++e) {
            char text[65] = {0};
            unsigned int length = sizeof(text);
            if (client->GetStrValue(text, &length, REMOTE_EVENT_NAME_OID,
                                    sizeof(REMOTE_EVENT_NAME_OID) / sizeof(oid), remoteIndex, static_cast<oid>(e), 0)) {
                // strnlen keeps the copy inside the 65-byte buffer even when the answer fills it
                // with no NUL.
                names.emplace_back(text, strnlen(text, sizeof(text)));
            }
        }
        // Returns TRUE whenever the count was read, even when no names came back; FALSE only when
        // there is no client or the count read fails.
        return TRUE;
    };
}

BOOL CDeviceEntryRemote::Initialize(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* model,
                                    const char* port, const void* catalogueEntry) {
    if (record == nullptr) {
        // A null record returns 0 before anything is attached or locked.
        return 0;
    }
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] Initializing Device Entry Remote %s (%X) on %s",
                                     record->header.dwKey, model != nullptr ? model : "",
                                     m_pRemoteAgent != nullptr ? m_pRemoteAgent->GetKey() : 0,
                                     port != nullptr ? port : "");
    Attach(deviceIndex, record, port);
    m_strTemporaryName = GetTemporaryName(m_attachProps.header.dwKey & 0xFFFFu);
    SetProtocolName(m_attachProps.dwProtocol);

    // The events from the device file. Without any, the device waits for
    // its remote engine to name them (TakeEvents): asked here, a silent
    // engine would hold the engine's start and every device request.
    m_evt.Load(g_szExtFile, GetKey());
    // Only the file decides whether the device waits; TakeEvents later checks this flag once.
    m_bAwaitingEvents = m_evt.GetCount() == 0;
    if (m_evt.IsStructureUpdateAvailable()) {
        m_evt.Resize();
    }
    m_evt.Initialize(this);
    if (m_pParent->GetServer() != nullptr) {
        m_pParent->GetServer()->SetFileVersion(m_evt.GetVersion());
    }
    // The device's data-block entry names the event block, so that a save
    // of the list writes the events.
    m_deviceBlock = DeviceBlock{};
    m_deviceBlock.bExternal = TRUE;
    m_deviceBlock.data[DEVICE_SUB_EVENTS].pdh = &m_evt;

    // The base registration runs after the events are loaded, so RegisterSubTableRows sees their
    // count. SetInitialized runs only when the base part succeeds.
    const BOOL result = CDeviceEntry::Initialize(deviceIndex, record, model, port, catalogueEntry);
    if (result) {
        SetInitialized();
    }
    return result;
}

void CDeviceEntryRemote::CollectTextKeys(std::vector<uint32_t>& keys) {
    CDeviceEntry::CollectTextKeys(keys);
    m_evt.CollectTextKeys(keys);
}

BOOL CDeviceEntryRemote::TakeEvents(const std::vector<std::string>& names) {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    if (!m_bAwaitingEvents) {
        return 0;
    }
    // The flag is cleared before anything is added, so any later call returns 0, even when this
    // call produced no events.
    m_bAwaitingEvents = false;
    for (const std::string& name : names) {
        m_evt.Add(name.c_str());
    }
    // Names that Add could not take are missing from the count. With none added, the device stays
    // without events and no longer waits for them.
    if (m_evt.GetCount() == 0) {
        return 0;
    }
    AppLog::instance()->logFormatted(APPLOG_INFO, "[%X] The remote engine named %d events of the device", GetKey(),
                                     m_evt.GetCount());
    // What the start gives stored events: the configuration file's
    // settings, completed actions and scripts.
    m_evt.SetConfigurationValues();
    m_evt.Initialize(this);
    CServer* server = m_pParent->GetServer();
    // The event count has changed from 0, so the sub-table rows are given again.
    RegisterSubTableRows(server != nullptr ? server->GetSnmp() : nullptr);
    // Alarms that arrived before their events now put them in alarm.
    for (const RemoteAlarmEntry& alarm : m_alarms) {
        if (alarm.szDesc[0] != '\0') {
            m_evt.SetState(alarm.szDesc, 1);
        }
    }
    return 1;
}

void CDeviceEntryRemote::Destroy() {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    CDeviceEntry::Destroy();
    // Passing 0 removes every alarm, kept categories included, which takes their events out of
    // alarm.
    RemoveAllAlarms(0);
}

uint32_t CDeviceEntryRemote::GetEvtCount() {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    return static_cast<uint32_t>(m_evt.GetCount());
}

// ------------------------------------------------------------ device cells

BOOL CDeviceEntryRemote::SnmpGetDeviceValue(uint32_t subKey, uint32_t column, uint32_t* type, KeyedSlot* value,
                                            uint32_t* length) {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    answerInteger(type, value, length, 0);
    // Table 3 hands the cell to the events, with the row in the low 16 bits. Any other nonzero
    // table answers INTEGER 0 with TRUE.
    const uint32_t table = subKey >> 16;
    if (table == 0x03) {
        return m_evt.SnmpGetDeviceData(subKey & 0xFFFFu, column, type, value, length);
    }
    if (table != 0x00) {
        return 1;
    }
    // The base items: the name (10) falls back to the temporary name,
    // location (12) and region (13) read empty when unset.
    return SnmpGetDeviceData(column, type, value, length);
}

KeyedSetResult CDeviceEntryRemote::SetTextColumn(uint32_t column, uint32_t* key, const std::string& text,
                                                 const void* value, uint32_t length) {
    // Text equal to what the key already holds answers Done, with no save and no notification.
    // Unset key 0 always goes on to store.
    if (*key != 0 && TextOf(*key) == text) {
        return KeyedSetResult::Done;
    }
    // The save writes the entry's record into the attached table: the
    // change keeps that table's bytes and the new string until the file
    // has them.
    CBlockChange change;
    change.Begin(m_pParent->GetAttachedTable(), &m_pParent->GetDynamic());
    const uint32_t stored =
        change.AddString(m_pParent->GetDynamic(), text.data(), static_cast<uint32_t>(text.size()));
    // A string that cannot be stored reverts the change, leaving the table and the key untouched.
    if (stored == 0) {
        change.Revert();
        return KeyedSetResult::Failed;
    }
    // The new key is put in the record before Finish, so the save writes it; a refused save puts
    // the old key back.
    const uint32_t before = *key;
    *key = stored;
    // Refused, and taken back, while a change of the remote engines holds
    // the device file's saves: an answered SET is a saved one.
    if (!change.Finish(m_pParent->SaveNow())) {
        *key = before;
        return KeyedSetResult::Failed;
    }
    // The consoles receive the value exactly as the SET gave it.
    NotifyTextColumn(column, value, length);
    return KeyedSetResult::Done;
}

void CDeviceEntryRemote::NotifyTextColumn(uint32_t column, const void* value, uint32_t length) {
    CServer* server = m_pParent->GetServer();
    if (server != nullptr && IsRegistered() && !m_pParent->IsNotifificationsBlocked()) {
        const uint32_t oid[DEVICE_VALUE_OID_LENGTH] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2, 1, column, m_uSnmpIndex};
        server->ConsoleNotify(oid, DEVICE_VALUE_OID_LENGTH, 1001, KEYED_OCTET_STRING, value, length);
    }
}

// Table 3 follows the event rules. In table 0 only columns 10, 12 and 13 are written, and every
// other table is ignored.
bool CDeviceEntryRemote::IgnoresSet(uint32_t subKey, uint32_t column) {
    const uint32_t table = subKey >> 16;
    if (table == 0x03) {
        return CDeviceDataRemoteEvt::IgnoresSet(column);
    }
    return table != 0x00 || (column != 10 && column != 12 && column != 13);
}

KeyedSetResult CDeviceEntryRemote::SnmpSetDeviceValue(uint32_t subKey, uint32_t column, uint32_t type,
                                                      const void* value, uint32_t length) {
    // This check runs before the lock is taken, so an ignored SET never waits for it.
    if (IgnoresSet(subKey, column)) {
        return KeyedSetResult::Done;
    }
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    const uint32_t table = subKey >> 16;
    if (table == 0x03) {
        return m_evt.SnmpSetDeviceData(subKey & 0xFFFFu, column, type, value, length);
    }
    // A wrong type, or a nonzero length with a null value, is ignored and answers Done.
    if (table != 0x00 || type != KEYED_OCTET_STRING || (value == nullptr && length != 0)) {
        return KeyedSetResult::Done;
    }
    const std::string given(value != nullptr ? static_cast<const char*>(value) : "", length);
    switch (column) {
    case 10: {
        // The name is kept with its engine's address after an '@'. A name
        // that already ends with it, as a GET answers the name, is taken as
        // it is, so that writing back an answered name changes nothing.
        const std::string suffix = "@" + GetServerName();
        const bool carriesSuffix = given.size() >= suffix.size() &&
                                   given.compare(given.size() - suffix.size(), suffix.size(), suffix) == 0;
        return SetTextColumn(column, &m_attachProps.dwNameKey, carriesSuffix ? given : given + suffix, value,
                             length);
    }
    case 12:
        return SetTextColumn(column, &m_attachProps.dwLocationKey, given, value, length);
    case 13:
        return SetTextColumn(column, &m_attachProps.dwRegionKey, given, value, length);
    default:
        return KeyedSetResult::Done;
    }
}

// ------------------------------------------------------------ alarms

BOOL CDeviceEntryRemote::AddAlarm(uint32_t id, const char* text, uint32_t category) {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    const char* given = text != nullptr ? text : "";
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] CDeviceEntryRemote::AddAlarm %d [%s]", GetKey(),
                                     static_cast<int>(id), given);
    // A duplicate id returns 0 and changes nothing, not even the alarm status.
    if (IsAlarm(id)) {
        return 0;
    }
    RemoteAlarmEntry alarm{};
    alarm.nAlarmId = id;
    // A text that does not fit the field is not cut: it is stored empty.
    const size_t size = strnlen(given, sizeof(alarm.szDesc));
    if (size < sizeof(alarm.szDesc)) {
        std::memcpy(alarm.szDesc, given, size);
    }
    alarm.nCategory = category;
    CServer* server = m_pParent->GetServer();
    AgentFacade* facade = server != nullptr ? server->GetSnmp() : nullptr;
    // Without a facade, the local alarm id and the alarm time stay 0.
    if (facade != nullptr) {
        alarm.dwLocalAlarmId = static_cast<uint32_t>(facade->SnmpAddAlarm(m_uSnmpIndex));
        alarm.dwAlarmTime = static_cast<uint32_t>(facade->SnmpGetSysUpTime());
    }
    m_alarms.push_back(alarm);
    if (alarm.szDesc[0] != '\0') {
        m_evt.SetState(alarm.szDesc, 1);
    }
    NotifyAlarmStatus();
    return 1;
}

void CDeviceEntryRemote::RemoveAlarmAt(std::list<RemoteAlarmEntry>::iterator at) {
    // The alarm is copied before erase, because its text and id are still needed afterwards.
    const RemoteAlarmEntry alarm = *at;
    m_alarms.erase(at);
    CServer* server = m_pParent->GetServer();
    AgentFacade* facade = server != nullptr ? server->GetSnmp() : nullptr;
    if (facade != nullptr) {
        facade->SnmpDeleteAlarm(m_uSnmpIndex, alarm.dwLocalAlarmId);
    }
    // An event stays in alarm while any alarm of its name is present.
    bool named = alarm.szDesc[0] != '\0';
    for (const RemoteAlarmEntry& other : m_alarms) {
        if (named && std::strncmp(other.szDesc, alarm.szDesc, sizeof(alarm.szDesc)) == 0) {
            named = false;
        }
    }
    if (named) {
        m_evt.SetState(alarm.szDesc, 0);
    }
}

void CDeviceEntryRemote::RemoveAlarm(uint32_t id) {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] CDeviceEntryRemote::RemoveAlarm %d", GetKey(),
                                     static_cast<int>(id));
    // Only the first alarm with the id is removed. An unknown id sends no notification.
    for (auto at = m_alarms.begin(); at != m_alarms.end(); ++at) {
        if (at->nAlarmId == id) {
            RemoveAlarmAt(at);
            NotifyAlarmStatus();
            return;
        }
    }
}

void CDeviceEntryRemote::RemoveAllAlarms(BOOL keep7) {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    bool removed = false;
    for (auto at = m_alarms.begin(); at != m_alarms.end();) {
        // With keep7 set, alarms of REMOTE_ALARM_CATEGORY_KEPT stay in place.
        if (keep7 && at->nCategory == REMOTE_ALARM_CATEGORY_KEPT) {
            ++at;
            continue;
        }
        // The next iterator is taken before the erase, which invalidates at.
        auto next = std::next(at);
        RemoveAlarmAt(at);
        at = next;
        removed = true;
    }
    // A single notification follows the whole sweep, and only when something was removed.
    if (removed) {
        NotifyAlarmStatus();
    }
}

uint32_t CDeviceEntryRemote::GetAlarmStatus() {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    uint32_t status = 0;
    for (const RemoteAlarmEntry& alarm : m_alarms) {
        // For example, alarms of categories 3, 1 and 2 give 1, and no alarms give 0.
        if (status == 0 || alarm.nCategory < status) {
            status = alarm.nCategory;
        }
    }
    return status;
}

BOOL CDeviceEntryRemote::GetAlarmById(uint32_t id, RemoteAlarmEntry* alarm) {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    for (const RemoteAlarmEntry& held : m_alarms) {
        if (held.nAlarmId == id) {
            // A null alarm turns the call into an existence check, which is how IsAlarm uses it.
            if (alarm != nullptr) {
                *alarm = held;
            }
            return 1;
        }
    }
    return 0;
}

BOOL CDeviceEntryRemote::IsAlarm(uint32_t id) { return GetAlarmById(id, nullptr); }

std::vector<RemoteAlarmEntry> CDeviceEntryRemote::GetAlarms() {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    // The copy is taken under the lock, so callers can walk it without holding the lock.
    return std::vector<RemoteAlarmEntry>(m_alarms.begin(), m_alarms.end());
}

BOOL CDeviceEntryRemote::SnmpGetAlarmDetail(uint32_t key, uint32_t* type, KeyedSlot* value, uint32_t* length) {
    // The range is checked before the lock is taken. On entry *length carries the row, which is
    // matched against each alarm's local alarm id.
    if (key < REMOTE_ALARM_KEY_FIRST || key > REMOTE_ALARM_KEY_LAST || length == nullptr) {
        return 0;
    }
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    const uint32_t row = *length;
    const RemoteAlarmEntry* alarm = nullptr;
    for (const RemoteAlarmEntry& held : m_alarms) {
        if (held.dwLocalAlarmId == row) {
            alarm = &held;
            break;
        }
    }
    if (alarm == nullptr) {
        return 0;
    }
    switch (key) {
    // Answers an empty object identifier of type 6.
    case 0x8301000Bu:
        *type = 6;  // object identifier, empty
        *value = 0;
        *length = 0;
        return 1;
    case 0x8301000Cu:
        answerText(type, value, length, alarm->szDesc, strnlen(alarm->szDesc, sizeof(alarm->szDesc)));
        return 1;
    case 0x8301000Du:
        answerInteger(type, value, length, static_cast<int32_t>(alarm->dwAlarmTime));
        return 1;
    case 0x8301000Eu:
        answerInteger(type, value, length, static_cast<int32_t>(m_uSnmpIndex));
        return 1;
    case 0x8301000Fu:
        // These two keys answer the device's name and location through the base columns 10 and 12.
        return SnmpGetDeviceData(10, type, value, length);
    case 0x83010010u:
        return SnmpGetDeviceData(12, type, value, length);
    default:
        // The remaining keys of the range answer the alarm's category.
        answerInteger(type, value, length, static_cast<int32_t>(alarm->nCategory));
        return 1;
    }
}

// ------------------------------------------------------------ remote engine

BOOL CDeviceEntryRemote::IsDevice(const CRemoteAgentEntry* engine, uint32_t position) const {
    // Only the engine pointer and the low 16 bits are compared, so the match survives
    // DecrementAgentIndex.
    return engine == m_pRemoteAgent && (position & 0xFFFFu) == m_uRemoteSnmpIndex ? 1 : 0;
}

void CDeviceEntryRemote::DecrementAgentIndex() {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    if (m_uRemoteAgentIndex == 0) {
        return;
    }
    --m_uRemoteAgentIndex;
    // The record keeps the agent index in its high 16 bits, so subtracting 0x10000 lowers it by
    // one.
    m_attachProps.dwRemoteAgentIndex -= 0x10000u;
}

bool CDeviceEntryRemote::SetHostName(const char* name) {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    // A null or empty name returns false and leaves the record as it was.
    if (name == nullptr || *name == '\0') {
        return false;
    }
    const uint32_t key = m_pParent->GetDynamic().AddString(name, DATA_KEY_NEXT);
    if (key == 0) {
        return false;
    }
    m_attachProps.dwRemoteAgentKey = key;
    // The temporary name is rebuilt, so it now ends with the new host name.
    m_strTemporaryName = GetTemporaryName(m_attachProps.header.dwKey & 0xFFFFu);
    return true;
}

BOOL CDeviceEntryRemote::IsInAlarm() {
    ScopedLock<Mutex> guard(m_pParent->GetLock());
    // Counts only events in alarm that have a supported shutdown action.
    return m_evt.GetActionableAlarmCount() != 0 ? 1 : 0;
}
