/*
 * Keeps the engine's list of attached devices, local and remote, together with their stored
 * records and the string table that names them. Initialize rebuilds the list from the device file,
 * or from a template when the file holds no devices. Remote devices are created through factory
 * and creator callbacks and indexed by a position that packs the engine number into the high 16
 * bits and the device number into the low 16. Every change goes back to the device file through
 * write(). While m_bUpdateBlocked is set, that write is held back and m_bUpdateNeeded records that
 * it is owed. Most public methods take m_lock, and many of them call other locking lookups while
 * holding it.
 */
#include "engine/devices/Devices.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>

#include "engine/server/AgentTimer.h"
#include "engine/devices/DeviceEntryRemote.h"
#include "engine/remote/EngineIdentity.h"
#include "engine/server/EngineGlobals.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/BinaryFile.h"
#include "foundation/DeviceData.h"
#include "foundation/FileUtility.h"
#include "foundation/SavedStrings.h"
#include "foundation/ZelvoApp.h"

namespace {

using namespace EngineKey;

// zwDeviceTable 1.3.6.1.4.1.32473.10.2.2.
const uint32_t DEVICE_TABLE_OID[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2};
// Element count of the OID above (10), passed with it to ConsoleNotify.
const unsigned int DEVICE_TABLE_OID_LENGTH = sizeof(DEVICE_TABLE_OID) / sizeof(DEVICE_TABLE_OID[0]);

// Alarm-table keys that any device may answer.
const uint32_t ALARM_KEY_FIRST = 0x8301000Bu;
// Inclusive range. SnmpGetValByKey asks every device in the list for keys in it, not just the
// device named by index.
const uint32_t ALARM_KEY_LAST = 0x83010011u;

}  // namespace

// m_bUpdateBlocked starts true, so any save asked for before Initialize ends is only marked as
// owed.
CDevices::CDevices(CServer* server)
    : ReadWriteSemaphore("DevicesRWSemaphore"), m_pServer(server), m_lock("DevicesListMutex#"),
      m_bActionsDisabled(false), m_bNotificationsBlocked(false), m_bUpdateBlocked(true), m_bUpdateNeeded(false),
      m_bDisallowCommandActivation(false), m_pTimers(nullptr), m_bHostShutdownStarted(false) {}

// Destroy takes m_lock, kills each device's timers and deletes every entry still listed.
CDevices::~CDevices() { Destroy(); }

void CDevices::SetEntryFactory(DeviceEntryFactory factory) {
    ScopedLock<Mutex> guard(m_lock);
    m_factory = std::move(factory);
}

void CDevices::SetTemplatePath(const std::string& path) {
    ScopedLock<Mutex> guard(m_lock);
    m_strTemplatePath = path;
}

// Clearing the block does not write a save that is already owed. SaveHeld or the next Update does
// that.
void CDevices::AllowUpdates(BOOL allow) { m_bUpdateBlocked = !allow; }

// Blocking notifications stops only the console notify. NotifyListChanged still calls
// ChangeDeviceList.
void CDevices::AllowNotifications(BOOL allow) { m_bNotificationsBlocked = !allow; }

// ------------------------------------------------------------ start and stop

void CDevices::CheckForTemplateUsage() {
    // The template seeds only an empty table, so a file with even one device is never overlaid.
    if (m_devices.GetCount() != 0) {
        return;
    }
    std::string path = m_strTemplatePath;
    // An explicit template path takes precedence. Otherwise a nonzero result from
    // getApplicationFile means there is no template and nothing is done.
    if (path.empty() && ZelvoApp::instance()->getApplicationFile(path, GW_FILE_DATA_DEVICE_TEMPLATE, 0) != 0) {
        return;
    }
    // The template is copied over the device file itself, then read from there as if it had been
    // stored.
    if (!FileUtility::fileExists(path.c_str()) || !FileUtility::copyFile(path.c_str(), g_szExtFile, 0)) {
        return;
    }
    m_devices.ReadFileBlock(g_szExtFile, DEVICE_ATTACHED_TABLE_KEY);
    // Records taken from the template are marked as placeholders rather than kept as stored
    // devices.
    m_devices.MarkAllPlaceholders();
}

