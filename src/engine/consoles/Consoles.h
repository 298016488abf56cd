// The consoles: the management stations that talk to the engine, one per
// manager IPv4 address, with their persistent settings (the console data
// file: records in block 0xA7000000, communities in the string block
// 0x06000000) and their notifications. A manager becomes a console by
// reading or writing a console object (or the engine's keep-alive object)
// and stays active while it does so at least once per watchdog period;
// every notification of the engine goes to the consoles active at that
// moment, as SNMP traps through the agent facade, 50 ms apart.
//
// Notifications are sent on the consoles' own notification thread
// (ConsoleNotifier), not on the thread that raises them: a SET on the
// agent's request loop that notifies hundreds of consoles is answered at
// once, and the loop keeps serving other managers while the traps go out.
// Each notification is copied when it is raised, with the consoles active
// then, and the traps leave in the order the notifications were raised.
//
// One watchdog thread (ConsoleWatchdog) serves every console: it keeps
// each active console's next period in a schedule and sleeps until the
// earliest is due, so the engine's threads stay the same however many
// managers become consoles. It also saves the console file for new
// consoles: a new console's record (the defaults, nothing a manager chose)
// is saved within NEW_CONSOLE_SAVE_DELAY_MS, together with every other
// console new by then, rather than the whole file once per new manager on
// the agent's request thread. A manager's SET is saved at once, as before,
// and so is every new console with it.
//
// Thread safety: one console lock ("ConsolesMutex") guards the console
// list, the console table, the string table, every entry's state and the
// watchdog's schedule. Pings, keyed gets and sets run on the agent's
// request thread, notifications are raised on whichever engine thread and
// sent on the notification thread, the watchdog runs on its own thread
// (started by the first activation); all take the console lock only for
// short work (the save of the console file after a change included) and
// never send while holding it: a notification copies the active consoles'
// addresses and ports under the lock and is queued outside it. Lock order:
// the device list's lock before the console lock (the device list notifies
// the consoles under its lock, so what a request needs of the devices, their
// count and, for a manager who is no console yet, their keys, is read before
// the console lock is taken, never under it), the console lock before the notifier's locks
// and the facade's "ZelvoSnmpMutex" (neither is ever taken under it). The
// watchdog's own thread locks are taken under the console lock (to start
// it) and never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <queue>
#include <utility>
#include <vector>

#include "engine/consoles/ConsoleEntry.h"
#include "engine/consoles/ConsoleNotifier.h"
#include "engine/consoles/ConsoleTable.h"
#include "engine/consoles/ConsoleWatchdog.h"
#include "engine/server/EngineKey.h"
#include "engine/server/RecordCopy.h"
#include "engine/server/TrapData.h"
#include "foundation/BlockChange.h"
#include "foundation/Mutex.h"
#include "foundation/PtrList.h"
#include "foundation/StringTable.h"

class CServer;

// What the consoles need of the device list: how many devices there are
// (the selected device is corrected to them) and the keys of the devices by
// device index (a new console record keeps one sub-record per device). The
// device list implements it and guards itself; the consoles never call it
// while they hold their lock.
class ConsoleDeviceSource {
public:
    virtual ~ConsoleDeviceSource() = default;
    virtual uint32_t GetConsoleDeviceCount() = 0;
    // One key per device, for device indexes 0 to the count less one, read
    // in one go (0 where no device has that index).
    virtual std::vector<uint32_t> GetConsoleDeviceKeys() = 0;
};

class CConsoles {
public:
    // The pause after every trap sent to a console.
    static constexpr unsigned int SEND_PAUSE_MS = ConsoleNotifier::SEND_PAUSE_MS;
    // The longest a new console's record waits for its save, and the wait
    // before a failed save of new consoles is tried again.
    static constexpr unsigned int NEW_CONSOLE_SAVE_DELAY_MS = 1000;
    static constexpr unsigned int NEW_CONSOLE_SAVE_RETRY_MS = 10000;

    explicit CConsoles(CServer* server);
    // Destroy().
    ~CConsoles();
    CConsoles(const CConsoles&) = delete;
    CConsoles& operator=(const CConsoles&) = delete;

