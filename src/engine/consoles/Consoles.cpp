/*
 * Keeps one CConsoleEntry per manager address, each bound by key to its record in the console
 * table, with m_list for order and m_byAddress for lookup. Each request first reads what it needs
 * of the devices without the console lock (ReadDevices), then takes the lock to find, create or
 * activate the entry. A SET runs inside m_change, so a failed save can leave the record as it was.
 * The watchdog thread calls WatchdogPass to run due console periods and the deferred save of new
 * consoles. Notify snapshots the active receivers under the lock and queues the trap for the
 * notifier thread outside it.
 */
#include "engine/consoles/Consoles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/server/EngineGlobals.h"
#include "engine/server/NotificationOids.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/BinaryFile.h"
#include "foundation/FileUtility.h"
#include "foundation/SavedStrings.h"

namespace {

// The defaults of a new console record.
const uint32_t DEFAULT_MAX_RECORDS = 50;
// Used only by FillDefaults. A new record's trap port comes from the server instead, and is 0
// without one.
const uint32_t DEFAULT_QUERY_PORT = 3664;

// The SNMP version of the consoles' traps: SNMPv2c when the engine was
// started for version 2, SNMPv1 otherwise (the engine's default, 1).
int32_t trapVersionOf(uint32_t snmpVersion) { return snmpVersion == 2 ? TRAP_VERSION_V2C : TRAP_VERSION_V1; }

// Order matters: the same consoles listed in another order count as different, so Notify builds a
// new shared list for them.
bool sameReceivers(const std::vector<ConsoleNotifier::Receiver>& a, const std::vector<ConsoleNotifier::Receiver>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Bounded by the peer array's size. Notify always terminates each peer within it.
        if (a[i].port != b[i].port || strncmp(a[i].peer, b[i].peer, sizeof(a[i].peer)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Nothing runs yet. Initialize starts the notifier, and the watchdog starts with the first
// activation or new console.
CConsoles::CConsoles(CServer* server)
    : m_pServer(server), m_lock("ConsolesMutex"), m_pDevices(nullptr), m_watchdogLive(false), m_savePending(false),
      m_saveDueMs(0), m_watchdog(this) {}

CConsoles::~CConsoles() { Destroy(); }

// The atomic pointer is read once, so the null check and the call use the same source even if
// SetDeviceSource changes it meanwhile. Called without the console lock, as the lock order
// requires.
uint32_t CConsoles::DeviceCount() {
    ConsoleDeviceSource* devices = m_pDevices;
    return devices != nullptr ? devices->GetConsoleDeviceCount() : 0;
}

// The console lock is held only for the lookup and is released before the device source is called.
// Address 0 counts as known because AddLocked refuses it and needs no keys. For a known manager
// only the count is read; for a new one the keys are read, and their number becomes the count. For
// example, three devices give keys of size 3, count 3 and keysRead true.
CConsoles::DeviceView CConsoles::ReadDevices(uint32_t managerIp) {
    DeviceView view;
    bool known = managerIp == 0;
    if (!known) {
        ScopedLock<Mutex> guard(m_lock);
        known = FindLocked(managerIp) != nullptr;
    }
    if (known) {
        view.count = DeviceCount();
        return view;
    }
    ConsoleDeviceSource* devices = m_pDevices;
    if (devices != nullptr) {
        view.keys = devices->GetConsoleDeviceKeys();
    }
    // The count is taken from the keys, so it always matches the sub-records a new record gets.
    view.count = static_cast<uint32_t>(view.keys.size());
    view.keysRead = true;
    return view;
}

BOOL CConsoles::Initialize() {
    m_notifier.Start();
    ScopedLock<Mutex> guard(m_lock);
    m_consoles.ReadFileBlock(g_szCnsFile, CONSOLE_TABLE_KEY);
    m_dynamic.ReadFileBlock(g_szCnsFile, STRING_TABLE_KEY);
    // A record shorter than the current one (an older layout, or cut short)
    // gets a new record's values for the fields it lacks.
    ConsoleEntry defaults{};
    // Address 0 here. UpdateStructure takes only the fields that a stored fixed part lacks, so no
    // record's address is overwritten.
    FillDefaults(defaults, 0);
    // SetVersion stamps the table's block. The save that follows writes the file under the
    // server's file version, and its result is not checked, so a failed save keeps the rebuilt
    // block only in memory.
    if (m_consoles.IsStructureUpdateNeeded() && m_consoles.UpdateStructure(&defaults)) {
        m_consoles.SetVersion(CONSOLE_FILE_VERSION);
        UpdateLocked();
    }
    // One walk over the block, however many records it holds.
    const int count = m_consoles.GetCount();
    const DataHeader* walk = m_consoles.GetFirstBlockRecord();
    for (int i = 0; i < count && walk != nullptr; ++i, walk = m_consoles.GetNextBlockRecord(walk)) {
        // A record shorter than the fixed part cannot be read as a ConsoleEntry. This stays
        // possible when UpdateStructure ran out of memory. Records from this one on get no
        // entries.
        if (walk->dwSize < CONSOLE_RECORD_SIZE) {
            break;
        }
        const ConsoleEntry* record = reinterpret_cast<const ConsoleEntry*>(walk);
        // CreateEntry fills m_byAddress as the walk goes, so a later record finds an earlier one
        // of the same address.
        if (FindLocked(record->dwIpAddress) != nullptr) {
            // One console per address: a later record of the same manager
            // stays in the file but gets no entry.
            AppLog::instance()->logFormatted(APPLOG_WARNING,
                                             "[CConsoles::Initialize]: Console record %X repeats the address of "
                                             "another console; it is ignored",
                                             record->header.dwKey);
            continue;
        }
        char name[32];
        // Named by position in the block, so a skipped record leaves a gap. With records 0, 1 and
        // 2, where 1 repeats an address, the names are CONSOLE_0 and CONSOLE_2.
        snprintf(name, sizeof(name), "CONSOLE_%d", i);
        if (CreateEntry(name, record->header.dwKey, "[CConsoles::Initialize]: Console entry allocation failed") ==
            nullptr) {
            // Entries created before this point stay in the list, and Destroy deletes them.
            return FALSE;
        }
    }
    return TRUE;
}

// When AddTail fails, the new entry is deleted here; deleting a null pointer does nothing. The
// record is looked up by key at this point, because record pointers do not survive a later Add.
CConsoleEntry* CConsoles::CreateEntry(const char* name, uint32_t recordKey, const char* where) {
    CConsoleEntry* entry = new (std::nothrow) CConsoleEntry(this, name);
    if (entry == nullptr || m_list.AddTail(entry) == nullptr) {
        delete entry;
        AppLog::instance()->log(APPLOG_ERROR, where);
        return nullptr;
    }
    entry->Initialize(m_consoles.GetRecord(recordKey));
    // emplace leaves an existing mapping alone, so the first entry of an address stays the one
    // that requests find.
    m_byAddress.emplace(entry->GetIp(), entry);
    return entry;
}

// The notifier and watchdog are stopped before the console lock is taken. The watchdog's
// LockForWatchdog gives up once it is told to stop.
void CConsoles::Destroy() {
    // Nothing is sent from here on; the send in progress ends first.
    m_notifier.Stop();
    // Joined without the console lock, which the watchdog takes.
    m_watchdog.terminate();
    std::vector<CConsoleEntry*> entries;
    {
        ScopedLock<Mutex> guard(m_lock);
        m_watchdogLive = false;
        m_watchdogSchedule = decltype(m_watchdogSchedule)();
        // The watchdog that would have made this save is gone, so the save happens here; its
        // result is not checked.
        if (m_savePending) {
            UpdateLocked();
        }
        while (!m_list.IsEmpty()) {
            entries.push_back(static_cast<CConsoleEntry*>(m_list.RemoveHead()));
        }
        m_byAddress.clear();
    }
    // Out of the list, no ping reaches them any more.
    for (CConsoleEntry* entry : entries) {
        entry->Deactivate();
        delete entry;
    }
}

CConsoleEntry* CConsoles::FindLocked(uint32_t managerIp) {
    const auto found = m_byAddress.find(managerIp);
    return found != m_byAddress.end() ? found->second : nullptr;
}

CConsoleEntry* CConsoles::Find(uint32_t managerIp) {
    ScopedLock<Mutex> guard(m_lock);
    return FindLocked(managerIp);
}

// memset zeroes the dates, times, flags, dwCount and dwCommunity (0: no community). dwSize is 128
// for the fixed part alone; AddLocked enlarges it when sub-records follow.
void CConsoles::FillDefaults(ConsoleEntry& record, uint32_t managerIp) {
    std::memset(&record, 0, sizeof(record));
    record.header.dwSize = CONSOLE_RECORD_SIZE;
    record.dwDeviceOffset = CONSOLE_RECORD_SIZE;
    record.dwIpAddress = managerIp;
    record.dwDeviceIndex = 1;
    record.dwDtaLogMaxRecords = DEFAULT_MAX_RECORDS;
    record.dwEvtLogMaxRecords = DEFAULT_MAX_RECORDS;
    record.dwSnmpTrapPort = m_pServer != nullptr ? m_pServer->GetTrapPort() : 0;
    record.dwSnmpQueryPort = DEFAULT_QUERY_PORT;
}

// An existing console is returned whatever keysRead says. keysRead is false only when ReadDevices
// found the manager, so without a console it means the keys were never read, and null is returned.
CConsoleEntry* CConsoles::AddLocked(uint32_t managerIp, const DeviceView& devices) {
    if (managerIp == 0) {
        return nullptr;
    }
    CConsoleEntry* existing = FindLocked(managerIp);
    if (existing != nullptr || !devices.keysRead) {
        return existing;
    }
    const uint32_t deviceCount = static_cast<uint32_t>(devices.keys.size());
    // With three devices this is 128 + 36 × 3 = 236 bytes, allocated as 59 zeroed 32-bit words.
    // The words keep the header fields aligned, and the zeroing leaves every gauge and unused
    // header word at 0.
    const size_t size = CONSOLE_RECORD_SIZE + static_cast<size_t>(CONSOLE_DEVICE_RECORD_SIZE) * deviceCount;
    std::unique_ptr<uint32_t[]> bytes(new (std::nothrow) uint32_t[size / sizeof(uint32_t)]());
    if (!bytes) {
        AppLog::instance()->log(APPLOG_ERROR, "[CConsoles::Ping]: Console entry allocation failed");
        return nullptr;
    }
    unsigned char* raw = reinterpret_cast<unsigned char*>(bytes.get());
    ConsoleEntry* record = reinterpret_cast<ConsoleEntry*>(raw);
    FillDefaults(*record, managerIp);
    // Covers the sub-records too; dwDeviceOffset stays 128.
    record->header.dwSize = static_cast<uint32_t>(size);
    record->dwCount = deviceCount;
    for (uint32_t i = 0; i < deviceCount; ++i) {
        ConsoleDeviceEntry* device =
            reinterpret_cast<ConsoleDeviceEntry*>(raw + CONSOLE_RECORD_SIZE + i * CONSOLE_DEVICE_RECORD_SIZE);
        device->header.dwSize = CONSOLE_DEVICE_RECORD_SIZE;
        // May be 0 where no device has that index.
        device->header.dwKey = devices.keys[i];
        device->dwGaugeCount = CONSOLE_GAUGE_COUNT;
    }
    const uint32_t key = m_consoles.Add(&record->header, DATA_KEY_NEXT, nullptr);
    // A key of 0 means the table refused the record.
    if (key == 0) {
        AppLog::instance()->log(APPLOG_ERROR, "[CConsoles::Ping]: Console entry allocation failed");
        return nullptr;
    }
    char name[32];
    snprintf(name, sizeof(name), "CONSOLE_%u", managerIp);
    CConsoleEntry* entry = CreateEntry(name, key, "[CConsoles::Ping]: Console entry allocation failed");
    if (entry != nullptr) {
        SaveNewConsoleLocked();
    }
    return entry;
}

// Creates the console but does not activate it.
CConsoleEntry* CConsoles::Add(uint32_t managerIp) {
    const DeviceView devices = ReadDevices(managerIp);
    ScopedLock<Mutex> guard(m_lock);
    return AddLocked(managerIp, devices);
}

// Returns the entry even when Activate could not start the watchdog; the entry is then still
// inactive.
CConsoleEntry* CConsoles::PingLocked(uint32_t managerIp, const DeviceView& devices) {
    CConsoleEntry* entry = AddLocked(managerIp, devices);
    if (entry != nullptr) {
        entry->Activate();
    }
    return entry;
}

CConsoleEntry* CConsoles::Ping(uint32_t managerIp) {
    const DeviceView devices = ReadDevices(managerIp);
    ScopedLock<Mutex> guard(m_lock);
    return PingLocked(managerIp, devices);
}

// These preset values are the answer for address 0 and for a console that cannot be created.
BOOL CConsoles::SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value,
                                uint32_t* length) {
    *type = KEYED_INTEGER;
    *value = 0;
    *length = 4;
    const DeviceView devices = ReadDevices(managerIp);
    ScopedLock<Mutex> guard(m_lock);
    CConsoleEntry* entry = PingLocked(managerIp, devices);
    if (entry != nullptr) {
        // The device count read before the lock lets the entry correct its selected device without
        // calling the device list under the console lock.
        entry->SnmpGetValByKey(key, devices.count, type, value, length);
    }
    return TRUE;
}

KeyedSetResult CConsoles::SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                          uint32_t length) {
    const DeviceView devices = ReadDevices(managerIp);
    ScopedLock<Mutex> guard(m_lock);
    CConsoleEntry* entry = PingLocked(managerIp, devices);
    // The manager is still pinged, and so activated, for keys whose SET is ignored.
    if (entry == nullptr || CConsoleEntry::IgnoresSet(key)) {
        return KeyedSetResult::Done;
    }
    m_change.Begin(m_consoles, &m_dynamic);
    if (!entry->SnmpSetValByKey(key, type, value, length)) {
        m_change.End();
        return KeyedSetResult::Done;
    }
    // Without a console file (an engine not started on its data
    // directory) there is nowhere to save to: the change is kept in memory.
    if (m_change.Finish(g_szCnsFile[0] == '\0' || UpdateLocked() != FALSE)) {
        return KeyedSetResult::Done;
    }
    // The record is as it was; so are the entry's copies of it.
    entry->LoadSettings();
    return KeyedSetResult::Failed;
}

// There is no ping, so asking for an unknown manager creates no console.
uint32_t CConsoles::GetDeviceIndex(uint32_t managerIp) {
    const uint32_t deviceCount = DeviceCount();
    ScopedLock<Mutex> guard(m_lock);
    CConsoleEntry* entry = FindLocked(managerIp);
    return entry != nullptr ? entry->GetDeviceIndex(deviceCount) : 1;
}

// Holds the fixed part by value and the community's text. Restore takes the console lock itself,
// so it must be called without that lock held, and the CConsoles object must outlive the copy.
class CConsoles::SettingsCopy : public CRecordCopy {
public:
    SettingsCopy(CConsoles& consoles, uint32_t managerIp, const ConsoleEntry& record, KeptString community)
        : m_consoles(consoles), m_managerIp(managerIp), m_record(record), m_community(std::move(community)) {}
    bool Restore() override { return m_consoles.RestoreSettings(m_managerIp, m_record, m_community); }

private:
    CConsoles& m_consoles;
    const uint32_t m_managerIp;
    const ConsoleEntry m_record;  // the fixed part; the sub-records are the engine's
    const KeptString m_community;
};

// AddLocked rather than PingLocked, so a new console is created here but not activated. A failed
// allocation returns an empty pointer.
std::unique_ptr<CRecordCopy> CConsoles::CopySettings(uint32_t managerIp) {
    const DeviceView devices = ReadDevices(managerIp);
    ScopedLock<Mutex> guard(m_lock);
    CConsoleEntry* entry = AddLocked(managerIp, devices);
    const ConsoleEntry* record = entry != nullptr ? entry->Record() : nullptr;
    if (record == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<CRecordCopy>(
        new (std::nothrow) SettingsCopy(*this, managerIp, *record, m_dynamic.Keep(record->dwCommunity)));
}

bool CConsoles::RestoreSettings(uint32_t managerIp, const ConsoleEntry& stored, const KeptString& community) {
    ScopedLock<Mutex> guard(m_lock);
    CConsoleEntry* entry = FindLocked(managerIp);
    ConsoleEntry* record = entry != nullptr ? entry->Record() : nullptr;
    if (record == nullptr) {
        return false;
    }
    m_change.Begin(m_consoles, &m_dynamic);
    uint32_t communityKey = record->dwCommunity;
    // The community is put back only when its key changed since the copy was made. A result of 0
    // is expected when the copy had no community (key 0); any other 0 is a failure.
    if (stored.dwCommunity != communityKey) {
        communityKey = m_change.PutBack(m_dynamic, community);
        if (communityKey == 0 && community.key != 0) {
            m_change.Revert();
            return false;
        }
    }
    CConsoleEntry::PutBackSettings(stored, *record);
    // Set after PutBackSettings, so the key chosen above is the one the record keeps.
    record->dwCommunity = communityKey;
    // With nothing changed there is no save and no reload of the entry.
    if (!m_change.Changed()) {
        m_change.End();
        return true;
    }
    const bool saved = m_change.Finish(g_szCnsFile[0] == '\0' || UpdateLocked() != FALSE);
    // The entry reloads after both success and failure. After a failed save the record is back to
    // what the file holds, and the entry's copies follow it.
    entry->LoadSettings();
    return saved;
}

int CConsoles::GetCount() {
    ScopedLock<Mutex> guard(m_lock);
    return static_cast<int>(m_list.GetCount());
}

// Walks the whole list under the lock.
int CConsoles::GetActiveCount() {
    ScopedLock<Mutex> guard(m_lock);
    int active = 0;
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        if (static_cast<CConsoleEntry*>(m_list.GetNext(position))->IsActive()) {
            ++active;
        }
    }
    return active;
}

// A steady clock, so changes to the wall clock do not shift any due time.
int64_t CConsoles::WatchdogNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CConsoles::StartWatchdogLocked() {
    if (!m_watchdogLive) {
        // Collect a watchdog that ended on its own (it takes the console
        // lock no more once it cleared m_watchdogLive) before starting it.
        m_watchdog.terminate();
        // run's result becomes m_watchdogLive, so a failed start leaves it false and the next call
        // tries again.
        m_watchdogLive = m_watchdog.run();
    }
    return m_watchdogLive;
}

void CConsoles::SaveNewConsoleLocked() {
    if (g_szCnsFile[0] == '\0') {
        // Nowhere to save to (an engine not started on its data directory).
        return;
    }
    if (!StartWatchdogLocked()) {
        UpdateLocked();
        return;
    }
    // Only the first new console sets the due time, so later ones join the same save. Consoles
    // created at 0 ms and 600 ms are both saved at about 1000 ms.
    if (!m_savePending) {
        m_savePending = true;
        m_saveDueMs = WatchdogNowMs() + NEW_CONSOLE_SAVE_DELAY_MS;
        // The watchdog may be waiting for a period: it waits for the save.
        m_watchdog.signal();
    }
}

bool CConsoles::ScheduleWatchdog(CConsoleEntry* entry) {
    if (!StartWatchdogLocked()) {
        return false;
    }
    // The watchdog waits a period at most, so it is up in time for this
    // one without being woken.
    entry->m_watchdogDueMs = WatchdogNowMs() + CConsoleEntry::GetWatchdogPeriod();
    // The due time is stored in the entry as well, so WatchdogPass can tell this item from later
    // ones for the same entry.
    m_watchdogSchedule.emplace(entry->m_watchdogDueMs, entry);
    return true;
}

void CConsoles::WakeWatchdog(CConsoleEntry* entry) {
    if (!entry->IsActive() || !m_watchdogLive) {
        return;
    }
    // The older schedule item no longer matches m_watchdogDueMs and is skipped when popped. This
    // does nothing for an inactive console or a stopped watchdog.
    entry->m_watchdogDueMs = WatchdogNowMs();
    m_watchdogSchedule.emplace(entry->m_watchdogDueMs, entry);
    m_watchdog.signal();
}

BOOL CConsoles::LockForWatchdog() {
    // The watchdog never waits for the console lock once it is told to
    // stop: whoever stops it may hold that lock meanwhile.
    for (;;) {
        // Waits in 20 ms slices and checks for a stop between them, so a stopped watchdog gives up
        // within about one slice.
        const Mutex::MutexLockResult locked = m_lock.tryLock(WATCHDOG_LOCK_SLICE_MS);
        if (locked == Mutex::MUTEX_LOCK_LOCKED) {
            return TRUE;
        }
        if (locked == Mutex::MUTEX_LOCK_ERROR || !m_watchdog.isRunning()) {
            return FALSE;
        }
    }
}

unsigned int CConsoles::WatchdogPass() {
    const unsigned int period = CConsoleEntry::GetWatchdogPeriod();
    // When the lock is not taken, the watchdog has been stopped and its loop ends, so the value
    // returned no longer matters.
    if (!LockForWatchdog()) {
        return period;
    }
    const int64_t now = WatchdogNowMs();
    while (!m_watchdogSchedule.empty() && m_watchdogSchedule.top().first <= now) {
        const WatchdogDue due = m_watchdogSchedule.top();
        m_watchdogSchedule.pop();
        CConsoleEntry* entry = due.second;
        // Skips stale items. An entry due at 5000 and woken at 3000 has items at 5000 and 3000.
        // The pass at 3000 reschedules it, and the item at 5000 no longer matches, so it is passed
        // by.
        if (entry->m_watchdogDueMs != due.first || !entry->IsActive()) {
            continue;
        }
        // A false result leaves the entry out of the schedule.
        if (entry->OnWatchdogPeriod()) {
            // Counted from now, not from the missed due time, so a late pass does not cause a
            // burst of catch-up passes.
            entry->m_watchdogDueMs = now + period;
            m_watchdogSchedule.emplace(entry->m_watchdogDueMs, entry);
        }
    }
    // UpdateLocked clears m_savePending only on success, so after a failure the save stays owed
    // and is retried 10000 ms later.
    if (m_savePending && m_saveDueMs <= now && !UpdateLocked()) {
        AppLog::instance()->log(APPLOG_ERROR, "[CConsoles]: The console file could not be saved with its new consoles; "
                                              "the save is tried again");
        m_saveDueMs = now + NEW_CONSOLE_SAVE_RETRY_MS;
    }
    // The wait is the smallest of the period, the next console due and the save due, and at least
    // 1 ms. With a period of 60000, a console due in 250 and a save due in 900, it is 250.
    int64_t wait = period;
    if (!m_watchdogSchedule.empty()) {
        wait = std::min<int64_t>(wait, std::max<int64_t>(m_watchdogSchedule.top().first - now, 1));
    }
    if (m_savePending) {
        wait = std::min<int64_t>(wait, std::max<int64_t>(m_saveDueMs - now, 1));
    }
    // Unlocked by hand, because LockForWatchdog took the lock without a ScopedLock.
    m_lock.unlock();
    return static_cast<unsigned int>(wait);
}

void CConsoles::WatchdogEnded() {
    if (!LockForWatchdog()) {
        return;
    }
    // The next StartWatchdogLocked sees false, joins this thread and starts a new one.
    m_watchdogLive = false;
    m_watchdogSchedule = decltype(m_watchdogSchedule)();
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        static_cast<CConsoleEntry*>(m_list.GetNext(position))->MarkInactive();
    }
    m_lock.unlock();
}

void CConsoles::Notify(const uint32_t* oid, unsigned int oidLength, uint32_t code, uint32_t type, const void* value,
                       uint32_t length) {
    uint32_t trapOid[NOTIFICATION_OID_LENGTH];
    // The code is written into the copied trap OID. The one varbind lives on this stack, which the
    // general form allows because it copies what it is given.
    memcpy(trapOid, oid_zwNotifySimpleData, sizeof(trapOid));
    trapOid[NOTIFICATION_CODE_POSITION] = code;
    SnmpTrapVarData varbind = {oid, oidLength, type, static_cast<const char*>(value), length};
    Notify(trapOid, NOTIFICATION_OID_LENGTH, code, &varbind, 1, nullptr);
}

void CConsoles::Notify(const uint32_t* oid, unsigned int oidLength, uint32_t code, uint32_t value) {
    Notify(oid, oidLength, code, KEYED_INTEGER, &value, 4);
}

void CConsoles::Notify(const uint32_t* trapOid, unsigned int trapOidLength, uint32_t code, SnmpTrapVarData* varbinds,
                       int count, CConsoleEntry* console) {
    // The receivers as they are now; the sends run on the notifier.
    std::vector<ConsoleNotifier::Receiver> receivers;
    ConsoleNotifier::ReceiverList shared;
    {
        ScopedLock<Mutex> guard(m_lock);
        receivers.reserve(m_list.GetCount());
        POSITION position = m_list.GetHeadPosition();
        while (position != nullptr) {
            const CConsoleEntry* entry = static_cast<const CConsoleEntry*>(m_list.GetNext(position));
            // With a console given, at most that one receives the trap, and only when it is
            // active.
            if ((console == nullptr || entry == console) && entry->IsActive()) {
                ConsoleNotifier::Receiver receiver;
                memcpy(receiver.peer, entry->GetIpAddress(), sizeof(receiver.peer));
                // The last byte is forced to NUL, so the peer stays terminated even when the
                // copied address fills the array.
                receiver.peer[sizeof(receiver.peer) - 1] = '\0';
                receiver.port = entry->GetTrapPort();
                receivers.push_back(receiver);
            }
        }
        // The same consoles as the last notification's share its list: a
        // backlog holds one copy of them, not one per notification.
        if (m_lastReceivers == nullptr || !sameReceivers(*m_lastReceivers, receivers)) {
            // Only a changed set of receivers makes a new list. Otherwise the fresh vector is
            // dropped and the last list is shared.
            m_lastReceivers = std::make_shared<const std::vector<ConsoleNotifier::Receiver>>(std::move(receivers));
        }
        shared = m_lastReceivers;
    }
    AgentFacade* facade = m_pServer != nullptr ? m_pServer->GetSnmp() : nullptr;
    // With no active receivers or no facade, nothing is queued.
    if (shared->empty() || facade == nullptr) {
        return;
    }
    const std::string community = m_pServer->GetCommunity();
    SnmpTrapData trap{};
    trap.engine = g_szEngineName;
    trap.version = trapVersionOf(m_pServer->GetSnmpVersion());
    trap.community = reinterpret_cast<const unsigned char*>(community.c_str());
    trap.trapoid = trapOid;
    trap.ntrapoid_len = static_cast<int>(trapOidLength);
    trap.agent = m_pServer->GetHostName();
    // SNMPv1 generic trap 6 (enterpriseSpecific), with the notification code as the specific trap
    // number.
    trap.type = 6;
    trap.specific = static_cast<int>(code);
    trap.pVarData = varbinds;
    trap.nVarCount = count;
    std::unique_ptr<ConsoleNotifier::Notification> notification(
        new (std::nothrow) ConsoleNotifier::Notification(facade, trap, std::move(shared)));
    // The notification is dropped; the failure is only logged.
    if (!notification) {
        AppLog::instance()->log(APPLOG_ERROR, "[CConsoles::Notify]: Notification allocation failed");
        return;
    }
    m_notifier.Enqueue(std::move(notification));
}

// FALSE without a path, so callers that must succeed without a file test the path first. Strings
// are committed, and the pending save cleared, only after the file is written.
BOOL CConsoles::UpdateLocked() {
    if (g_szCnsFile[0] == '\0') {
        return FALSE;
    }
    // Only the strings that a record refers to are saved (and kept in
    // memory once the file is in place).
    CSavedStrings strings(m_dynamic);
    strings.KeepNamedBy(m_consoles);
    CBinaryFile file;
    if (!file.AddBlock(&m_consoles, CONSOLE_TABLE_KEY) || !file.AddBlock(strings.Block(), STRING_TABLE_KEY)) {
        return FALSE;
    }
    // Without a server, the file is written under CONSOLE_FILE_VERSION.
    const uint32_t version = m_pServer != nullptr ? m_pServer->GetFileVersion() : CONSOLE_FILE_VERSION;
    if (!file.WriteSerializedFile(g_szCnsFile, DATA_FILE_KEY_CONSOLE, version)) {
        return FALSE;
    }
    strings.Commit();
    m_savePending = false;
    return TRUE;
}

BOOL CConsoles::Update() {
    ScopedLock<Mutex> guard(m_lock);
    return UpdateLocked();
}

// Works on the file alone and takes no console lock.
BOOL CConsoles::Backup() {
    if (!FileUtility::fileExists(g_szCnsFile)) {
        return FALSE;
    }
    return FileUtility::replaceWithCopy(g_szCnsFile, g_szCnsBackup);
}

BOOL CConsoles::Restore() {
    if (!FileUtility::fileExists(g_szCnsBackup)) {
        return FALSE;
    }
    return FileUtility::replaceWithCopy(g_szCnsBackup, g_szCnsFile);
}
