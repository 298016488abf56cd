// The engine's device list: every device the engine knows (each a mirrored
// device of a remote engine), their attached records and texts in the
// device data file (g_szExtFile: attached records 0xA1000000, device data
// 0x09000000, texts 0x06000000), and the device cells of the MIB, addressed
// by SNMP index, sub-key and column.
//
// Identities: a device's key (its attached record's), its device index
// (position at creation) and its SNMP index (its 1-based row in every
// device table of the MIB). When a registered device goes, every registered
// device after it moves down one row, so the rows stay 1..n without gaps. A
// device whose registration failed has no row and takes no part in that.
//
// The product creates no device itself: the remote-engine model mirrors
// the devices of each remote engine through Add (CDeviceEntryRemote), and
// the factory set with SetEntryFactory recreates them from the device file
// at start (RemoteEntryFactory). The remote events' actions run on the
// agent timer; a device's timers die with it (Delete, Destroy).
//
// Thread safety: one recursive list lock ("DevicesListMutex#") guards the
// list, the attached table, the string table and every entry's state.
// Request threads read and write cells under it (text answers are copied
// into the calling thread's answer storage before it is released); engine
// threads add, change and delete devices under it, so a delete waits for
// the readers inside. Pointers to entries (Find, FindAttached, GetAt) are
// valid only while the caller holds the lock (GetLock). Saves also take the
// write side of the list's read-write semaphore ("DevicesRWSemaphore"),
// always after the list lock; nothing here takes its read side, and no
// caller may take the write side while holding the read side. Lock order:
// the list lock, then the consoles' lock and the facade's "ZelvoSnmpMutex"
// (notifications and row changes happen under the list lock), the engine
// properties' lock (the events ask which actions are supported), the agent
// timer's list mutex and the engine-count source. The timer callbacks of
// the remote events take the list lock themselves (the timer holds none of
// its own while they run). Nothing asks a remote engine anything under the
// list lock (FetchMissingEvents asks without it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "engine/consoles/Consoles.h"
#include "engine/devices/DeviceAttachedTable.h"
#include "engine/devices/DeviceEntry.h"
#include "engine/server/EngineKey.h"
#include "engine/remote/RemoteAgentDeviceData.h"
#include "foundation/Mutex.h"
#include "foundation/PtrList.h"
#include "foundation/ReadWriteSemaphore.h"
#include "foundation/StringTable.h"

class CAgentTimer;
class CDeviceEntryRemote;
class CRemoteAgentEntry;
class CServer;

// Creates the entry of a device stored in the device file: record is its
// attached record; model, port and engineName its texts. Returns the entry
// (not yet initialised; the list owns it from then on), or null when the
// device's remote engine is unknown (the record is skipped and kept).
typedef std::function<CDeviceEntry*(CDevices* list, const DeviceAttachedEntry& record, const std::string& model,
                                    const std::string& port, const std::string& engineName)>
    DeviceEntryFactory;

// Creates the mirrored device at position (engine number << 16 | the
// device's SNMP index on that engine) of a remote engine; the list
// initialises it and owns it from then on.
typedef std::function<CDeviceEntryRemote*(CDevices* list, CRemoteAgentEntry* engine, uint32_t position)>
    RemoteEntryCreator;

// Sub-table ids of the device sub-keys (bits 16-31).
enum DEVICE_SUB_TABLE : uint32_t {
    DEVICE_SUB_TABLE_DEVICE = 0x00,
    DEVICE_SUB_TABLE_CONTROLS = 0x01,
    DEVICE_SUB_TABLE_VARIABLES = 0x02,
    DEVICE_SUB_TABLE_EVENTS = 0x03,
    DEVICE_SUB_TABLE_LOADS = 0x04,
    DEVICE_SUB_TABLE_CONTROL_DATA = 0x05,
    DEVICE_SUB_TABLE_SCHEDULES = 0x0B,
    DEVICE_SUB_TABLE_LOAD_GROUPS = 0x0E,
};

class CDevices : public ReadWriteSemaphore, public ConsoleDeviceSource {
public:
    // Saving is blocked until the end of Initialize.
    explicit CDevices(CServer* server);
    // Destroy().
    ~CDevices() override;

