// The remote-engine model: the other engines of this kind whose devices
// this engine mirrors (at most two). It owns their entries, their stored
// records (CRemoteAgentTable) and the texts of the remote data file, a pool
// of polling workers, the trap listener and the trap queue. It decides
// which engine a worker serves next, turns received traps into state
// changes and alarms of mirrored devices, and serves group 0x10 of the
// engine keys. The server owns one instance.
//
// An engine moves through: collect list (just added) -> CollectDetails ->
// activate list -> Activate (devices mirrored) -> polled round-robin; a row
// deletion puts it on the remove list, from which a worker removes it. A
// worker also checks a received trap's claim that an engine moved (see
// RelocationChecks), before it collects, activates or polls.
//
// Thread safety. Workers, the trap queue's thread, the system queue's
// thread and request threads enter here. Locks, always in this order:
//   m_workerLifeLock: creating, stopping, suspending and resuming workers;
//   threadMutex ("RemoteAgentThreadMutex"): m_list, the polling position,
//     the trimming of the worker list, and the pins of entries;
//   an entry's use lock (CRemoteAgentEntry::LockUse): one thread at a time
//     works on an entry and its SNMP client; under it the entry reaches the
//     device list, the user data and the facade. A worker holds it across
//     its exchanges with the engine (up to 20 s each when the engine does
//     not answer): a move (Relocate, MoveSaved) asks that worker to end
//     its exchange before it waits for the lock, and the trap queue never
//     waits for it (the engine's traps wait aside, and are tried again
//     when the lock is let go, see CRemoteTrapQueue);
//   m_markLock ("RemoteAgentMarkMutex"): the setting and the clearing of
//     the crash-recovery marks (dirty marks of the user data file), and
//     the saves owed for them; it comes before the user data's and the
//     device list's locks;
//   accessMutex ("RemoteAgentAccessMutex"): the three work lists;
//   the table's lock (CRemoteAgentTable::GetLock): records and texts.
// m_workerLock guards the worker list itself and is a leaf; so are the
// locks of the engines' address book (m_senders), of the relocation
// checks and of the trap queue (whose thread calls the model without it).
// Crash-recovery marks: a change (an engine added, mirrored or removed)
// sets its mark, under m_markLock, before it makes any change, and counts
// as under way from then until it is given up or the worker's unit that
// carries it out has ended. Its mark is cleared only when no change is
// under way and the remote data file and the device file are written;
// what could not be written, and the clearing itself, stays owed
// (OwedSaves) and is tried again from the worker loop until it succeeds,
// and once more at an ordered stop.
// A thread never takes threadMutex while it holds an entry's use lock. An
// entry is used outside threadMutex only while pinned (pinned under
// threadMutex while it is in m_list); removal takes it out of m_list and
// the work lists, then waits until no one pins it before deleting it.
// An engine on its way out (marked for deletion, or taken out of m_list)
// is given no work again: every path that gives an engine work asks one
// rule, mayGiveWork, under accessMutex, and so does the worker that takes
// the work; the mark also ends the engine's exchanges, so that nothing but
// its removal's own requests reach it after a destroy.
// LockAccess and LockThreads try for 2000 ms; a caller that does not get a
// lock skips its step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/EngineKey.h"
#include "engine/remote/EngineAddressBook.h"
#include "engine/remote/OwedSaves.h"
#include "engine/remote/RemoteAgentModel.h"
#include "engine/remote/RelocationChecks.h"
#include "engine/remote/RemoteAgentTable.h"
#include "engine/remote/RemoteAgentThread.h"
#include "engine/devices/RemoteDeviceMirror.h"
#include "engine/remote/RemoteTrapQueue.h"
#include "engine/remote/SnmpListener.h"
#include "foundation/Mutex.h"
#include "foundation/StringTable.h"
#include "foundation/Types.h"

class CRemoteAgentEntry;
class CServer;

class CRemoteAgent : public RemoteAgentModel {
public:
    static constexpr uint32_t MAX_NODES = 2;
    static constexpr unsigned int LOCK_WAIT_MS = 2000;
    static constexpr unsigned int PENDING_DELAY_MS = 100;
    // Find results.
    static constexpr unsigned int FIND_FOUND = 0;
    static constexpr unsigned int FIND_NONE = 1;
    static constexpr unsigned int FIND_MAC_ELSEWHERE = 2;
    static constexpr unsigned int FIND_ADDRESS_REPLACED = 3;