BOOL CDevices::Initialize() {
    AppLog* log = AppLog::instance();
    // Saves asked for while the list is rebuilt are only marked as owed. They are written once,
    // after the lock is released.
    m_bUpdateBlocked = true;
    BOOL result = 1;
    {
        ScopedLock<Mutex> guard(m_lock);
        m_bDisallowCommandActivation = false;
        // A block that is missing or fails its checks leaves the table
        // empty (the template then seeds it).
        m_devices.ReadFileBlock(g_szExtFile, DEVICE_ATTACHED_TABLE_KEY);
        CheckForTemplateUsage();
        if (m_devices.IsStructureUpdateNeeded()) {
            m_devices.UpdateStructure();
        }
        // The string table is read after the device records because followStoredEngines and the
        // loop below look up each record's text keys in it.
        m_dynamic.ReadFileBlock(g_szExtFile, STRING_TABLE_KEY);
        // Engine moves and renames handed over by FollowStoredEngines are applied to the stored
        // records before any device is created from them.
        if (followStoredEngines()) {
            m_bUpdateNeeded = true;
        }

        const int count = m_devices.GetCount();
        for (int i = 0; i < count; ++i) {
            DeviceAttachedEntry* stored = m_devices.GetRecordAt(i);
            // Only remote records become entries here, and only when a factory is set. Records
            // without an entry stay in the table untouched.
            if (stored == nullptr || (stored->dwFlags & DEVICE_FLAG_REMOTE) == 0 || !m_factory) {
                continue;
            }
            std::string engine;
            if (!m_dynamic.GetStringByKey(stored->dwRemoteAgentKey, engine)) {
                continue;
            }
            // The engine's address as the remote-engine table holds it: a
            // file an earlier build wrote may name it otherwise
            // ("127.0.0.02"), and the device then names it so too.
            engine = engine.c_str();
            const std::string canonical = EngineIdentity::CanonicalAddress(engine);
            if (canonical != engine) {
                const uint32_t key = m_dynamic.AddString(canonical.c_str(), DATA_KEY_NEXT);
                // A key of 0 or DATA_KEY_NEXT means the text was not stored. The record then keeps
                // its old engine name.
                if (key != 0 && key != DATA_KEY_NEXT) {
                    stored->dwRemoteAgentKey = key;
                    engine = canonical;
                    m_bUpdateNeeded = true;
                }
            }
            // Files written before empty texts were stored hold key 0 for
            // an empty maker, model or port: the device is restored with an
            // empty text, and the record takes the stored empty text's key.
            std::string model;
            std::string port;
            std::string maker;
            for (auto field : {std::make_pair(&stored->dwModelNameKey, &model),
                               std::make_pair(&stored->dwPortNameKey, &port),
                               std::make_pair(&stored->dwManufNameKey, &maker)}) {
                if (!m_dynamic.GetStringByKey(*field.first, *field.second)) {
                    field.second->clear();
                    *field.first = m_dynamic.AddString("", 0, DATA_KEY_NEXT);
                }
            }
            const DeviceAttachedEntry record = *stored;  // the table may move while the device starts
            CDeviceEntry* entry = m_factory(this, record, model, port, engine);
            if (entry == nullptr) {
                continue;
            }
            // When the list cannot take the entry, the entry is deleted and loading stops. Records
            // not yet visited get no entry, and the result is 0.
            if (m_list.AddTail(entry) == nullptr) {
                delete entry;
                log->log(APPLOG_ERROR, "[CDevices::Initialize]: Remote device entry allocation failed");
                result = 0;
                break;
            }
            // The entry gets its table index i and the local copy of the record, not the pointer
            // into the table.
            entry->Initialize(static_cast<uint32_t>(i), &record, model.c_str(), port.c_str(), nullptr);
        }
        if (m_pServer != nullptr) {
            m_pServer->ChangeDeviceList();
        }
    }
    // The block is lifted whatever the outcome of loading. Any save owed from the steps above is
    // then made once.
    m_bUpdateBlocked = false;
    if (m_bUpdateNeeded) {
        Update();
    }
    return result;
}

void CDevices::Destroy() {
    AppLog* log = AppLog::instance();
    ScopedLock<Mutex> guard(m_lock);
    log->logFormatted(APPLOG_DEBUG, "[CDevices::Destroy]: %lu devices will be destroyed.",
                      static_cast<unsigned long>(m_list.GetCount()));
    // Fetched once before the loop. Either the timers set by SetTimers or the server's timers are
    // used.
    CAgentTimer* timers = GetTimers();
    while (!m_list.IsEmpty()) {
        // Entries are taken from the head one at a time, so the list never holds an entry that has
        // already been deleted.
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.RemoveHead());
        // No action of a device outlives it.
        if (timers != nullptr) {
            timers->KillAllTimers(entry->GetKey());
        }
        entry->Destroy();
        delete entry;
        log->log(APPLOG_DEBUG, "[CDevices::Destroy]: Device destruction complete.");
    }
}

// ------------------------------------------------------------ add and delete

CDeviceEntry* CDevices::AddDevice(DeviceAttachedEntry* record, const char* model, const char* port,
                                  const std::function<CDeviceEntry*(CDevices*, const DeviceAttachedEntry&)>& create) {
    // Without a record or a creator nothing is stored, and the result is null.
    if (record == nullptr || !create) {
        return nullptr;
    }
    ScopedLock<Mutex> guard(m_lock);
    // The record is normalised to the fixed record size before it is added. A zero total size lets
    // the table fill it in.
    record->header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
    record->header.dwTotalSize = 0;
    DeviceAttachedEntry copy = *record;
    // DATA_KEY_NEXT lets the table choose the new key. A key of 0 means the add failed.
    const uint32_t key = m_devices.Add(&copy.header, DATA_KEY_NEXT, nullptr);
    DeviceAttachedEntry* stored = key != 0 ? m_devices.GetRecord(key) : nullptr;
    if (stored == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CDevices::Add(Remote)]: Device record was not stored");
        return nullptr;
    }
    *record = *stored;
    CDeviceEntry* entry = create(this, *record);
    // If creating or listing the entry fails, the stored record is removed again, so the table
    // gets no record without a device.
    if (entry == nullptr || m_list.AddTail(entry) == nullptr) {
        delete entry;
        m_devices.Remove(key);
        AppLog::instance()->log(APPLOG_ERROR, "[CDevices::Add(Remote)]: Device entry allocation failed");
        return nullptr;
    }
    // The new entry is last in the list, so its index is the count minus one.
    entry->Initialize(m_list.GetCount() - 1, record, model, port, nullptr);
    if (m_pServer != nullptr) {
        m_pServer->GetConsoles().AddDevice(key);
    }
    // Value 0 is passed to the console notify for an addition. Remove passes 6.
    NotifyListChanged(0);
    return entry;
}

// Public entry point to Remove. It takes m_lock and does not insist on a written file.
BOOL CDevices::Delete(CDeviceEntry* device, BOOL deleteRow) {
    ScopedLock<Mutex> guard(m_lock);
    return Remove(device, deleteRow, false);
}