    // Loads the device file (template placeholders when it holds no
    // attached record), recreates the stored remote devices through the
    // factory, then unblocks saving and writes a save asked for meanwhile.
    // 1; 0 when an entry could not be allocated.
    BOOL Initialize();
    // Destroys and deletes every device, killing its timers first (saving
    // should be blocked first).
    void Destroy();

    // Adds one device: record (the list fills its key) is stored in the
    // attached table (claiming a matching template placeholder), created
    // by create(list, stored record) as the next device, initialised with
    // the model and port texts, and announced to the consoles. The new
    // entry (valid under the list lock), or null when the record or the
    // entry could not be made.
    CDeviceEntry* AddDevice(DeviceAttachedEntry* record, const char* model, const char* port,
                            const std::function<CDeviceEntry*(CDevices*, const DeviceAttachedEntry&)>& create);
    // Removes one device (timers killed, destroyed, record removed, saved,
    // the registered devices after it renumbered; deleteRow 1 also removes
    // its MIB row, a manager's row delete passes 0). 0 when not in the list.
    // The device goes even when the save fails (the save is then owed): the
    // engine's own removals cannot keep a device whose remote engine goes.
    BOOL Delete(CDeviceEntry* device, BOOL deleteRow);

    // Device cells for the MIB (d = SNMP index). Text answers are copied
    // into the calling thread's answer storage (CServer::TextAnswer).
    BOOL SnmpGetDeviceData(uint32_t d, uint32_t subKey, uint32_t column, uint32_t* type, KeyedSlot* value,
                           uint32_t* length);
    int32_t SnmpGetLongDeviceData(uint32_t d, uint32_t subKey, uint32_t column);
    const char* SnmpGetStrDeviceData(uint32_t d, uint32_t subKey, uint32_t column);
    // A SET of a cell: the entry's result (Done for a device that is not
    // there, as for a cell it ignores).
    KeyedSetResult SnmpSetDeviceData(uint32_t d, uint32_t subKey, uint32_t column, uint32_t type, const void* value,
                                     uint32_t length);
    KeyedSetResult SnmpSetLongDeviceData(uint32_t d, uint32_t subKey, uint32_t column, int32_t value);
    // A manager's destroy of the device with SNMP index d: 1 only once the
    // device file is written without it. When that save fails, or while
    // saves are held for a remote-engine change (a crash would then bring
    // the device back with that change's backups), the device stays with
    // its record and row, in memory as on disk, and the answer is 0.
    BOOL SnmpDeleteRow(uint32_t d);

    // The device keys of the server's keyed get (d = the manager's selected
    // device); every device key is read-only at this level.
    BOOL SnmpGetValByKey(uint32_t key, uint32_t d, uint32_t* type, KeyedSlot* value, uint32_t* length);
    KeyedSetResult SnmpSetValByKey(uint32_t key, uint32_t d, uint32_t type, const void* value, uint32_t length);
    // Whether SnmpSetValByKey accepts a SET of `key` and ignores it: always.
    static bool IgnoresSet(uint32_t key);