    explicit CRemoteAgent(CServer* server);
    ~CRemoteAgent() override;
    CRemoteAgent(const CRemoteAgent&) = delete;
    CRemoteAgent& operator=(const CRemoteAgent&) = delete;

    // RemoteAgentModel.
    void OnAgentThread() override;
    // Waits for the engine's use lock as long as it takes (for tests and
    // callers outside the trap queue).
    void ProcessTrap(ListenerTrapEvent* event) override;
    // The trap queue's: never waits for an engine that a worker or a
    // manager's move is using; the engine is returned instead.
    // A set-aside trap goes to the engine it was set aside for, wherever
    // that engine is now.
    TrapHold ProcessQueuedTrap(ListenerTrapEvent* event) override;
    Retried RetrySetAside(ListenerTrapEvent* event, const TrapHold& hold) override;
    BOOL AddTrap(ListenerTrapEvent* event) override;

    // Loads the remote data file (dropping records that have no address and
    // are not active), starts the listener and the trap queue, and puts the
    // stored engines into the model. 1, or 0 on a failure.
    int Initialize();
    // Stops the workers, the listener and the trap queue (StopThreads),
    // then destroys and deletes every entry.
    void Destroy();
    // The first half of Destroy: no worker, listener or queue thread runs
    // afterwards. The server calls it before it destroys the devices.
    void StopThreads();

    // Puts the engine of a record (a copy is fine) into the model.
    // `replaces`: see Join.
    BOOL Add(RemoteAgentEntry* record, unsigned int snmpIndex, CRemoteAgentEntry* replaces = nullptr);
    // The same for an activation that must be saved: keep (when given) is
    // called once the engine is accepted and initialised, or is found in
    // the model already, and before any worker, device or backup has it;
    // it saves the activation and says whether it was kept. When it was
    // not, a new engine is taken out again: nothing of it stays.
    // Refused is the model's one refusal of an engine (the limit of two,
    // engines on their way out still counted; an address or a MAC address
    // another record has, CRemoteAgentTable::SharedBy, engines on their
    // way out included; an engine that cannot be set up; no worker thread
    // that runs or can be started to collect it): keep is not called,
    // nothing of the engine is made or saved, and the manager's activation
    // that asked for it answers commitFailed
    // (CRemoteAgentTable::SnmpSetValByKey). `replaces` (pinned by the
    // caller): the engine that the record's engine replaces (an engine met
    // through a trap at the old one's address, under another MAC address,
    // or with another device count). Its record does not count for the
    // address and MAC rule (it still counts for the limit of two), and it
    // is marked for removal only once the new engine is accepted: when it
    // cannot be, the new engine is taken out again. A replacement never
    // loses the engine it replaces: either the new engine joins and the
    // old one leaves, or the old one stays as it was.
    enum class JoinResult { Joined, Refused, NotKept };
    JoinResult Join(RemoteAgentEntry* record, unsigned int snmpIndex, const std::function<bool()>& keep,
                    CRemoteAgentEntry* replaces = nullptr);
    // An engine met through a trap.
    BOOL Add(const char* ip, const char* community, unsigned int port, const char* mac);
    // See the source for the result codes (FIND_*). The entry returned is
    // valid while the caller holds threadMutex or keeps it pinned.
    CRemoteAgentEntry* Find(const char* server, const char* mac, int remove, unsigned int* result);
    // Moves the engine with the MAC address mac to ip: its record (server
    // and host name), its session and its mirrored devices; the device file
    // and then the remote data file are saved. The engine's own move (a
    // checked claim): it is followed even when a save fails (logged) or is
    // held back, and the saves it did not make are owed (OweSaves). The
    // entry, or null when no engine has that MAC address or another engine
    // is at ip (a WARNING; nothing changes).
    CRemoteAgentEntry* Relocate(const char* ip, const char* mac);
    // A manager's move of that engine to ip (zwEngineRemoteMacAddress):
    // Moved only once both files hold it. NotSaved: a save failed, or saves
    // are held, and nothing changed, in memory or on disk. NotPutBack: the
    // remote data file failed after the device file took the move, and the
    // device file could not be put back (memory is back at the old address).
    // Shared: another engine (one on its way out included) is at ip, and
    // nothing changed.
    enum class MoveResult { Moved, NoEngine, NotSaved, NotPutBack, Shared };
    MoveResult MoveSaved(const char* ip, const char* mac);
    // On a worker: removes the entry from the model and deletes it.
    void Remove(CRemoteAgentEntry* entry);
    void ResequenceAgents(unsigned int key);
    BOOL Activate(CRemoteAgentEntry* entry);
    // After the device file is loaded: every engine restored from the
    // remote data file takes the mirrored devices restored for it.
    void AdoptRestoredDevices();

