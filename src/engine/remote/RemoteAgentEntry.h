// One remote engine of the remote-engine model (CRemoteAgent): its address,
// community, ports and MAC address, what it reported about itself (engine
// type, software version, device count, per-device identity), its online
// and configuration state, and its own SNMP client. The model's workers
// collect its details, mirror its devices, poll it and configure it to send
// its traps here; the trap path hands it online, offline and data-changed
// notifications. Its devices are mirrored as CDeviceEntryRemote objects of
// the device list, found by (this entry, device number 1..n).
//
// Thread safety: an entry is worked on by the worker that took it from a
// work list or the polling position, and by the trap-queue thread; the
// model serialises what must not overlap (see CRemoteAgent).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/AlarmTrapTally.h"
#include "engine/remote/ExchangeEndSignal.h"
#include "engine/remote/RemoteAgentDeviceData.h"
#include "foundation/Mutex.h"
#include "foundation/Types.h"

class CRemoteAgent;
class RemoteSnmpServer;
struct _tag_RemoteAgentEntry;
struct _tag_ListenerTrapEvent;

class CRemoteAgentEntry {
public:
    explicit CRemoteAgentEntry(CRemoteAgent* parent);
    virtual ~CRemoteAgentEntry();
    CRemoteAgentEntry(const CRemoteAgentEntry&) = delete;
    CRemoteAgentEntry& operator=(const CRemoteAgentEntry&) = delete;

    // From the engine's stored record; snmpIndex 0 asks the facade for a new
    // row of the remote-engine MIB table.
    BOOL Initialize(_tag_RemoteAgentEntry* record, unsigned int snmpIndex);
    // (Re)creates the polling client for the server name, community and port.
    BOOL InitializeServer();
    // Frees the identities and the client, and removes the mirrored devices.
    void Destroy();
    // Frees the identities and the client of an engine that never joined
    // the model: it has no mirrored devices, and a removal at its number
    // would renumber those of the engines after it.
    void Discard();

    void CollectDetails();
    // An engine restored from the remote data file is never collected: it
    // takes the devices the device file restored for it (device number and
    // identity), so that its polls, notifications and alarms reach them.
    // Nothing for an engine whose details were collected.
    void AdoptRestoredDevices(const std::vector<std::pair<uint32_t, RemoteAgentDeviceData>>& devices);
    void Activate();
    BOOL Poll();
    void SetCommunicationState(int online, int force);
    BOOL SetRemoteSettings();
    BOOL RemoveRemoteSettings();
    // Reads the engine's alarms afresh: once the walk of its alarm table
    // is complete, every mirrored alarm goes and each row is added. A walk
    // that did not finish (a request failed or was ended) changes nothing:
    // the alarms stay as they were, and the next poll reconciles them.
    // FALSE for such a walk, and when one of this engine's alarm traps
    // waited when the walk began or arrived during it: applied afterwards,
    // it may undo what was read (a toggling trap flips an alarm the walk
    // has just added).
    BOOL ProcessAlarms();
    // Brings the mirrored alarms in line with the engine's alarm table
    // without touching those on both sides: a row the devices lack is
    // added; an alarm no row shows any more is removed, but only after a
    // complete walk of the table (every row read, up to its end). An alarm
    // is known by its row's index, which is also the alarm id that the
    // engine's alarm traps carry (their first varbind is the row's column
    // 1, the index itself). The engine's own alarms ("Offline",
    // "Configuration") stay. Nothing is changed when one of this engine's
    // alarm traps waited when the walk began or arrived during it (the
    // walk may be older than what that trap does afterwards), and none is
    // walked while one waits. TRUE when the walk was complete and acted on.
    BOOL ReconcileAlarms();
    // Notifications 1009 (online), 1010 (offline) and 1011 (data changed).
    void Update(_tag_ListenerTrapEvent* event, int force);

    BOOL IsInAlarm();
    void RemoveAllAlarms();

    // The server name and text name one address (EngineIdentity::
    // SameAddress: "127.0.0.02" is 127.0.0.2; a host name as text).
    BOOL IsServer(const char* text) const;
    // Both MAC texts are MAC addresses (EngineIdentity::ParseMac: six
    // groups of one or two hexadecimal digits, one separator between them,
    // nothing after) and the same one; an entry without a MAC address
    // matches nothing.
    BOOL IsMacAddress(const char* text) const;
    // The same comparison of two MAC texts.
    static bool SameMacAddress(const char* one, const char* other);