    // Mirrors every device of a remote engine (engineNumber: its number in
    // the model) from the identities it collected. 1.
    BOOL Add(CRemoteAgentEntry* engine, uint32_t engineNumber);
    // The same from identities given (device p is identities[p - 1]) and
    // the engine's server name: a device already at its position stays
    // (enabled) when it is the same device, a different one is replaced.
    BOOL AddRemoteDevices(CRemoteAgentEntry* engine, uint32_t engineNumber, const std::string& serverName,
                          const std::vector<RemoteAgentDeviceData>& identities);
    // The devices of that remote engine in the list, in list order: each
    // one's SNMP index on the engine and its identity from its attached
    // record (texts, port kind, protocol).
    std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> RemoteIdentities(uint32_t engineNumber);
    // Deletes (rows too) every device of that remote engine, then moves the
    // devices of the engines after it down one engine number.
    void RemoveRemote(uint32_t engineNumber);
    // At start, before Initialize, when the start finishes an interrupted
    // change of the remote engines: Initialize makes the stored device
    // records follow their engines before any device is made of them. A
    // record naming an engine address that `follow` maps to "" goes (its
    // engine is gone); one it maps to another address names that address
    // from then on (its engine moved); either way the record takes the row
    // that `rows` gives its engine's address (the rows of the model, which
    // a removal renumbered). Records of other addresses stay as they are.
    // At every start (`follow` empty when no change was interrupted), the
    // records then agree with the engines' rows: a move writes the device
    // file and the remote data file one after the other with no mark set,
    // so a crash between them leaves the records naming the address the
    // engine left, or the one it went to. When the records of an address
    // that `rows` does not hold are all in one row, the only such address
    // in that row, and no record names the address that `rows` gives that
    // row's engine, they take that address (keeping their settings). Every
    // other record stays as it is. Initialize saves the file when a record
    // changed.
    void FollowStoredEngines(std::map<std::string, std::string> follow, std::map<std::string, uint32_t> rows);
    // Every device of that remote engine takes the new server name, and
    // the device file is saved once for all: whether it was written (the
    // devices keep the new name in memory when it was not, failed or held
    // back; the save is owed).
    BOOL RelocateRemote(uint32_t engineNumber, const char* hostName);
    // On that remote engine's worker, once the engine answers: each of its
    // devices that still waits for its events asks the engine for their
    // names without the list lock, then takes them (a device gone
    // meanwhile is skipped); when any device gained events the device file
    // is saved once and notification 1002 for the device table (value 0)
    // announces them. A device whose fetch failed waits on for the next
    // call.
    void FetchMissingEvents(uint32_t engineNumber);
    // The mirrored device of engine at position: its SNMP index there is
    // the low 16 bits, the engine's number the high 16 bits (valid under
    // the list lock), or null.
    CDeviceEntryRemote* Find(const CRemoteAgentEntry* engine, uint32_t position);
    // A device of that remote engine has an event in alarm that calls for a
    // shutdown.
    BOOL IsRemoteInAlarm(uint32_t engineNumber);
    // Every remote engine counts as in alarm: engines 1 to the count the
    // engine-count source gives, or without one every engine that has a
    // device in the list. 0 when there is none.
    BOOL IsAllRemoteInAlarm();
    // The number of remote engines in the model. It is called under the
    // list lock: it must take no lock that is held while the list lock is
    // taken.
    void SetEngineCountSource(std::function<uint32_t()> source);
    // Writes the [RemoteEvent] section as the last remote device in the list
    // describes it; nothing without remote devices.
    void WriteConfigFileBlock(std::ostream& stream);

    // The mirrored device for Add and for the device file (the default is a
    // CDeviceEntryRemote).
    void SetRemoteEntryCreator(RemoteEntryCreator creator);
    CDeviceEntryRemote* CreateRemoteEntry(CRemoteAgentEntry* engine, uint32_t position);
    // A factory for SetEntryFactory that recreates the stored remote devices
    // of the engines findEngine knows by server name (null: unknown, the
    // record is skipped).
    static DeviceEntryFactory RemoteEntryFactory(std::function<CRemoteAgentEntry*(const std::string&)> findEngine);

    // The agent timer of the devices' actions: the server's, or the one set
    // (tests drive their own). Null when there is neither.
    CAgentTimer* GetTimers();
    void SetTimers(CAgentTimer* timers);
    // 1 the first time only: the host shutdown is started once, however
    // many alarms call for it.
    BOOL BeginHostShutdown();

    // Entries (valid under the list lock): the registered device with SNMP
    // index d; the remote device at (engine number << 16 | remote SNMP
    // index); the device of an attached key; the i-th in list order.
    CDeviceEntry* FindBySnmpIndex(uint32_t d);
    CDeviceEntry* Find(uint32_t position);
    CDeviceEntry* FindAttached(uint32_t key);
    CDeviceEntry* GetAt(int i);

    // Key of the device with device index i; 0 when none.
    uint32_t GetKey(uint32_t i);
    int GetCount();
    BOOL IsAnySuspended();
    int GetLocalCount();