    void ManageThreads();
    void SuspendAllThreads();
    void ResumeAllThreads();
    void SignalAllThreads();
    void RemoveAllThreads();
    BOOL LockAccess();
    void UnlockAccess();
    BOOL LockThreads();
    void UnlockThreads();

    // The trap listener tells an engine's traps from a stranger's by the
    // engines' addresses, kept apart from the model's lock: an entry notes
    // its address when it is set up and when it moves; the model forgets it
    // when it leaves.
    void NoteEngineAddress(const CRemoteAgentEntry* entry, const std::string& address);
    // An entry's use lock was let go: the traps set aside for an engine in
    // use are tried again. From any thread, under any lock.
    void UseReleased() { m_trapqueue.UseReleased(); }

    // A trap written as text by a manager (the octets of the SET, length
    // bytes, need not be terminated). Always 0.
    int AddNotification(unsigned int ip, const char* text, unsigned int length);
    BOOL IsAllInAlarm();

    BOOL SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length);
    KeyedSetResult SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                   uint32_t length);
    // A manager's create of MIB row `row` (CRemoteAgentTable::SnmpAddRow):
    // the new record's key, or 0xFFFFFFFF when the row exists already.
    uint32_t SnmpAddRow(unsigned int row);
    // A manager's destroy of a row: a record without an engine goes at
    // once; an engine is marked for removal by a worker. Either way the
    // remote data file is saved without the record first; 0 (nothing
    // removed or marked) when that save fails or the engines are busy.
    BOOL SnmpDeleteRow(unsigned int row);

    // Saves the remote data file: 1 only when it is written now. 0 when
    // saves are held (while the model starts: the save is deferred, and
    // made when the start ends) or the file could not be written (logged;
    // the previous file is kept). Every change that is answered as kept
    // asks this save, so none is answered before it is on disk.
    BOOL Update();

    // Tries the saves and the clearing of marks that changes of the engines
    // still owe, once no change is under way (a change under way settles
    // them when it ends). True when nothing is owed afterwards. The workers
    // try them every 10 s while something is owed (a round of polls waits
    // no longer then); a worker is kept for that when no engine is left.
    bool SettleOwedSaves();
    // The same once more at an ordered stop, before the server blocks the
    // device saves; the model allows them no more afterwards.
    bool SettleOwedSavesAtStop();
    // At an ordered stop, once the workers have ended their units (after
    // StopThreads): when a change is under way or saves are owed (a
    // change's, or a claim's followed while the device saves were held,
    // see Relocate), writes the remote data file and the device file held
    // back (CDevices::SaveHeld), and leaves the marks for the next start. True
    // when nothing was to be saved or both are written (logged).
    bool SaveHeldFilesAtStop();
    // At start, once the engines adopted their devices: every engine whose
    // row is active and that mirrors no device (its collection was cut
    // short by a stop or a crash, however often, or its peer has none) is
    // collected once, as a change of its own (mark, backups, device saves
    // held), through the collect list. A collection is thus owed until one
    // finishes; a peer without devices costs one collection per start.
    void CollectUnmirrored();
    // Saves (OwedSaves files) and marks that could not be made or cleared
    // are owed: they are made with the next settling of the owed saves.
    void OweSaves(unsigned int files, uint32_t marks);
    BOOL AreSavesOwed() const { return m_bSavesOwed ? 1 : 0; }
    // Copy the file to its backup and back, replacing the target in one
    // step (FileUtility::replaceWithCopy); 0 when the source does not exist
    // or the copy fails, which leaves the target as it was.
    BOOL Backup();
    BOOL Restore();
    void WriteConfigFileBlock(std::ostream& stream);

    void SetRemoteScan(int scanning) { m_bRemoteScanning = scanning != 0; }
    BOOL IsRemoteScanning() const { return m_bRemoteScanning ? 1 : 0; }
    void SetUpdateBlocked(int blocked) { m_bUpdateBlocked = blocked != 0; }
    BOOL IsUpdateNeeded() const { return m_bUpdateNeeded ? 1 : 0; }
    CStringTable& GetDynamic() { return m_dynamic; }
    uint32_t GetGlobalTrapPort() const { return m_nGlobalTrapPort; }
    uint32_t GetIp() const { return m_dwIp; }
    int GetCount() { return m_remote.GetCount(); }
    // The rows of the MIB: the engines' records less those on their way out.
    int GetRowCount() { return m_remote.GetRowCount(); }
    uint32_t GetMaxNodes() const { return m_nMaxNodes; }
    CRemoteAgentTable& GetTable() { return m_remote; }
    CServer* GetServer() const { return m_pServer; }
    RemoteDeviceMirror& GetMirror() { return *m_pMirror; }

    // Engines in the model, workers running, and the lengths of the work
    // lists (for the engine and for tests).
    size_t GetEntryCount();
    size_t GetThreadCount();
    size_t GetCollectCount();
    size_t GetActivateCount();
    size_t GetRemoveCount();
    // The delay each worker waits now (ms).
    std::vector<unsigned int> GetThreadDelays();

    // Seams for tests: the mirrored devices, the address and trap port used
    // without Initialize, and the entry work a worker does.
    void SetMirror(RemoteDeviceMirror* mirror);
    void SetIpForTest(uint32_t ip) { m_dwIp = ip; }
    void SetSaveRetryDelayForTest(unsigned int ms) { m_saveRetryMs = ms; }
    void SetGlobalTrapPortForTest(uint32_t port) { m_nGlobalTrapPort = port; }
    // The loop-back delay without a server (2 minutes unless set).
    void SetLoopbackDelayForTest(unsigned int ms) { m_loopbackMsWithoutServer = ms; }
    // The trap queue's thread without Initialize (traps a check confirmed
    // are processed again on it).
    void StartTrapQueueForTest() { m_trapqueue.Initialize(this); }

