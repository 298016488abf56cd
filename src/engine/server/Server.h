// The engine: one object that owns the engine's collections and serves the
// maker's MIB through keyed get and set. CServerEx (ServerEx.h) is the Linux
// engine the daemon creates; g_pServer is the one instance.
//
// Start-up (Initialize) and stop (Destroy) run on the daemon's main thread;
// the end of start-up (SetInitialized) runs on the system queue's thread.
// Keyed get and set run on the agent's request thread and take none of the
// engine's locks; each collection guards itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "engine/server/AgentFacade.h"
#include "engine/server/AgentTimer.h"
#include "engine/consoles/Consoles.h"
#include "engine/devices/Devices.h"
#include "engine/server/EngineKey.h"
#include "engine/server/RecordCopy.h"
#include "engine/remote/RemoteAgent.h"
#include "engine/server/SystemQueue.h"
#include "engine/settings/UserExtension.h"
#include "foundation/Mutex.h"
#include "foundation/Types.h"

class CServer {
public:
    CServer();
    virtual ~CServer();
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;

    // Hooks and platform operations, overridden by CServerEx.
    virtual BOOL IsHibernationAllowed() { return 0; }
    virtual void ChangeEngineStatus(int status) { (void)status; }
    virtual void ChangeEngineShutdownTime(int seconds, int flag) {
        (void)seconds;
        (void)flag;
    }
    virtual void ChangeDeviceList() {}
    virtual void ChangeDeviceStatus(uint32_t snmpIndex, int flag) {
        (void)snmpIndex;
        (void)flag;
    }
    virtual void ChangeDeviceData(uint32_t snmpIndex, int flag) {
        (void)snmpIndex;
        (void)flag;
    }
    virtual void ChangeDeviceExtendedValues(uint32_t snmpIndex, int flag) {
        (void)snmpIndex;
        (void)flag;
    }
    virtual BOOL SendBroadcast(const char* text, int a, int b);
    virtual void SpawnCommand(const char* path) { (void)path; }
    virtual BOOL LockDataTables() = 0;
    virtual BOOL UnlockDataTables() = 0;
    virtual BOOL ShutdownApps() = 0;
    virtual BOOL ShutdownOS() = 0;
    virtual BOOL ShutdownRestart() = 0;
    virtual int OnLogEvent(uint32_t code1, uint32_t code2, uint32_t code3, const char* text, const char* text2,
                           const char* text3, uint32_t number);
    virtual int OnInitialize(int flag, uint32_t snmpVersion, uint32_t trapPort, const char* community);
    virtual void OnPreInitialize() {}
    virtual void OnPostInitialize() {}
    virtual void OnPreDestroy();
    virtual int StartThread() { return 1; }
    virtual void StopThread() {}
    virtual void SignalThread() {}

    int Initialize(int flag, uint32_t snmpVersion, uint32_t trapPort, const char* community);
    void Destroy();
    // Run by the system queue for activity 1: the end of start-up.
    void SetInitialized();

    BOOL LogEvent(uint32_t code1, uint32_t code2, uint32_t code3, const char* text, const char* text2,
                  const char* text3, uint32_t number);
    BOOL SetLogToFileAllowed(bool allowed);
    bool LogToFileAllowed();