    // Saves the device file (deferred while saving is blocked: 1 then, and
    // the save stays owed); copies it to its backup and back, replacing the
    // target in one step (0 when the source does not exist or the copy
    // fails; the target is then whole).
    BOOL Update();
    // Update, true only when the file was written now: false when the save
    // failed or saving is blocked (the save stays owed either way).
    // A manager's SET of a device-table cell saves through it: while a
    // change of the remote engines holds the saves, the SET is refused and
    // taken back rather than answered and left unsaved.
    bool SaveNow();
    // At an ordered stop, with saving blocked: writes a save held back or
    // failed (IsUpdateNeeded) now; true when written or none was owed.
    bool SaveHeld();
    BOOL Backup();
    BOOL Restore();

    void RemoveIpContact(uint32_t ip) { (void)ip; }
    void AllowUpdates(BOOL allow);
    void AllowNotifications(BOOL allow);
    BOOL IsNotifificationsBlocked() const { return m_bNotificationsBlocked ? 1 : 0; }
    BOOL IsActionsDisabled() const { return m_bActionsDisabled ? 1 : 0; }
    BOOL IsUpdateNeeded() const { return m_bUpdateNeeded ? 1 : 0; }
    // Saves are held (start, stop, a remote-engine change): Update writes
    // nothing.
    BOOL IsUpdateBlocked() const { return m_bUpdateBlocked ? 1 : 0; }
    // The device texts (guarded by the list lock).
    CStringTable& GetDynamic() { return m_dynamic; }
    CDeviceAttachedTable& GetAttachedTable() { return m_devices; }
    CServer* GetServer() const { return m_pServer; }
    Mutex& GetLock() { return m_lock; }
    void SetEntryFactory(DeviceEntryFactory factory);
    // The device template file; empty (the default) resolves
    // GW_FILE_DATA_DEVICE_TEMPLATE through the application object.
    void SetTemplatePath(const std::string& path);

    // ConsoleDeviceSource.
    uint32_t GetConsoleDeviceCount() override;
    std::vector<uint32_t> GetConsoleDeviceKeys() override;

private:
    // Writes the device file whatever the block (SaveNow, SaveHeld).
    bool write();
    // Notification 1002 for the device table with value, and the server's
    // hook. REQUIRES the list lock.
    void NotifyListChanged(uint32_t value);
    POSITION FindPosition(CDeviceEntry* device);
    // Delete; with mustSave a device whose removal could not be saved is
    // put back in its place, record included, and the answer is 0.
    // REQUIRES the list lock.
    BOOL Remove(CDeviceEntry* device, BOOL deleteRow, bool mustSave);
    // Template use: only when the attached table is empty, the template file
    // is copied over the device file, read again and every record marked a
    // placeholder. REQUIRES the list lock.
    void CheckForTemplateUsage();
    // The records' part of FollowStoredEngines; true when a record changed.
    // REQUIRES the list lock.
    bool followStoredEngines();
    // Its part at every start: a move cut short between the device file and
    // the remote data file (see FollowStoredEngines). REQUIRES the list lock.
    bool followMovesCutShort();

    CServer* m_pServer;
    Mutex m_lock;
    CPtrList m_list;  // CDeviceEntry*, owned
    CDeviceAttachedTable m_devices;
    CStringTable m_dynamic;
    DeviceEntryFactory m_factory;
    RemoteEntryCreator m_remoteCreator;
    std::function<uint32_t()> m_engineCount;
    std::string m_strTemplatePath;
    std::atomic<bool> m_bActionsDisabled;
    std::atomic<bool> m_bNotificationsBlocked;
    std::atomic<bool> m_bUpdateBlocked;
    std::atomic<bool> m_bUpdateNeeded;
    bool m_bDisallowCommandActivation;
    CAgentTimer* m_pTimers;
    std::atomic<bool> m_bHostShutdownStarted;
    // What FollowStoredEngines handed to the next Initialize.
    std::map<std::string, std::string> m_followEngines;
    std::map<std::string, uint32_t> m_followRows;
};