    // Key and SNMP index both one less (the model renumbers after a removal).
    void DecrementIndex();

    uint32_t GetKey() const { return m_dwKey; }
    uint32_t GetPort() const { return m_nQueryPort; }
    uint32_t GetTrapPort() const { return m_nTrapPort; }
    RemoteSnmpServer* GetSnmpServer() const { return m_snmpServer; }
    const std::string& GetMacAddress() const { return m_strMacAddress; }
    const std::string& GetServerName() const { return m_strServerName; }
    const std::string& GetCommunity() const { return m_strCommunity; }
    const std::string& GetHostName() const { return m_strHostName; }
    uint32_t GetDeviceCount() const { return m_nDeviceCount; }
    uint32_t GetSnmpIndex() const { return m_uSnmpIndex; }
    // The identity of device d (1-based) while the identities are held
    // (from collection until activation, or adopted from the device file
    // at start); null otherwise.
    const RemoteAgentDeviceData* GetDeviceData(uint32_t device) const;
    // The alarm traps received from this engine's address and not yet
    // settled (the model's address book hands it to the trap queue).
    const std::shared_ptr<AlarmTrapTally>& GetAlarmTraps() const { return m_alarmTraps; }
    void SetMacAddress(const char* mac) { m_strMacAddress = mac != nullptr ? mac : ""; }
    // The engine's new address; the model's address book follows.
    void SetServerName(const char* name);
    // The mark of an engine on its way out (a row's destroy): from it on,
    // no exchange with the engine starts and one under way ends (its
    // requests would act on an engine that goes), until the mark is taken
    // back or the removal lets its own exchange through
    // (AllowRemovalExchange). Set and taken back under the model's work
    // lists' lock.
    void MarkForDeletion() {
        if (!m_bTaggedForDeletion) {
            m_bTaggedForDeletion = TRUE;
            EndExchanges();
        }
    }
    void UnmarkForDeletion() {
        if (m_bTaggedForDeletion) {
            m_bTaggedForDeletion = FALSE;
            AllowExchanges();
        }
    }
    BOOL IsMarkedForDeletion() const { return m_bTaggedForDeletion; }
    // The removal, holding the use lock of an engine out of the model:
    // its own requests (RemoveRemoteSettings) go out.
    void AllowRemovalExchange() {
        if (m_bTaggedForDeletion && !m_bRemovalExchange) {
            m_bRemovalExchange = true;
            AllowExchanges();
        }
    }
    // Taken out of the model (off its list of engines, to be deleted): set
    // once, by the model, under its work lists' lock, and read under it.
    void MarkLeft() { m_bLeft = true; }
    bool HasLeft() const { return m_bLeft; }

    // Use by the model's threads: a pinned entry is not deleted (the model
    // pins under its thread lock and waits for the pins to go before it
    // deletes an entry); the use lock lets one thread at a time work on the
    // entry and its client.
    void Pin() { ++m_nPins; }
    void Unpin() { --m_nPins; }
    int GetPins() const { return m_nPins.load(); }
    void LockUse() { m_useLock.lock(); }
    BOOL TryLockUse() { return m_useLock.tryLock(0) == Mutex::MUTEX_LOCK_LOCKED ? 1 : 0; }
    // Tells the model once the lock is let go: traps set aside for an
    // engine in use are tried again then (CRemoteTrapQueue).
    void UnlockUse();
    // Another thread needs the entry now: the thread that works on it ends
    // its exchange with the engine at once and starts none until the
    // matching AllowExchanges (calls nest). Never closes or rebuilds the
    // client under that thread: the thread itself drops its request.
    void EndExchanges() { m_exchangeEnd.Raise(); }
    void AllowExchanges() { m_exchangeEnd.Lower(); }
    // The engine's last request failed because it was ended early (by
    // EndExchanges, a stopping worker or the stop), not because the engine
    // did not answer: no sign of the engine's state.
    BOOL ExchangeEnded() const;

    // State, for the model and tests.
    int32_t GetLastKnownState() const { return m_nLastKnownState; }
    BOOL IsOffline() const { return m_bOffline; }
    BOOL IsConfigured() const { return m_bConfigured; }
    BOOL HasConfigurationProblem() const { return m_bHasSetConfigProblem; }
    uint32_t GetOnlineFailureCount() const { return m_nOnlineFailureCount; }
    uint32_t GetCommunicationsMode() const { return m_uCommunicationsMode; }
    uint32_t GetType() const { return m_nType; }
    const char* GetVersionText() const { return m_szVersion; }
    uint32_t GetVersion() const { return m_dwVersion; }