    // Starts the notification thread, loads the console file
    // (g_szCnsFile), rebuilds and saves a block of an older layout, and
    // creates one inactive entry per stored record (the first record of an
    // address wins), in one walk of the records. 1; 0 when an entry cannot be allocated (loading stops
    // there). Called once, at the engine's start.
    BOOL Initialize();
    // Stops the notification thread (what is queued gets a short while to
    // go out; the rest is dropped and its number logged), then the
    // watchdog, saves new consoles whose save was still to come, and
    // deletes every entry (records stay in the file). Called at the
    // engine's stop and by the destructor.
    void Destroy();

    // The console of the address, created when new, then activated (it
    // stays inactive when the watchdog thread cannot be started); null
    // when it cannot be created or the address is 0 (no manager). The entry
    // lives until Destroy.
    CConsoleEntry* Ping(uint32_t managerIp);
    // The console of the address, created with the default settings when
    // new (its save follows: see above); an existing one is returned
    // unchanged. Null on allocation failure or for the address 0.
    CConsoleEntry* Add(uint32_t managerIp);
    CConsoleEntry* Find(uint32_t managerIp);

    // Group 0x02 of the keyed get and set: pings the manager, then the
    // console answers (preset INTEGER 0) or applies the value, after which
    // the console file is saved. The get always returns 1. A SET that
    // changed the console's record or stored a string and whose save fails
    // is taken back (Failed): the console keeps its stored settings. Without
    // a console file path the change is kept unsaved, as before.
    BOOL SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
    KeyedSetResult SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                   uint32_t length);
    // The device the manager's console selected; 1 when it is no console.
    // Does not ping.
    uint32_t GetDeviceIndex(uint32_t managerIp);

    // For a manager's request that may fail after its SETs of console keys
    // (RecordCopy.h): a copy of the settings of the manager's console as
    // stored now, with its community's text; null when the manager can be
    // no console (address 0, no memory). A manager who was no console yet
    // becomes one here, as the SET would make it (and as any GET of a
    // console object does): the console stays when the request fails, with
    // the settings of a new console. The copy's Restore writes back every
    // setting a SET can write (CConsoleEntry::PutBackSettings; the
    // community under its old key where that key is free) and nothing the
    // engine keeps for itself, saves the console file when something
    // changed, and loads the entry's ports and community again; false when
    // the text cannot be stored or the save failed (the console then keeps
    // what the file holds). The copy keeps a reference to this object.
    std::unique_ptr<CRecordCopy> CopySettings(uint32_t managerIp);

    // Notification `code` with one varbind {oid, type, value, length}
    // (1001: an object changed to that value).
    void Notify(const uint32_t* oid, unsigned int oidLength, uint32_t code, uint32_t type, const void* value,
                uint32_t length);
    // Notification `code` with one INTEGER varbind (1001 with an integer
    // value; 1002 with a table's OID and 6 rows removed, 1 remote engines
    // added or moved, 0 any other change).
    void Notify(const uint32_t* oid, unsigned int oidLength, uint32_t code, uint32_t value);
    // The general form: the trap OID and the varbinds as given, to
    // `console` when it is given and active, else to every active console
    // in list order, SEND_PAUSE_MS after every send. Everything is
    // copied (the caller's buffers may go at once) and queued for the
    // notification thread; the caller does not wait for the sends.
    void Notify(const uint32_t* trapOid, unsigned int trapOidLength, uint32_t code, SnmpTrapVarData* varbinds,
                int count, CConsoleEntry* console);

    // Saves the console file (the server's file version), new consoles'
    // records included; 1 when written, 0 when it could not be or no path
    // is set yet.
    BOOL Update();
    // Copies the file to its ".bak" backup or back, replacing the target in
    // one step (FileUtility::replaceWithCopy: a failed copy leaves it whole);
    // 0 when the source does not exist, else the copy's result.
    BOOL Backup();
    BOOL Restore();

    // The device list tells of devices that come and go; existing console
    // records keep their sub-records.
    void AddDevice(uint32_t key) { (void)key; }
    void RemoveDevice(uint32_t key) { (void)key; }
    // The device list attaches itself here (null: no devices).
    void SetDeviceSource(ConsoleDeviceSource* source) { m_pDevices = source; }

    // The number of consoles, and of active ones.
    int GetCount();
    int GetActiveCount();

    // The console lock (for the entries and for tests).
    Mutex& GetLock() { return m_lock; }
    // Whether the watchdog thread runs (for tests).
    bool IsWatchdogRunning() { return m_watchdog.isRunning() != FALSE; }
    // The notification thread and its queue.
    ConsoleNotifier& GetNotifier() { return m_notifier; }