// The caller must hold m_lock. With mustSave, the device stays when the file cannot be written.
// Without it, a failed or deferred save still lets the removal go ahead.
BOOL CDevices::Remove(CDeviceEntry* device, BOOL deleteRow, bool mustSave) {
    const POSITION position = FindPosition(device);
    if (position == nullptr) {
        return 0;
    }
    // Key, row index and registration are read now because the entry is deleted before they are
    // used.
    const uint32_t key = device->GetKey();
    const uint32_t snmpIndex = device->GetSnmpIndex();
    const bool registered = device->IsRegistered() != 0;
    // The file loses the device before the list does: until the save
    // answers, the device is only taken out of the list and the table.
    POSITION after = position;
    // The successor position lets a kept device go back to its old place in the list.
    m_list.GetNext(after);
    // Copy of the records block taken before the removal, which PutBack can restore when the save
    // fails.
    const CDeviceAttachedTable::BlockCopy records = m_devices.Hold();
    m_list.RemoveAt(position);
    m_devices.Remove(key);
    // A manager's destroy is answered only once written: a save held back
    // for a change of the remote engines is no save.
    const bool saved = mustSave ? SaveNow() : Update() != 0;
    if (!saved && mustSave) {
        if (after != nullptr) {
            m_list.InsertBefore(after, device);
        } else {
            m_list.AddTail(device);
        }
        if (!m_devices.PutBack(records)) {
            // The next save stores the record again from the device.
            AppLog::instance()->logFormatted(APPLOG_ERROR, "[%X] The device record could not be put back", key);
        }
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[%X] The device file could not be saved; the device is kept",
                                         key);
        return 0;
    }
    // Timers are killed only once the removal is final, so a device that is kept keeps its timers.
    if (GetTimers() != nullptr) {
        GetTimers()->KillAllTimers(key);
    }
    device->Destroy();
    delete device;

    // A device without a row has no place in the row numbering.
    if (registered) {
        for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
            CDeviceEntry* other = static_cast<CDeviceEntry*>(m_list.GetNext(at));
            // Rows close up behind the removed one. For example, removing row 3 turns rows 4 and 5
            // into rows 3 and 4. Unregistered entries keep their index.
            if (other->IsRegistered() && other->GetSnmpIndex() > snmpIndex) {
                other->DecrementSnmpIndex();
            }
        }
    }
    if (m_pServer != nullptr) {
        m_pServer->GetConsoles().RemoveDevice(key);
        // The SNMP row is deleted only when asked and only for a device that had one.
        // SnmpDeleteRow passes 0 here.
        if (deleteRow && registered && m_pServer->GetSnmp() != nullptr) {
            m_pServer->GetSnmp()->SnmpDeleteDevice(snmpIndex);
        }
    }
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] DELETED DEVICE", key);
    NotifyListChanged(6);
    return 1;
}

void CDevices::NotifyListChanged(uint32_t value) {
    if (m_pServer == nullptr) {
        return;
    }
    // Even when console notifications are blocked, the server still learns that the list changed.
    if (!m_bNotificationsBlocked) {
        m_pServer->ConsoleNotify(DEVICE_TABLE_OID, DEVICE_TABLE_OID_LENGTH, 1002, KEYED_INTEGER, &value, 4);
    }
    m_pServer->ChangeDeviceList();
}

POSITION CDevices::FindPosition(CDeviceEntry* device) {
    // A null device is never searched for. It yields no position, and Remove then returns 0.
    return device != nullptr ? m_list.Find(device) : nullptr;
}

// ------------------------------------------------------------ lookups

CDeviceEntry* CDevices::FindBySnmpIndex(uint32_t d) {
    ScopedLock<Mutex> guard(m_lock);
    // The "no index" value matches no entry, even one whose stored index happens to equal it.
    if (d == DEVICE_SNMP_INDEX_NONE) {
        return nullptr;
    }
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
        if (entry->IsRegistered() && entry->GetSnmpIndex() == d) {
            return entry;
        }
    }
    return nullptr;
}

CDeviceEntry* CDevices::Find(uint32_t position) {
    ScopedLock<Mutex> guard(m_lock);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
        // The position's high 16 bits are the engine number and its low 16 bits the device number.
        // For example, 0x00020003 finds device 3 of engine 2.
        if (entry->IsRemote() && entry->GetRemoteAgentIndex() == (position >> 16) &&
            entry->GetRemoteSnmpIndex() == (position & 0xFFFFu)) {
            return entry;
        }
    }
    return nullptr;
}

CDeviceEntry* CDevices::FindAttached(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
        if (entry->IsDeviceAttached(key)) {
            return entry;
        }
    }
    return nullptr;
}

CDeviceEntry* CDevices::GetAt(int i) {
    ScopedLock<Mutex> guard(m_lock);
    // Negative indexes give null instead of wrapping to a large unsigned index.
    const POSITION at = i >= 0 ? m_list.FindIndex(static_cast<unsigned int>(i)) : nullptr;
    return at != nullptr ? static_cast<CDeviceEntry*>(m_list.GetAt(at)) : nullptr;
}

uint32_t CDevices::GetKey(uint32_t i) {
    ScopedLock<Mutex> guard(m_lock);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
        // Matches the entry's device index, not its place in the list. A result of 0 means no
        // entry has that index.
        if (entry->GetDevIndex() == i) {
            return entry->GetKey();
        }
    }
    return 0;
}

int CDevices::GetCount() {
    ScopedLock<Mutex> guard(m_lock);
    return static_cast<int>(m_list.GetCount());
}

BOOL CDevices::IsAnySuspended() {
    ScopedLock<Mutex> guard(m_lock);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        if (static_cast<CDeviceEntry*>(m_list.GetNext(at))->IsSuspended()) {
            return 1;
        }
    }
    return 0;
}

int CDevices::GetLocalCount() {
    ScopedLock<Mutex> guard(m_lock);
    int count = 0;
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        if (!static_cast<CDeviceEntry*>(m_list.GetNext(at))->IsRemote()) {
            ++count;
        }
    }
    return count;
}

uint32_t CDevices::GetConsoleDeviceCount() { return static_cast<uint32_t>(GetCount()); }

std::vector<uint32_t> CDevices::GetConsoleDeviceKeys() {
    ScopedLock<Mutex> guard(m_lock);
    // One slot per listed device. A slot stays 0 when no entry carries that device index.
    std::vector<uint32_t> keys(m_list.GetCount(), 0);
    for (uint32_t i = 0; i < keys.size(); ++i) {
        keys[i] = GetKey(i);
    }
    return keys;
}

// ------------------------------------------------------------ device cells