    // A software version text "MM.mm.bbbb" by its parts (the decimal
    // numbers at positions 0, 3 and 6), ranked part by part.
    struct Version {
        uint32_t major;
        uint32_t minor;
        uint32_t build;
        static Version Of(const char* text);
        // The version word as it is kept: major << 24 | minor << 16 |
        // build << 8, each part held to its byte (a build of 300 is 255
        // there, never a higher minor).
        uint32_t Packed() const;
        bool operator<(const Version& other) const;
    };
    // The version word of a version text.
    static uint32_t VersionOf(const char* text);
    // The communication mode of a version: 2 when major, minor and build
    // are below 13, 5 and 40, else 1 for builds below 48, else 3.
    static uint32_t ModeOf(const Version& version);
    // A protocol text reported by the remote engine as its code.
    static uint32_t ProtocolOf(const char* text);

protected:
    CRemoteAgent* m_pParent;
    uint32_t m_uSnmpIndex;
    BOOL m_bConfigured;
    BOOL m_bDataRetrieved;
    BOOL m_bInitialized;
    BOOL m_bOffline;
    BOOL m_bSettingsChecked;
    BOOL m_bHasSetConfigProblem;
    BOOL m_bTaggedForDeletion;
    bool m_bRemovalExchange = false;
    bool m_bLeft = false;
    int32_t m_nLastKnownState;
    uint32_t m_dwKey;
    uint32_t m_nDeviceCount;
    uint32_t m_nOnlineFailureCount;
    uint32_t m_nPollingCyclesPassed;
    uint32_t m_uSnmpVersion;
    std::string m_strServerName;
    std::string m_strCommunity;
    std::string m_strMacAddress;
    std::string m_strHostName;
    uint32_t m_nQueryPort;
    uint32_t m_nTrapPort;
    uint32_t m_nType;
    char m_szVersion[12];
    uint32_t m_dwVersion;
    uint32_t m_uCommunicationsMode;
    RemoteSnmpServer* m_snmpServer;
    RemoteAgentDeviceData* m_pDeviceData;

private:
    // Notification 1001 of the device table's column 25 for device d.
    void notifyDeviceStatus(uint32_t d, int32_t status);
    // The engine's event for device d.
    void logDeviceEvent(uint32_t d, uint32_t code, const char* text);
    void raiseConfigurationAlarm();
    void clearConfigurationAlarm();
    // Modes 2 and unknown: the remote engine's SNMP manager table.
    BOOL configureManagerTable();

    struct AlarmRow {
        uint32_t device;
        uint32_t id;
        std::string description;
        uint32_t code;
    };
    // Walks the engine's alarm table: the rows whose device, description
    // and code could be read. True when the walk reached the table's end
    // and read every row.
    bool readAlarmTable(std::vector<AlarmRow>* rows);

    Mutex m_useLock;
    // Watched by every client the entry makes.
    ExchangeEndSignal m_exchangeEnd;
    std::atomic<int> m_nPins;
    // This engine's alarm traps (from its address, or waiting for a check
    // of a claimed move to it), received and not yet settled: only these
    // hold a reading of its alarm table.
    std::shared_ptr<AlarmTrapTally> m_alarmTraps{std::make_shared<AlarmTrapTally>()};
};

// An entry used by one of the model's threads outside the model's thread
// lock: pinned by the caller (under that lock) so that removal waits for
// it, and holding the entry's use lock so that only one thread at a time
// works on the entry and its client. Takes over the caller's pin.
class RemoteAgentEntryUse {
public:
    // How the use lock is had: waited for; waited for after asking the
    // thread that holds it to end its exchange with the engine; or already
    // held by the caller (TryLockUse), and adopted.
    enum How { Wait, EndingExchanges, Adopt };
    explicit RemoteAgentEntryUse(CRemoteAgentEntry* entry, How how = Wait) : m_entry(entry) {
        if (how == EndingExchanges) {
            m_entry->EndExchanges();
            m_entry->LockUse();
            m_entry->AllowExchanges();
        } else if (how == Wait) {
            m_entry->LockUse();
        }
    }
    ~RemoteAgentEntryUse() {
        m_entry->UnlockUse();
        m_entry->Unpin();
    }
    RemoteAgentEntryUse(const RemoteAgentEntryUse&) = delete;
    RemoteAgentEntryUse& operator=(const RemoteAgentEntryUse&) = delete;

private:
    CRemoteAgentEntry* m_entry;
};