private:
    friend class CConsoleEntry;
    friend class ConsoleWatchdog;

    // What a request of the manager needs of the devices, read before the
    // console lock is taken: their count, and their keys when the manager
    // is no console yet (consoles are never deleted before Destroy, so a
    // manager found here is still one under the lock).
    struct DeviceView {
        uint32_t count = 0;
        bool keysRead = false;
        std::vector<uint32_t> keys;
    };
    DeviceView ReadDevices(uint32_t managerIp);

    // REQUIRES the console lock.
    CConsoleEntry* FindLocked(uint32_t managerIp);
    // The manager's console; a new one gets a sub-record per key of
    // `devices` (null when the keys were not read).
    CConsoleEntry* AddLocked(uint32_t managerIp, const DeviceView& devices);
    // The fixed part of a new record for the manager, without sub-records.
    void FillDefaults(ConsoleEntry& record, uint32_t managerIp);
    CConsoleEntry* PingLocked(uint32_t managerIp, const DeviceView& devices);
    BOOL UpdateLocked();
    class SettingsCopy;
    // SettingsCopy::Restore: see CopySettings.
    bool RestoreSettings(uint32_t managerIp, const ConsoleEntry& stored, const KeptString& community);
    // Creates an entry named `name`, appends it and binds it to the record
    // of key; null (logged with `where`) when it cannot be allocated.
    CConsoleEntry* CreateEntry(const char* name, uint32_t recordKey, const char* where);

    // REQUIRES the console lock. Starts the watchdog thread unless it
    // runs; false when it cannot be started.
    bool StartWatchdogLocked();
    // REQUIRES the console lock. Starts the watchdog thread unless it
    // runs, and puts the entry's first period in the schedule; false when
    // the thread cannot be started.
    bool ScheduleWatchdog(CConsoleEntry* entry);
    // REQUIRES the console lock. A new console's record is to be saved: by
    // the watchdog within NEW_CONSOLE_SAVE_DELAY_MS, or at once when the
    // watchdog cannot be started.
    void SaveNewConsoleLocked();
    // REQUIRES the console lock. An active entry's pass is due now (a
    // pending activity); the watchdog is woken.
    void WakeWatchdog(CConsoleEntry* entry);
    // Takes the console lock for the watchdog, in slices, until it is
    // taken (TRUE) or the watchdog is told to stop (FALSE).
    BOOL LockForWatchdog();
    // On the watchdog: the pass of every console that is due; the
    // milliseconds until the next is due (at most a period).
    unsigned int WatchdogPass();
    // The watchdog left its loop on its own (its wait failed): every
    // console goes inactive, and the next activation starts it again.
    void WatchdogEnded();
    // The watchdog's clock: monotonic milliseconds.
    static int64_t WatchdogNowMs();

    static constexpr unsigned int WATCHDOG_LOCK_SLICE_MS = 20;

    uint32_t DeviceCount();

    CServer* m_pServer;
    Mutex m_lock;
    CPtrList m_list;          // CConsoleEntry*, owned
    // The entries by manager address (the first of an address), so that a
    // request finds its console at once however many there are.
    std::unordered_map<uint32_t, CConsoleEntry*> m_byAddress;
    CConsoleTable m_consoles;
    CStringTable m_dynamic;
    // The SET in progress (under the console lock).
    CBlockChange m_change;
    std::atomic<ConsoleDeviceSource*> m_pDevices;
    // The receivers of the last notification (under the console lock).
    ConsoleNotifier::ReceiverList m_lastReceivers;
    // The watchdog's schedule (under the console lock): when each active
    // console's pass is due, earliest first. An entry's pass that was
    // moved (or the entry deactivated) leaves a stale item, passed by.
    using WatchdogDue = std::pair<int64_t, CConsoleEntry*>;
    struct LaterDue {
        bool operator()(const WatchdogDue& a, const WatchdogDue& b) const { return a.first > b.first; }
    };
    std::priority_queue<WatchdogDue, std::vector<WatchdogDue>, LaterDue> m_watchdogSchedule;
    // Whether the watchdog runs and keeps the schedule (under the console
    // lock): set once it is started, cleared when it is stopped or ended.
    bool m_watchdogLive;
    // A save owed for new consoles, and when the watchdog makes it (under
    // the console lock; any save of the file pays it).
    bool m_savePending;
    int64_t m_saveDueMs;
    ConsoleWatchdog m_watchdog;
    // Last member: stopped (by Destroy) before the rest goes.
    ConsoleNotifier m_notifier;
};