BOOL CDevices::SnmpGetDeviceData(uint32_t d, uint32_t subKey, uint32_t column, uint32_t* type, KeyedSlot* value,
                                 uint32_t* length) {
    ScopedLock<Mutex> guard(m_lock);
    // FindBySnmpIndex takes m_lock again inside this hold.
    CDeviceEntry* entry = FindBySnmpIndex(d);
    if (entry == nullptr) {
        return 0;
    }
    const BOOL result = entry->SnmpGetDeviceValue(subKey, column, type, value, length);
    // For a text answer, *length gives the text's byte count and is used to copy it.
    if (result && *type == KEYED_OCTET_STRING) {
        // The entry's text may change or go once the lock is released.
        const char* text = textOf(*value);
        *value = slotOf(CServer::TextAnswer(text != nullptr ? std::string(text, *length) : std::string()));
    }
    return result;
}

int32_t CDevices::SnmpGetLongDeviceData(uint32_t d, uint32_t subKey, uint32_t column) {
    uint32_t type = KEYED_INTEGER;
    KeyedSlot value = 0;
    uint32_t length = 4;
    // A failed read and a text answer both give 0, so a caller cannot tell them apart from a
    // stored 0.
    if (!SnmpGetDeviceData(d, subKey, column, &type, &value, &length) || type == KEYED_OCTET_STRING) {
        return 0;
    }
    return integerOf(value);
}

const char* CDevices::SnmpGetStrDeviceData(uint32_t d, uint32_t subKey, uint32_t column) {
    uint32_t type = KEYED_OCTET_STRING;
    KeyedSlot value = 0;
    uint32_t length = 0;
    if (!SnmpGetDeviceData(d, subKey, column, &type, &value, &length) || type != KEYED_OCTET_STRING ||
        textOf(value) == nullptr) {
        // An empty literal is returned for a failed read, a non-text answer or a null text, so
        // callers never get null.
        return "";
    }
    // Points into the copy made by CServer::TextAnswer in SnmpGetDeviceData, not into the device's
    // own text.
    return textOf(value);
}

KeyedSetResult CDevices::SnmpSetDeviceData(uint32_t d, uint32_t subKey, uint32_t column, uint32_t type,
                                           const void* value, uint32_t length) {
    ScopedLock<Mutex> guard(m_lock);
    CDeviceEntry* entry = FindBySnmpIndex(d);
    // A row that no device holds is answered as Done, not as an error.
    return entry != nullptr ? entry->SnmpSetDeviceValue(subKey, column, type, value, length) : KeyedSetResult::Done;
}

KeyedSetResult CDevices::SnmpSetLongDeviceData(uint32_t d, uint32_t subKey, uint32_t column, int32_t value) {
    return SnmpSetDeviceData(d, subKey, column, KEYED_INTEGER, &value, 4);
}

BOOL CDevices::SnmpDeleteRow(uint32_t d) {
    // Row indexes above 16 bits are refused before the lock is taken.
    if (d > 0xFFFF) {
        return 0;
    }
    ScopedLock<Mutex> guard(m_lock);
    CDeviceEntry* entry = FindBySnmpIndex(d);
    if (entry == nullptr) {
        return 0;
    }
    // While saves are held back, the removal could not be written, so it is refused instead of
    // being left unsaved.
    if (m_bUpdateBlocked) {
        AppLog::instance()->logFormatted(APPLOG_WARNING,
                                         "[%X] The device file is not saved while a remote engine changes; the "
                                         "device is not deleted",
                                         entry->GetKey());
        return 0;
    }
    // mustSave is set so a manager's delete is answered only once the file no longer holds the
    // device. deleteRow is 0.
    return Remove(entry, 0, true);
}

BOOL CDevices::SnmpGetValByKey(uint32_t key, uint32_t d, uint32_t* type, KeyedSlot* value, uint32_t* length) {
    switch (key) {
    // Three keys read fixed columns of sub-key 0 for device d. Another key is always refused, and
    // one answers with the entry's GetLodGrpCount.
    case 0x85030005:
        return SnmpGetDeviceData(d, 0, 4, type, value, length);
    case 0x85030009:
        return SnmpGetDeviceData(d, 0, 8, type, value, length);
    case 0x8503000A:
        return SnmpGetDeviceData(d, 0, 9, type, value, length);
    case 0x85090019:
        return 0;
    case 0x87060001: {
        ScopedLock<Mutex> guard(m_lock);
        CDeviceEntry* entry = FindBySnmpIndex(d);
        if (entry == nullptr) {
            return 0;
        }
        *type = KEYED_INTEGER;
        *value = slotOf(static_cast<int32_t>(entry->GetLodGrpCount()));
        *length = 4;
        return 1;
    }
    default:
        break;
    }
    // Alarm details (the alarm's row index travels in *length): an alarm
    // key is asked of every device in list order, any other key of the
    // device d only.
    ScopedLock<Mutex> guard(m_lock);
    BOOL result = 0;
    if (key >= ALARM_KEY_FIRST && key <= ALARM_KEY_LAST) {
        // Devices are asked in list order, and the first device that answers ends the search.
        for (POSITION at = m_list.GetHeadPosition(); at != nullptr && !result;) {
            result = static_cast<CDeviceEntry*>(m_list.GetNext(at))->SnmpGetAlarmDetail(key, type, value, length);
        }
    } else {
        CDeviceEntry* entry = FindBySnmpIndex(d);
        result = entry != nullptr ? entry->SnmpGetAlarmDetail(key, type, value, length) : 0;
    }
    // Text answers are copied out as in SnmpGetDeviceData, before the lock is released.
    if (result && *type == KEYED_OCTET_STRING) {
        const char* text = textOf(*value);
        *value = slotOf(CServer::TextAnswer(text != nullptr ? std::string(text, *length) : std::string()));
    }
    return result;
}

bool CDevices::IgnoresSet(uint32_t key) {
    (void)key;
    // Returns true for every key.
    return true;
}

KeyedSetResult CDevices::SnmpSetValByKey(uint32_t key, uint32_t d, uint32_t type, const void* value,
                                         uint32_t length) {
    // Every device key is read-only at this level (IgnoresSet).
    (void)key;
    (void)d;
    (void)type;
    (void)value;
    (void)length;
    // No key is written, and every set is answered as Done.
    return KeyedSetResult::Done;
}