    // Keyed access to every value of the MIB (see EngineKey.h). A SET
    // answers Done, or the refusal of the part that owns the key, which
    // then keeps its old value; a set the server does not route is ignored
    // (Done). SnmpCheckValByKey asks, without changing anything, whether the
    // part would refuse the value as such (WrongValue, WrongLength), so that
    // the agent can refuse it before any value of the request is applied.
    BOOL SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
    KeyedSetResult SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                   uint32_t length);
    KeyedSetResult SnmpCheckValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                     uint32_t length);
    int32_t SnmpGetLongValByKey(uint32_t key, uint32_t managerIp, uint32_t lengthIn);
    const char* SnmpGetStrValByKey(uint32_t key, uint32_t managerIp, uint32_t lengthIn);
    KeyedSetResult SnmpSetLongValByKey(uint32_t key, uint32_t managerIp, int32_t value);
    // Whether SnmpSetValByKey accepts a SET of `key` and then ignores it:
    // nothing is kept, saved or announced, whatever the value (keys it
    // does not route, and those the part it routes to ignores).
    static bool IgnoresSet(uint32_t key);
    // Whether a SET of `key` starts something that cannot be taken back (a
    // discovery start or cancel, the configuration file's rewrite, a remote
    // engine's move), so that the agent applies it only once every varbind
    // of its request has succeeded.
    static bool SetIsFinal(uint32_t key);
    // Whether making a row of the table of `tableKey` (any key of the
    // table) active starts something that cannot be taken back: a remote
    // engine's row (its engine joins the model, with backups and a dirty
    // mark), so that the agent activates it only once every varbind of its
    // request has succeeded.
    static bool ActivationIsFinal(uint32_t tableKey);

    // The engine record that a manager's SET of `key` writes, routed as
    // SnmpSetValByKey routes the SET, so that a request that fails later
    // puts that record back as it was stored (RecordCopy.h). RecordOfKey
    // names it (false when the SET writes no record to put back: ignored
    // and final SETs, parts without a record yet); CopyRecordOfKey copies
    // it as stored now, null when no copy can be taken. The engine property
    // record is named per id, since each id's copy puts back only the bits
    // its SET writes (engine threads set other ids meanwhile); a console by
    // its manager's address; the file version name by its id; an SNMP
    // manager's or remote engine's row by its record's serial, which stays
    // with the record while rows move.
    bool RecordOfKey(uint32_t key, uint32_t managerIp, RecordName& name);
    std::unique_ptr<CRecordCopy> CopyRecordOfKey(uint32_t key, uint32_t managerIp);
    uint32_t SnmpAddRow(uint32_t tag);
    BOOL SnmpDeleteRow(uint32_t tag);

    // Copies a text answer into storage of the calling thread that stays
    // valid until that thread's next text answer; engine texts that other
    // threads may change are answered through it.
    static const char* TextAnswer(const std::string& text);

    // Copies every data file over its backup, each replaced whole or kept
    // (FileUtility::replaceWithCopy), and removes the backup of a file that
    // does not exist. FALSE (logged) at the first backup that cannot be
    // made; the backups are then no consistent state and must not be
    // marked as one.
    BOOL BackupDataFiles();
    // Copies the backups of the device and remote data files, those there
    // are, over their files (the user and console files are never
    // restored: they hold SETs answered since the backups). FALSE (logged)
    // at the first copy that fails. The start does not use it: it restores
    // only a file that cannot be read (InitializeUserData).
    BOOL RestoreDataFiles();

    // Loads the user data (engine properties, SNMP managers, their texts).
    // When a dirty mark says that a change of the remote engines was
    // interrupted, the change is finished forward from what the files hold,
    // never taken back: a remote data or device file that cannot be read
    // is restored from its backup, and no other; the remote data file is
    // kept as it is, and paired with its backup (the change's "before",
    // CRemoteAgentTable::EnginesChangedSince) so that the stored devices
    // follow their engines (EngineIdentity::FollowDevices): those of an
    // engine the file no longer holds go, those of an engine that moved
    // take its address. Logged at WARNING. 1 on success, 0 when the user
    // data cannot be loaded. Part of start-up.
    int InitializeUserData();
    // After the remote engines are loaded, before the devices are, at every
    // start: hands the devices what InitializeUserData found (CDevices::
    // FollowStoredEngines, with the rows the model gives the engines), so
    // that they also agree with a move that a crash cut short.
    void FollowStoredEngines();
    // After the devices are loaded, before the engines adopt them: when
    // InitializeUserData finishes an interrupted change, the device file is
    // saved and only then the mark is cleared; what fails is owed to the
    // remote engines' workers, and the mark stays until then.
    void FinishRemoteRemoval();
    // After the engines adopted their devices, at every start: each active
    // engine that mirrors no device is collected once
    // (CRemoteAgent::CollectUnmirrored), however the start came to keep it.
    void CollectUnmirroredEngines();
    // Saves the user data file; 0 when the save failed (logged; the values
    // stay in memory).
    BOOL UpdateUserFile() { return m_userData.Update(); }
    // Saves the device file (CDevices::Update).
    BOOL UpdateDeviceFile() { return m_devices.Update(); }

    // The consoles as other engine parts reach them: keep a manager alive
    // as a console (CConsoles::Ping), and tell the active consoles that a
    // value (1001) or a table (1002) changed (CConsoles::Notify; queued
    // for the consoles' notification thread, the caller does not wait).
    virtual void ConsolePing(uint32_t managerIp);
    virtual void ConsoleNotify(const uint32_t* oid, unsigned int oidLength, uint32_t code, uint32_t type,
                               const void* value, uint32_t length);

    CConsoles& GetConsoles() { return m_consoles; }
    CDevices& GetDevices() { return m_devices; }
    CRemoteAgent& GetRemote() { return m_remote; }
    CSystemQueue& GetSystemQueue() { return m_systemQueue; }
    CAgentTimer& GetTimers() { return m_timers; }
    // The user data and its tables; see UserExtension.h for their lock.
    CUserExtension& GetUserData() { return m_userData; }
    CDeviceEngineTable& GetProps() { return m_userData.GetProps(); }
    CSnmpIpTable& GetSnmpIps() { return m_userData.GetSnmpIps(); }
    CStringTable& GetDynamic() { return m_userData.GetDynamic(); }
    // The agent facade (null until one is attached). SetSnmp hands the
    // server the facade it owns from then on; the daemon attaches it once,
    // on its main thread, before Initialize.
    void SetSnmp(AgentFacade* facade) { m_snmp.reset(facade); }
    AgentFacade* GetSnmp() const { return m_snmp.get(); }
    const char* GetHostName() const { return m_szHostName; }
    const std::string& GetOSName() const { return m_strOSName; }
    std::string GetCommunity();
    void SetCommunity(const char* text, size_t length);
    uint32_t GetSnmpVersion() const { return m_uSnmpVersion; }
    uint32_t GetTrapPort() const { return m_uTrapPort; }
    BOOL IsInitialized() const { return m_bSystemInitialized; }
    time_t GetShutdownTime() const { return m_tShutdownTime; }
    void SetShutdownTime(time_t when) { m_tShutdownTime = when; }
    uint32_t GetFileVersion() const { return m_dwFileVersion; }
    void SetFileVersion(uint32_t version);

    // "Has the given time passed" and time texts of console SETs.
    static BOOL IsValidTime(const char* text, size_t length);
    static BOOL IsValidDate(const char* text, size_t length);

protected:
    std::atomic<BOOL> m_bSystemInitialized;
    std::string m_strOSName;
    char m_szHostName[256];
    CAgentTimer m_timers;
    CConsoles m_consoles;
    CDevices m_devices;
    CRemoteAgent m_remote;
    CSystemQueue m_systemQueue;
    std::atomic<time_t> m_tShutdownTime;
    uint32_t m_uSnmpVersion;
    uint32_t m_uTrapPort;
    std::atomic<uint32_t> m_dwFileVersion;

private:
    std::unique_ptr<AgentFacade> m_snmp;
    CUserExtension m_userData;
    Mutex m_communityMutex;
    std::string m_strCommunity;
    bool m_bEventLogToFileAllowed;
    Mutex m_mutexLogAllowed;
    // Whether this start finishes an interrupted change of the remote
    // engines, and where the stored devices go (InitializeUserData).
    bool m_bFinishChange = false;
    std::map<std::string, std::string> m_followEngines;

    // The part of InitializeUserData that finishes an interrupted change.
    void PlanInterruptedChange(uint32_t marks);

    BOOL GetEngineScalar(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
    BOOL GetEngineInformation(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
};

extern CServer* g_pServer;