protected:
    virtual BOOL PollEntry(CRemoteAgentEntry* entry);
    virtual void CollectEntry(CRemoteAgentEntry* entry);
    virtual void ActivateEntry(CRemoteAgentEntry* entry);
    virtual BOOL RemoveEntrySettings(CRemoteAgentEntry* entry);
    // The MAC address an engine at `address` gives for itself (a GET of
    // zwEngineMACAddr through a probe client: 1 s, no retry); FALSE when it
    // does not answer.
    virtual BOOL ProbeMacAddress(const std::string& address, const std::string& community, uint32_t port,
                                 std::string* mac);
    // The device count (zwNumDevices) an engine at `address` reports, asked
    // the same way; FALSE when it does not answer.
    virtual BOOL ProbeDeviceCount(const std::string& address, const std::string& community, uint32_t port,
                                  int* count);

private:
    CRemoteAgentEntry* findLocked(const char* server, const char* mac, unsigned int* result);
    // Relocate and MoveSaved: with mustSave a move that a file does not
    // take is taken back. The entry (moved or not), null when none has mac.
    CRemoteAgentEntry* relocate(const char* ip, const char* mac, bool mustSave, MoveResult* result);
    // Every engine in the model, each pinned (the caller unpins them).
    std::vector<CRemoteAgentEntry*> pinAll();
    // At load: removes the stored records that have no address and are not
    // active (a refused activation's record saved before its row went),
    // which no engine can be made of, and moves the later records down.
    void dropStoredGhosts();
    // Adds a row to the remote-engine table of the MIB (through the facade)
    // for a stored record no engine is made of at start.
    void registerMibRow();
    // Takes an entry that is on no work list out of m_list, waits until no
    // one pins it, and deletes it: with the devices mirrored at its number
    // (an engine of the file), or without (one that never joined the model,
    // whose removal would renumber the devices of the engines after it).
    void discardEntry(CRemoteAgentEntry* entry, bool removeDevices);
    // Takes the entry out of the three work lists. REQUIRES accessMutex.
    void dropFromWorkLists(CRemoteAgentEntry* entry);
    // The work an engine may be given: its collection, its mirroring, its
    // removal, the check of a trap's claim that it moved, a trap of its
    // set aside until it is free, its poll in a round.
    enum class Work { Collect, Activate, Remove, RelocationCheck, SetAsideTrap, Poll };
    // The one rule of the work lists: an engine on its way out (taken out
    // of the model, or marked for deletion) is given no work again, and no
    // worker acts on it; its removal alone is given once it is marked,
    // while it is still in the model. Every path that puts an engine on a
    // work list (or sets a trap aside for it, or queues a check of it) asks
    // this under accessMutex, and a worker asks it again when it takes the
    // work. REQUIRES accessMutex (the marks are set under it).
    static bool mayGiveWork(const CRemoteAgentEntry* entry, Work work);
    // The entry leaves the model for good: marked as left, and forgotten by
    // the address book, the relocation checks and the set-aside traps.
    // REQUIRES threadMutex and accessMutex, the entry already out of m_list.
    void leaveLocked(CRemoteAgentEntry* entry);
    // Pops the first entry of a work list that the rule still lets the
    // worker act on; those it does not are dropped (their engine's removal
    // ends the change). REQUIRES accessMutex.
    CRemoteAgentEntry* popWork(std::list<CRemoteAgentEntry*>& list, Work work);
    // Marks the record's engine for removal and deletes its MIB row; false
    // (nothing changed) when it could not be marked. True for an engine
    // already marked.
    bool removeRows(CRemoteAgentEntry* entry);
    // Join's: the replaced engine leaves (removeRows), unless it is gone.
    bool retireReplaced(CRemoteAgentEntry* replaced);
    // SnmpDeleteRow; without saveFirst an engine is marked without that
    // save (the model's own removals: the worker's save follows).
    BOOL deleteRow(unsigned int row, bool saveFirst);
    bool workListsEmpty();
    // A copy of the worker list. REQUIRES m_workerLifeLock for as long as
    // the pointers are used.
    std::vector<CRemoteAgentThread*> workers();
    // A worker for an engine about to join: one that runs already, or one
    // started now (held like the others while a discovery runs). False when
    // none runs and none can be started: nothing would collect the engine.
    bool ensureWorker();
    // A worker's unit ended a change: the remote data file and the device
    // file are owed, and the marks of the engines' changes with them (see
    // changeOver); then the workers are managed again.
    void noteChangeDone();
    // A change is over, done or given up: the saves (OwedSaves files) and
    // the clearing of marks it leaves are owed, and settled at once when no
    // other change is under way. REQUIRES that the caller holds none of the
    // model's locks.
    void changeOver(unsigned int files, uint32_t marks);
    // A change begins: counted as under way, its mark set (backing up the
    // data files first when no mark was set); false, and nothing counted,
    // when the mark could not be set. The change is put on its work list,
    // or given up, and then startEnded is called.
    bool beginChange(uint32_t mask);
    // After beginChange(mask): holds the device saves and notifications,
    // puts the pinned entry on the collect list, ends the start and wakes
    // the workers. An engine on its way out is not queued: the change is
    // given up (false).
    bool queueCollection(CRemoteAgentEntry* entry, uint32_t mask);
    void startEnded() { --m_nStarting; }
    // Whether a change is under way: one beginning, one on a work list or
    // one whose unit a worker carries out. Takes accessMutex.
    bool changeUnderWay();
    // REQUIRES m_markLock. Once no change is under way, allows the device
    // saves again (unless the model stops) and settles what is owed.
    bool settleLocked();
    // From the worker loop: SettleOwedSaves, at most every m_saveRetryMs,
    // and not while another thread holds m_markLock.
    void retryOwedSaves();
    // The save of Update; false while saves are blocked (nothing written).
    bool write();
    void applyAlarmTrap(CRemoteAgentEntry* entry, ListenerTrapEvent* event);
    // What a trap does to its engine, once it has the engine's use lock:
    // the same whether the trap is processed at once or was set aside.
    enum TrapStep { STEP_NOTIFICATION, STEP_NOTIFICATION_MOVED, STEP_ALARM };
    void applyTrap(CRemoteAgentEntry* entry, ListenerTrapEvent* event, int step);
    // How a trap is being processed: for the trap queue (`queued`), which
    // sets it aside when its engine is in use or already has traps set
    // aside (`hold` names the engine and the step, then).
    struct TrapPass {
        bool queued = false;
        TrapHold hold;
    };
    void processTrap(ListenerTrapEvent* event, TrapPass& pass);
    // Takes the use lock of a pinned entry for a trap's step: waits for it
    // outside the queue; for the queue only when it is free and no older
    // trap of the engine is set aside (else the entry is unpinned, the hold
    // noted, and false returned).
    bool useForTrap(CRemoteAgentEntry* entry, TrapPass& pass, TrapStep step);
    // True when a check confirmed the trap's word that an engine is now at
    // `address` (Moved: the engine with that MAC address; Replaced: another
    // engine at a known engine's address); otherwise counts the claim and,
    // when the engine's interval is free, asks a worker to check the
    // engine's claimant that claimed most, and returns false. See
    // RelocationChecks.
    bool confirmedRelocation(RelocationChecks::Kind kind, const std::string& address, const std::string& mac,
                             const ListenerTrapEvent* event);
    // On a worker: asks the claimed address for its MAC address; a match
    // confirms the claim and queues its trap again, anything else refutes
    // it (the claimant waits before it is checked again). The claim's
    // engine is pinned by the caller, and unpinned here.
    void checkRelocation(RelocationChecks::Claim claim, CRemoteAgentEntry* engine);
    // A checked announcement of `mac` from `address`, the address of an
    // engine whose row has no MAC address: the row takes the MAC address
    // only when no other record has it (CRemoteAgentTable::SharedBy) and
    // the engine there reports the device count the row's engine has (as
    // Add tells a duplicate). True when taken (and saved, or the save
    // owed); otherwise nothing changes (a WARNING says why) and the row's
    // engine stays with its devices. On the trap queue's thread; it waits
    // for the engine's use only as a move does (its exchange ended).
    bool takeAnnouncedMac(const std::string& address, const std::string& mac);
    void notifyDeviceTable(int32_t argument);
    uint32_t remoteThreadCount();
    uint32_t loopbackDelayMs();
    // Sets a dirty mark (backing up the data files first when none was
    // set); false when it could not be set, and the change it was to guard
    // must not be made. True without a server.
    bool setDirty(uint32_t mask);

    CServer* m_pServer;
    Mutex accessMutex;
    Mutex threadMutex;
    std::list<CRemoteAgentEntry*> m_list;
    CRemoteAgentTable m_remote;
    CRemoteTrapQueue m_trapqueue;
    CSnmpListener m_listener;
    EngineAddressBook m_senders;
    RelocationChecks m_relocationChecks;
    CStringTable m_dynamic;
    size_t m_pollingpos;
    // When the next round of polls is due (set at the end of a round from
    // the delay its workers wait). Guarded by threadMutex.
    std::chrono::steady_clock::time_point m_nextRound;
    std::atomic<unsigned int> m_loopbackMsWithoutServer{2 * 60000};
    uint32_t m_nMaxNodes;
    std::atomic<bool> m_bRemoteScanning;
    std::atomic<bool> m_bUpdateBlocked;
    std::atomic<bool> m_bUpdateNeeded;
    std::atomic<uint32_t> m_nGlobalTrapPort;
    std::atomic<uint32_t> m_dwIp;
    std::list<CRemoteAgentEntry*> m_activatelist;
    std::list<CRemoteAgentEntry*> m_collectlist;
    std::list<CRemoteAgentEntry*> m_removelist;
    // The workers. m_workerLock (a leaf lock) guards the list itself;
    // m_workerLifeLock is held while workers are created, stopped and
    // deleted and while they are suspended or resumed one by one (which
    // waits for a unit in progress), and is never taken by a worker.
    // Order: m_workerLifeLock, threadMutex, m_workerLock.
    Mutex m_workerLifeLock;
    Mutex m_workerLock;
    std::list<CRemoteAgentThread*> m_threadlist;
    // Workers trimmed from the list (under m_workerLifeLock): each ends
    // once its unit in progress has run to its end, and is deleted by the
    // next thread management after that, or at once by a suspension or the
    // stop (which end its exchange as they do every worker's).
    std::list<CRemoteAgentThread*> m_retired;
    // REQUIRES m_workerLifeLock. Deletes the retired workers that have
    // ended; with `all`, stops and deletes every one.
    void reapRetired(bool all);
    std::atomic<int> m_nCollecting;
    // Mirroring and removal units in progress, and changes beginning (see
    // beginChange).
    std::atomic<int> m_nApplying;
    std::atomic<int> m_nStarting;
    // The marks' lock, what is owed and when it is tried next (under it).
    Mutex m_markLock;
    OwedSaves m_owed;
    std::chrono::steady_clock::time_point m_nextSaveRetry;
    std::atomic<bool> m_bSavesOwed;
    std::atomic<bool> m_bStopping;
    std::atomic<unsigned int> m_saveRetryMs;
    bool m_bListening;
    std::unique_ptr<RemoteDeviceMirror> m_ownMirror;
    RemoteDeviceMirror* m_pMirror;
};