// ------------------------------------------------------------ device file

BOOL CDevices::Update() {
    // Update counts a held-back save as success (1). SaveNow reports the same case as false.
    if (m_bUpdateBlocked) {
        m_bUpdateNeeded = true;
        return 1;
    }
    return SaveNow() ? 1 : 0;
}

bool CDevices::SaveNow() {
    if (m_bUpdateBlocked) {
        m_bUpdateNeeded = true;
        return false;
    }
    return write();
}

// True when nothing is owed, and writes only when a save is owed.
bool CDevices::SaveHeld() { return !m_bUpdateNeeded || write(); }

bool CDevices::write() {
    ScopedLock<Mutex> guard(m_lock);
    // Taken under m_lock and held until the file is written, so readers of the semaphore never see
    // a half-built save.
    acquireWrite();
    CDeviceData data;
    data.SetKeyBase(DEVICE_DATA_BLOCK_KEY);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
        // Entries that are neither initialized nor suspended are left out of the data block and
        // keep whatever record the table already holds.
        if (!entry->IsInitialized() && !entry->IsSuspended()) {
            continue;
        }
        const uint32_t key = entry->GetKey();
        data.AddBlock(entry->GetDeviceBlock(), key, TRUE);
        DeviceAttachedEntry record = entry->GetAttachProps();
        record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
        record.header.dwTotalSize = 0;
        // Each device's current properties overwrite its record under its own key, so the table
        // written matches the live list.
        m_devices.Add(&record.header, key, nullptr);
    }
    CBinaryFile file;
    // The data block is added only when there are devices and the block could be built. The
    // attached table and the strings are always written.
    if (!m_list.IsEmpty() && data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY)) {
        file.AddBlock(&data, DEVICE_DATA_BLOCK_KEY);
    }
    m_devices.CreateFileBlock(DEVICE_ATTACHED_TABLE_KEY);
    file.AddBlock(&m_devices, DEVICE_ATTACHED_TABLE_KEY);
    // Only the strings that a record refers to are saved (and kept in
    // memory once the file is in place): those of every attached record,
    // stored or held back, and those every device names, saved or not.
    CSavedStrings strings(m_dynamic);
    strings.KeepNamedBy(m_devices);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        static_cast<CDeviceEntry*>(m_list.GetNext(at))->CollectTextKeys(strings.Keys());
    }
    file.AddBlock(strings.Block(), STRING_TABLE_KEY);
    // Without a server, file version 0 is written.
    const uint32_t version = m_pServer != nullptr ? m_pServer->GetFileVersion() : 0;
    const BOOL written = file.WriteSerializedFile(g_szExtFile, DATA_FILE_KEY_DEVICE, version);
    if (written) {
        // The trimmed string table replaces the live one only after the file has been written. A
        // failed write keeps every string.
        strings.Commit();
    } else {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CDevices::Update]: Device file '%s' was not written",
                                         g_szExtFile);
    }
    // A save that failed is still owed.
    m_bUpdateNeeded = !written;
    releaseWrite();
    return written != FALSE;
}

BOOL CDevices::Backup() {
    if (!FileUtility::fileExists(g_szExtFile)) {
        return 0;
    }
    // Does nothing and returns 0 when there is no device file to copy.
    return FileUtility::replaceWithCopy(g_szExtFile, g_szExtBackup);
}

BOOL CDevices::Restore() {
    if (!FileUtility::fileExists(g_szExtBackup)) {
        return 0;
    }
    // Does nothing and returns 0 when there is no backup.
    return FileUtility::replaceWithCopy(g_szExtBackup, g_szExtFile);
}

// ------------------------------------------------------------ remote devices

void CDevices::SetRemoteEntryCreator(RemoteEntryCreator creator) {
    ScopedLock<Mutex> guard(m_lock);
    m_remoteCreator = std::move(creator);
}

CDeviceEntryRemote* CDevices::CreateRemoteEntry(CRemoteAgentEntry* engine, uint32_t position) {
    ScopedLock<Mutex> guard(m_lock);
    // A set creator replaces the default CDeviceEntryRemote construction.
    if (m_remoteCreator) {
        return m_remoteCreator(this, engine, position);
    }
    return new CDeviceEntryRemote(this, engine, position);
}

DeviceEntryFactory CDevices::RemoteEntryFactory(std::function<CRemoteAgentEntry*(const std::string&)> findEngine) {
    // The maker and model texts are ignored. The engine is found by name, and without that engine,
    // or without a finder, no entry is made.
    return [findEngine](CDevices* list, const DeviceAttachedEntry& record, const std::string&, const std::string&,
                        const std::string& engineName) -> CDeviceEntry* {
        CRemoteAgentEntry* engine = findEngine ? findEngine(engineName) : nullptr;
        if (engine == nullptr) {
            return nullptr;
        }
        return list->CreateRemoteEntry(engine, record.dwRemoteAgentIndex);
    };
}

BOOL CDevices::Add(CRemoteAgentEntry* engine, uint32_t engineNumber) {
    if (engine == nullptr) {
        // A null engine adds nothing but still reports success.
        return 1;
    }
    std::vector<RemoteAgentDeviceData> identities;
    // Device numbers start at 1. The first missing device data ends the list, so later devices are
    // not added.
    for (uint32_t p = 1; p <= engine->GetDeviceCount(); ++p) {
        const RemoteAgentDeviceData* identity = engine->GetDeviceData(p);
        if (identity == nullptr) {
            break;
        }
        identities.push_back(*identity);
    }
    return AddRemoteDevices(engine, engineNumber, engine->GetServerName(), identities);
}

namespace {

// A text of an identity (128 bytes from the remote engine, NUL-terminated
// or not) into the list's string table, an empty one too (an equal text
// shares its key): the device file finds every maker, model and port text
// of a device again.
uint32_t storeIdentityText(CStringTable& texts, const char (&field)[128]) {
    return texts.AddString(field, static_cast<uint32_t>(strnlen(field, sizeof(field))), DATA_KEY_NEXT);
}

// The same for a text a device may lack (region, location): 0 when empty.
uint32_t storeOptionalText(CStringTable& texts, const char (&field)[128]) {
    return field[0] != '\0' ? storeIdentityText(texts, field) : 0;
}

// Cut at the first NUL or after 128 bytes, whichever comes first.
std::string identityText(const char (&field)[128]) { return std::string(field, strnlen(field, sizeof(field))); }

}  // namespace

