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
// Thread safety: one console lock ("ConsolesMutex") guards the console
// list, the console table, the string table and every entry's state. Pings,
// keyed gets and sets run on the agent's request thread, notifications are
// raised on whichever engine thread and sent on the notification thread,
// watchdogs run on their own threads; all take the console lock only for
// short work (the save of the console file after a change included) and
// never send while holding it: a notification copies the active consoles'
// addresses and ports under the lock and is queued outside it. Lock order:
// the device list's lock before the console lock (the device list notifies
// the consoles under its lock, so what a request needs of the devices, their
// count and, for a manager who is no console yet, their keys, is read before
// the console lock is taken, never under it), the console lock before the
// notifier's locks and the facade's "ZelvoSnmpMutex" (neither is ever taken
// under it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/consoles/ConsoleEntry.h"
#include "engine/consoles/ConsoleNotifier.h"
#include "engine/consoles/ConsoleTable.h"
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

    explicit CConsoles(CServer* server);
    // Destroy().
    ~CConsoles();
    CConsoles(const CConsoles&) = delete;
    CConsoles& operator=(const CConsoles&) = delete;

    // Starts the notification thread, loads the console file
    // (g_szCnsFile), rebuilds and saves a block of an older layout, and
    // creates one inactive entry per stored record (the first record of an
    // address wins). 1; 0 when an entry cannot be allocated (loading stops
    // there). Called once, at the engine's start.
    BOOL Initialize();
    // Stops the notification thread (what is queued gets a short while to
    // go out; the rest is dropped and its number logged), then every
    // watchdog, and deletes
    // every entry (records stay in the file). Called at the engine's stop
    // and by the destructor.
    void Destroy();

    // The console of the address, created when new, then activated; null
    // when it cannot be created or the address is 0 (no manager). The entry
    // lives until Destroy.
    CConsoleEntry* Ping(uint32_t managerIp);
    // The console of the address, created with the default settings and
    // saved when new; an existing one is returned unchanged. Null on
    // allocation failure or for the address 0.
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

    // Saves the console file (the server's file version); 1 when written, 0
    // when it could not be or no path is set yet.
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
    // The notification thread and its queue.
    ConsoleNotifier& GetNotifier() { return m_notifier; }

private:
    friend class CConsoleEntry;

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
    // A new console's record is saved at once, as long as new records
    // come at most NEW_RECORD_SAVES_PER_SECOND a second (with bursts of up
    // to NEW_RECORD_SAVE_BURST): beyond that the save is owed, and made by
    // the next new console the rate allows, the next watchdog period that
    // passes once it allows one, any other save, or Destroy. Managers
    // arriving by the hundred a second so cost a few saves of the whole
    // file a second (it holds every console), not one each, on the
    // agent's request thread.
    void SaveNewRecordLocked();
    void SettleOwedSaveLocked();
    class SettingsCopy;
    // SettingsCopy::Restore: see CopySettings.
    bool RestoreSettings(uint32_t managerIp, const ConsoleEntry& stored, const KeptString& community);
    // Creates an entry named `name`, appends it and binds it to the record
    // of key; null (logged with `where`) when it cannot be allocated.
    CConsoleEntry* CreateEntry(const char* name, uint32_t recordKey, const char* where);

    // Takes the console lock for the entry's watchdog, in slices, until it
    // is taken (TRUE) or the watchdog is told to stop (FALSE).
    BOOL LockForWatchdog(CConsoleEntry* entry);
    // A watchdog's period passed (see CConsoleEntry::main).
    BOOL WatchdogPass(CConsoleEntry* entry);
    // A watchdog left its loop on its own (its wait failed).
    void WatchdogEnded(CConsoleEntry* entry);

    static constexpr unsigned int WATCHDOG_LOCK_SLICE_MS = 20;
    static constexpr double NEW_RECORD_SAVES_PER_SECOND = 5;
    static constexpr double NEW_RECORD_SAVE_BURST = 10;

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
    // A new record not saved yet, and the saves of new records the rate
    // allows now, as of m_savesCounted (under the console lock).
    bool m_saveOwed = false;
    double m_newRecordSaves = NEW_RECORD_SAVE_BURST;
    std::chrono::steady_clock::time_point m_savesCounted;
    // Last member: stopped (by Destroy) before the rest goes.
    ConsoleNotifier m_notifier;
};