BOOL CDevices::AddRemoteDevices(CRemoteAgentEntry* engine, uint32_t engineNumber, const std::string& serverName,
                                const std::vector<RemoteAgentDeviceData>& identities) {
    ScopedLock<Mutex> guard(m_lock);
    // Device numbers stop at 0xFFFF so that each one fits the low 16 bits of the position.
    for (uint32_t p = 1; p <= identities.size() && p <= 0xFFFFu; ++p) {
        const RemoteAgentDeviceData& identity = identities[p - 1];
        DeviceAttachedEntry record{};
        record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
        record.dwModelNameKey = storeIdentityText(m_dynamic, identity.szModel);
        record.dwPortNameKey = storeIdentityText(m_dynamic, identity.szPortName);
        record.dwManufNameKey = storeIdentityText(m_dynamic, identity.szManufacturer);
        record.dwRegionKey = storeOptionalText(m_dynamic, identity.szRegion);
        record.dwLocationKey = storeOptionalText(m_dynamic, identity.szLocation);
        // The record is filled before the comparison, so an existing device counts as the same
        // only if every field set so far matches.
        record.dwFlags = identity.nPortType | DEVICE_FLAG_REMOTE | DEVICE_FLAG_ACTIVE;
        const uint32_t position = engineNumber << 16 | p;

        CDeviceEntryRemote* existing = Find(engine, position);
        if (existing != nullptr) {
            // An unchanged device is only enabled again. Its record and settings stay as they are.
            if (*existing == record) {
                existing->EnableDevice();
                continue;
            }
            AppLog::instance()->logFormatted(APPLOG_INFO, "[%X] DIFFERENT DEVICE FOUND ON PORT", existing->GetKey());
            // When the old device cannot be removed, the new one is not added on top of it.
            if (!Delete(existing, 1)) {
                continue;
            }
        }
        record.dwRemoteAgentKey =
            serverName.empty() ? 0 : m_dynamic.AddString(serverName.c_str(), DATA_KEY_NEXT);
        record.dwRemoteAgentIndex = position;
        const std::string model = identityText(identity.szModel);
        const std::string port = identityText(identity.szPortName);
        AddDevice(&record, model.c_str(), port.c_str(),
                  [this, engine, position](CDevices*, const DeviceAttachedEntry&) -> CDeviceEntry* {
                      return CreateRemoteEntry(engine, position);
                  });
    }
    return 1;
}

std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> CDevices::RemoteIdentities(uint32_t engineNumber) {
    ScopedLock<Mutex> guard(m_lock);
    std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> devices;
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
        if (!entry->IsRemote() || entry->GetRemoteAgentIndex() != engineNumber) {
            continue;
        }
        const DeviceAttachedEntry& record = entry->GetAttachProps();
        RemoteAgentDeviceData identity{};
        // strncpy stops one byte short, and the zeroed identity supplies the final NUL even for a
        // 128-byte text.
        auto text = [this](uint32_t key, char (&field)[128]) {
            std::string stored;
            m_dynamic.GetStringByKey(key, stored);
            // A key the table lacks leaves stored empty, so the field stays empty.
            strncpy(field, stored.c_str(), sizeof(field) - 1);
        };
        text(record.dwManufNameKey, identity.szManufacturer);
        text(record.dwModelNameKey, identity.szModel);
        text(record.dwPortNameKey, identity.szPortName);
        text(record.dwRegionKey, identity.szRegion);
        text(record.dwLocationKey, identity.szLocation);
        identity.nPortType = record.dwFlags & DEVICE_FLAG_PORT_MASK;
        identity.dwProtocol = record.dwProtocol;
        // Each pair holds the device's number on its engine together with its identity.
        devices.emplace_back(entry->GetRemoteSnmpIndex(), identity);
    }
    return devices;
}

void CDevices::RemoveRemote(uint32_t engineNumber) {
    ScopedLock<Mutex> guard(m_lock);
    std::vector<CDeviceEntry*> gone;
    // Entries are collected first because Delete changes the list that this loop walks.
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
        if (entry->IsRemote() && entry->GetRemoteAgentIndex() == engineNumber) {
            gone.push_back(entry);
        }
    }
    for (CDeviceEntry* entry : gone) {
        Delete(entry, 1);
    }
    bool renumbered = false;
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntryRemote* entry = dynamic_cast<CDeviceEntryRemote*>(static_cast<CDeviceEntry*>(m_list.GetNext(at)));
        // Engines above the removed one move down by one. For example, with engine 2 removed,
        // engine 3's devices become engine 2's.
        if (entry != nullptr && entry->GetRemoteAgentIndex() > engineNumber) {
            entry->DecrementAgentIndex();
            renumbered = true;
        }
    }
    // The stored positions follow, so the devices find their engines again
    // at the next start.
    if (renumbered) {
        Update();
    }
}

void CDevices::FollowStoredEngines(std::map<std::string, std::string> follow,
                                   std::map<std::string, uint32_t> rows) {
    ScopedLock<Mutex> guard(m_lock);
    // m_followEngines maps a canonical address to the engine's new address, where an empty new
    // address means the engine is gone. m_followRows maps a new address to its row.
    m_followEngines = std::move(follow);
    m_followRows = std::move(rows);
}

// Called from Initialize with m_lock held. It returns true when any stored record changed, so that
// a save is owed.
bool CDevices::followStoredEngines() {
    bool changed = false;
    std::vector<uint32_t> gone;
    for (int i = 0; i < m_devices.GetCount(); ++i) {
        DeviceAttachedEntry* record = m_devices.GetRecordAt(i);
        if (record == nullptr || (record->dwFlags & DEVICE_FLAG_REMOTE) == 0) {
            continue;
        }
        std::string name;
        if (!m_dynamic.GetStringByKey(record->dwRemoteAgentKey, name)) {
            continue;
        }
        // The map names engines in their canonical form; so does the
        // record once Initialize has read it.
        const std::string engine = EngineIdentity::CanonicalAddress(name.c_str());
        const auto follow = m_followEngines.find(engine);
        if (follow == m_followEngines.end()) {
            continue;
        }
        if (follow->second.empty()) {
            // Records of an engine that is gone are removed only after the loop, because removing
            // them during it would shift the indexes being walked.
            gone.push_back(record->header.dwKey);
            continue;
        }
        if (follow->second != name.c_str()) {
            const uint32_t key = m_dynamic.AddString(follow->second.c_str(), DATA_KEY_NEXT);
            // A new address that cannot be stored leaves the record as it was and also skips the
            // row update.
            if (key == 0) {
                continue;
            }
            record->dwRemoteAgentKey = key;
            changed = true;
        }
        const auto row = m_followRows.find(follow->second);
        if (row != m_followRows.end() && (record->dwRemoteAgentIndex >> 16) != row->second) {
            // Only the engine part of the position is replaced. For example, 0x00020003 with row 5
            // becomes 0x00050003.
            record->dwRemoteAgentIndex = row->second << 16 | (record->dwRemoteAgentIndex & 0xFFFFu);
            changed = true;
        }
    }
    for (uint32_t key : gone) {
        m_devices.Remove(key);
        changed = true;
    }
    if (followMovesCutShort()) {
        changed = true;
    }
    // The hand-over is used for one load only.
    m_followEngines.clear();
    m_followRows.clear();
    return changed;
}

bool CDevices::followMovesCutShort() {
    // The stored engines: the address of each row, and every address.
    std::map<uint32_t, std::string> engineOfRow;
    std::set<std::string> engines;
    for (const auto& row : m_followRows) {
        const std::string address = EngineIdentity::CanonicalAddress(row.first);
        if (!address.empty()) {
            // When two addresses share a row, emplace keeps the first in the map's order.
            engineOfRow.emplace(row.second, row.first);
            engines.insert(address);
        }
    }
    // The addresses the mirrored records name; for those that name no
    // stored engine, the rows their records hold, and the other way round.
    std::set<std::string> named;
    std::map<std::string, std::set<uint32_t>> rowsOfUnknown;
    std::map<uint32_t, std::set<std::string>> unknownAtRow;
    for (int i = 0; i < m_devices.GetCount(); ++i) {
        const DeviceAttachedEntry* record = m_devices.GetRecordAt(i);
        std::string name;
        if (record == nullptr || (record->dwFlags & DEVICE_FLAG_REMOTE) == 0 ||
            !m_dynamic.GetStringByKey(record->dwRemoteAgentKey, name)) {
            continue;
        }
        const std::string address = EngineIdentity::CanonicalAddress(name.c_str());
        if (address.empty()) {
            continue;
        }
        named.insert(address);
        if (engines.count(address) == 0) {
            // Rows come from the high 16 bits of the stored position.
            rowsOfUnknown[address].insert(record->dwRemoteAgentIndex >> 16);
            unknownAtRow[record->dwRemoteAgentIndex >> 16].insert(address);
        }
    }
    // One unknown address in one row whose engine no record names: the
    // engine moved, and only one of the device file and the remote data
    // file was written with its new address (a move writes them one after
    // the other with no mark set). Its devices take the address its record
    // has now, and keep their settings; anything else stays as it is.
    std::map<std::string, uint32_t> moved;  // an unknown address -> the key of its engine's address text
    for (const auto& unknown : rowsOfUnknown) {
        // An unknown address seen in more than one row is left unresolved.
        if (unknown.second.size() != 1) {
            continue;
        }
        const uint32_t row = *unknown.second.begin();
        const auto engine = engineOfRow.find(row);
        // The row must hold only this unknown address, and the row's own engine must be named by
        // no record. Otherwise the records stay unchanged.
        if (unknownAtRow[row].size() != 1 || engine == engineOfRow.end() ||
            named.count(EngineIdentity::CanonicalAddress(engine->second)) != 0) {
            continue;
        }
        const uint32_t key = m_dynamic.AddString(engine->second.c_str(), DATA_KEY_NEXT);
        if (key == 0 || key == DATA_KEY_NEXT) {
            continue;
        }
        moved.emplace(unknown.first, key);
        AppLog::instance()->logFormatted(
            APPLOG_WARNING,
            "[CDevices::Initialize] The stored devices of %s (row %u) name no stored remote agent, and %s in that "
            "row has no stored device: a move of that remote agent was cut short between the device file and the "
            "remote data file; its devices follow it with their settings",
            unknown.first.c_str(), static_cast<unsigned>(row), engine->second.c_str());
    }
    bool changed = false;
    for (int i = 0; i < m_devices.GetCount() && !moved.empty(); ++i) {
        DeviceAttachedEntry* record = m_devices.GetRecordAt(i);
        std::string name;
        if (record == nullptr || (record->dwFlags & DEVICE_FLAG_REMOTE) == 0 ||
            !m_dynamic.GetStringByKey(record->dwRemoteAgentKey, name)) {
            continue;
        }
        // Every record naming the unknown address takes the key of its row engine's address. For
        // example, a record naming an address unknown to the engines in row 2, whose engine no
        // record names, takes row 2's address.
        const auto follow = moved.find(EngineIdentity::CanonicalAddress(name.c_str()));
        if (follow != moved.end()) {
            record->dwRemoteAgentKey = follow->second;
            changed = true;
        }
    }
    return changed;
}

BOOL CDevices::RelocateRemote(uint32_t engineNumber, const char* hostName) {
    ScopedLock<Mutex> guard(m_lock);
    bool renamed = false;
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntryRemote* entry = dynamic_cast<CDeviceEntryRemote*>(static_cast<CDeviceEntry*>(m_list.GetNext(at)));
        // SetHostName reports whether a device's host name changed. Only a change makes a save
        // owed.
        if (entry != nullptr && entry->IsRemoteIndex(engineNumber) && entry->SetHostName(hostName)) {
            renamed = true;
        }
    }
    // A save held back for a change of the remote engines is no save (it
    // is owed, and made when the change ends).
    return !renamed || SaveNow();
}

void CDevices::FetchMissingEvents(uint32_t engineNumber) {
    struct Waiting {
        uint32_t key;
        uint32_t position;
        CDeviceEntryRemote::EventNameFetch fetch;
    };
    std::vector<Waiting> waiting;
    {
        ScopedLock<Mutex> guard(m_lock);
        for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
            CDeviceEntryRemote* entry =
                dynamic_cast<CDeviceEntryRemote*>(static_cast<CDeviceEntry*>(m_list.GetNext(at)));
            if (entry != nullptr && entry->IsRemoteIndex(engineNumber) && entry->AwaitsEvents()) {
                // The key and position are kept so the device can be found again after the lock
                // has been released.
                waiting.push_back({entry->GetKey(), engineNumber << 16 | entry->GetRemoteSnmpIndex(),
                                   entry->EventNameFetcher()});
            }
        }
    }
    // Every peer request first, with no lock held; then the names handed
    // over under one hold of the list, with one save and one notification.
    std::vector<std::vector<std::string>> fetched(waiting.size());
    std::vector<bool> answered(waiting.size(), false);
    for (size_t i = 0; i < waiting.size(); ++i) {
        // Each fetch runs without m_lock, so the list may change before the results are handed
        // over.
        answered[i] = waiting[i].fetch(fetched[i]);
    }
    ScopedLock<Mutex> guard(m_lock);
    bool taken = false;
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (!answered[i]) {
            continue;
        }
        // Found again by position, and only the same device, checked by its key, takes the names.
        // A device removed or replaced meanwhile is skipped.
        CDeviceEntryRemote* entry = dynamic_cast<CDeviceEntryRemote*>(Find(waiting[i].position));
        if (entry != nullptr && entry->GetKey() == waiting[i].key && entry->TakeEvents(fetched[i])) {
            taken = true;
        }
    }
    if (taken) {
        Update();
        NotifyListChanged(0);
    }
}

CDeviceEntryRemote* CDevices::Find(const CRemoteAgentEntry* engine, uint32_t position) {
    ScopedLock<Mutex> guard(m_lock);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntryRemote* entry = dynamic_cast<CDeviceEntryRemote*>(static_cast<CDeviceEntry*>(m_list.GetNext(at)));
        // The device must match both the engine and its device number, and also the engine number
        // held in the position's high 16 bits.
        if (entry != nullptr && entry->IsDevice(engine, position) && entry->IsRemoteIndex(position >> 16)) {
            return entry;
        }
    }
    return nullptr;
}

BOOL CDevices::IsRemoteInAlarm(uint32_t engineNumber) {
    ScopedLock<Mutex> guard(m_lock);
    for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
        CDeviceEntryRemote* entry = dynamic_cast<CDeviceEntryRemote*>(static_cast<CDeviceEntry*>(m_list.GetNext(at)));
        if (entry != nullptr && entry->IsRemoteIndex(engineNumber) && entry->IsInAlarm()) {
            return 1;
        }
    }
    return 0;
}

void CDevices::SetEngineCountSource(std::function<uint32_t()> source) {
    ScopedLock<Mutex> guard(m_lock);
    m_engineCount = std::move(source);
}

BOOL CDevices::IsAllRemoteInAlarm() {
    ScopedLock<Mutex> guard(m_lock);
    std::vector<uint32_t> engines;
    // With a count source, engines 1 to the count are checked, including engines with no device.
    // Otherwise only engines that have remote devices are checked.
    if (m_engineCount) {
        for (uint32_t n = 1, count = m_engineCount(); n <= count; ++n) {
            engines.push_back(n);
        }
    } else {
        for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
            CDeviceEntry* entry = static_cast<CDeviceEntry*>(m_list.GetNext(at));
            if (entry->IsRemote() &&
                std::find(engines.begin(), engines.end(), entry->GetRemoteAgentIndex()) == engines.end()) {
                engines.push_back(entry->GetRemoteAgentIndex());
            }
        }
    }
    // With no engine to check, the answer is 0, not "all".
    if (engines.empty()) {
        return 0;
    }
    for (uint32_t n : engines) {
        // IsRemoteInAlarm takes m_lock again. One engine with no device in alarm makes the answer
        // 0.
        if (!IsRemoteInAlarm(n)) {
            return 0;
        }
    }
    return 1;
}

void CDevices::WriteConfigFileBlock(std::ostream& stream) {
    // Every remote device builds its section into the same text: the last
    // one's is written.
    std::string text;
    bool any = false;
    {
        ScopedLock<Mutex> guard(m_lock);
        for (POSITION at = m_list.GetHeadPosition(); at != nullptr;) {
            CDeviceEntryRemote* entry =
                dynamic_cast<CDeviceEntryRemote*>(static_cast<CDeviceEntry*>(m_list.GetNext(at)));
            if (entry != nullptr) {
                entry->GetEvents().GetConfigFileData(text);
                any = true;
            }
        }
    }
    if (any) {
        // The stream is written after m_lock is released, and nothing is written when there is no
        // remote device.
        stream << text;
    }
}

CAgentTimer* CDevices::GetTimers() {
    // A timer set given through SetTimers takes precedence over the server's. Without either, the
    // result is null.
    if (m_pTimers != nullptr) {
        return m_pTimers;
    }
    return m_pServer != nullptr ? &m_pServer->GetTimers() : nullptr;
}

void CDevices::SetTimers(CAgentTimer* timers) {
    ScopedLock<Mutex> guard(m_lock);
    m_pTimers = timers;
}

// Only the first call returns 1. Every later call returns 0, because the flag is exchanged
// atomically.
BOOL CDevices::BeginHostShutdown() { return m_bHostShutdownStarted.exchange(true) ? 0 : 1; }
