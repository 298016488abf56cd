#include "engine/remote/RemoteAgent.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "engine/server/EngineGlobals.h"
#include "engine/remote/EngineIdentity.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/remote/RemoteSnmpServer.h"
#include "engine/server/Server.h"
#include "engine/server/SystemQueue.h"
#include "foundation/AppLog.h"
#include "foundation/BinaryFile.h"
#include "foundation/FileUtility.h"
#include "foundation/GridwardenThread.h"
#include "foundation/HostNetwork.h"
#include "foundation/IniFile.h"
#include "foundation/SavedStrings.h"
#include "foundation/ZelvoApp.h"

namespace {

const uint32_t DEVICE_TABLE_OID[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2};
const int32_t TABLE_CHANGED_ROWS_ADDED = 1;
const int32_t TABLE_CHANGED_ROWS_REMOVED = 6;
const uint32_t DIRTY_ADDED = 0x10000000u;
const uint32_t DIRTY_REMOVED = 0x20000000u;
const uint32_t DIRTY_ACTIVATED = 0x40000000u;
const uint32_t DIRTY_REMOTE = 0x70000000u;
const uint32_t DEFAULT_TRAP_PORT = 162;
const unsigned int MAX_COLLECT_WORKERS = 5;
// How often the workers try saves that are owed again.
const unsigned int SAVE_RETRY_MS = 10000;

const char* const OID_NUM_DEVICES = "1.3.6.1.4.1.32473.10.2.1.0";
const char* const OID_SYS_NAME = "1.3.6.1.2.1.1.5.0";
const char* const OID_ENGINE_MAC_ADDRESS = "1.3.6.1.4.1.32473.10.1.2.6.0";

}  // namespace

CRemoteAgent::CRemoteAgent(CServer* server)
    : m_pServer(server), accessMutex("RemoteAgentAccessMutex"), threadMutex("RemoteAgentThreadMutex"),
      m_pollingpos(0), m_nMaxNodes(MAX_NODES), m_bRemoteScanning(false), m_bUpdateBlocked(true),
      m_bUpdateNeeded(false), m_nGlobalTrapPort(0), m_dwIp(0), m_workerLifeLock("RemoteAgentWorkerLifeMutex"),
      m_workerLock("RemoteAgentWorkerMutex"),
      m_nCollecting(0), m_nApplying(0), m_nStarting(0), m_markLock("RemoteAgentMarkMutex"),
      m_nextSaveRetry(std::chrono::steady_clock::now()), m_bSavesOwed(false), m_bStopping(false),
      m_saveRetryMs(SAVE_RETRY_MS), m_bListening(false),
      m_ownMirror(new CDevicesRemoteMirror(server != nullptr ? &server->GetDevices() : nullptr)),
      m_pMirror(m_ownMirror.get()) {
    m_remote.SetOwner(this, &m_dynamic);
}

CRemoteAgent::~CRemoteAgent() { Destroy(); }

void CRemoteAgent::SetMirror(RemoteDeviceMirror* mirror) { m_pMirror = mirror != nullptr ? mirror : m_ownMirror.get(); }

// ---------------------------------------------------------------- locks

BOOL CRemoteAgent::LockAccess() { return accessMutex.tryLock(LOCK_WAIT_MS) == Mutex::MUTEX_LOCK_LOCKED ? 1 : 0; }
void CRemoteAgent::UnlockAccess() { accessMutex.unlock(); }
BOOL CRemoteAgent::LockThreads() { return threadMutex.tryLock(LOCK_WAIT_MS) == Mutex::MUTEX_LOCK_LOCKED ? 1 : 0; }
void CRemoteAgent::UnlockThreads() { threadMutex.unlock(); }

// ---------------------------------------------------------------- start and stop

int CRemoteAgent::Initialize() {
    AppLog* log = AppLog::instance();
    m_bUpdateBlocked = true;
    m_bStopping = false;
    int result = 1;
    if (!FileUtility::fileExists(g_szRmtFile)) {
        std::string templatePath;
        if (ZelvoApp::instance()->getApplicationFile(templatePath, GW_FILE_DATA_REMOTE_TEMPLATE, 0) == 0 &&
            FileUtility::fileExists(templatePath.c_str())) {
            FileUtility::copyFile(templatePath.c_str(), g_szRmtFile, 1);
        }
    }
    {
        ScopedLock<Mutex> guard(m_remote.GetLock());
        m_dynamic.ReadFileBlock(g_szRmtFile, REMOTE_STRING_BLOCK_KEY);
        m_remote.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY);
        if (m_remote.WasReadFromFile() && m_remote.IsStructureUpdateAvailable()) {
            m_remote.Resize();
            m_bUpdateNeeded = true;
        }
        m_remote.SetVersion(REMOTE_FILE_VERSION);
        // Addresses an earlier build stored as written ("127.0.0.02") are
        // read as the table stores them now, before engines are told apart.
        if (m_remote.CanonicalizeAddresses()) {
            m_bUpdateNeeded = true;
        }
    }
    dropStoredGhosts();
    m_pollingpos = 0;
    m_listener.Initialize(this);
    if (!m_trapqueue.Initialize(this)) {
        log->log(APPLOG_ERROR, "[CRemoteAgent::Initialize]: Could not start the remote agent trap queue.");
        result = 0;
    }

    uint32_t port = 0;
    if (m_pServer != nullptr) {
        CDeviceEngineTable& props = m_pServer->GetProps();
        port = props.GetRemoteTrapPort();
        if (port == 0) {
            port = DEFAULT_TRAP_PORT;
            props.SetRemoteTrapPort(port);
            m_pServer->UpdateUserFile();
        }
        if (m_pServer->GetSnmp() != nullptr) {
            m_dwIp = m_pServer->GetSnmp()->GetIp();
        }
    } else {
        port = m_nGlobalTrapPort != 0 ? m_nGlobalTrapPort.load() : DEFAULT_TRAP_PORT;
    }
    m_nGlobalTrapPort = port;

    if (!m_listener.Subscribe(getEngineAddress(), port)) {
        log->log(APPLOG_ERROR, "[CRemoteAgent::Initialize]: Could not start remote agent listener.");
        result = 0;
    } else {
        m_bListening = true;
        const int count = m_remote.GetCount();
        // Records beyond the most engines the model holds (a file written
        // while a refused engine's record was left behind).
        std::vector<uint32_t> surplus;
        // The engines loaded so far: a record that shares an address or a
        // MAC address with one of them (a file an earlier build wrote) is
        // kept, out of service, and no engine is made of it.
        std::vector<EngineIdentity::Stored> loaded;
        for (int i = 0; i < count; ++i) {
            RemoteAgentEntry record;
            if (!m_remote.CopyRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(i) + 1, &record)) {
                continue;
            }
            EngineIdentity::Stored identity;
            identity.address = m_remote.TextOf(record.dwServerKey);
            identity.mac = m_remote.TextOf(record.dwMacAddress);
            const int shared = EngineIdentity::FirstClash(loaded, identity, false);
            if (shared >= 0) {
                log->logFormatted(APPLOG_WARNING,
                                  "[CRemoteAgent::Initialize]: Stored remote agent %s (MAC address %s, row %u) has "
                                  "the address or MAC address of %s (MAC address %s); no engine is made of it, and "
                                  "its row is kept, not in service, until a manager changes or destroys it",
                                  identity.address.c_str(), identity.mac.c_str(), record.header.dwKey & 0xFFFFu,
                                  loaded[static_cast<size_t>(shared)].address.c_str(),
                                  loaded[static_cast<size_t>(shared)].mac.c_str());
                if (m_remote.SetInactive(record.header.dwKey)) {
                    m_bUpdateNeeded = true;
                }
                // Its row is in the MIB, as that of a row created and never
                // activated: a manager sees it (not in service), changes it
                // and activates or destroys it, and the MIB's rows stay
                // the table's records (zwNumRemote).
                registerMibRow();
                continue;
            }
            if (GetEntryCount() >= MAX_NODES) {
                surplus.push_back(record.header.dwKey);
                continue;
            }
            loaded.push_back(identity);
            CRemoteAgentEntry* entry = new (std::nothrow) CRemoteAgentEntry(this);
            if (entry == nullptr) {
                log->log(APPLOG_ERROR, "[CRemoteAgent::Initialize]: Remote agent entry allocation failed");
                result = 0;
                break;
            }
            {
                ScopedLock<Mutex> guard(threadMutex);
                m_list.push_back(entry);
            }
            if (!entry->Initialize(&record, 0)) {
                discardEntry(entry, true);
            }
        }
        // They are the last records: dropped from the back, no engine's key
        // moves.
        for (auto key = surplus.rbegin(); key != surplus.rend(); ++key) {
            RemoteAgentEntry record;
            const std::string server =
                m_remote.CopyRecord(*key, &record) ? m_remote.TextOf(record.dwServerKey) : std::string();
            log->logFormatted(APPLOG_WARNING,
                              "[CRemoteAgent::Initialize]: Stored remote agent %s (row %u) exceeds the maximum of %u "
                              "remote agents; it is not loaded and is removed from the remote data file",
                              server.c_str(), *key & 0xFFFFu, static_cast<unsigned int>(MAX_NODES));
            if (m_remote.Remove(*key)) {
                m_bUpdateNeeded = true;
            }
        }
        // A worker also tries what the start could not save.
        if (count > 0 || m_bSavesOwed) {
            ManageThreads();
        }
    }
    m_bUpdateBlocked = false;
    if (m_bUpdateNeeded) {
        Update();
    }
    return result;
}

void CRemoteAgent::registerMibRow() {
    if (m_pServer != nullptr && m_pServer->GetSnmp() != nullptr) {
        m_pServer->GetSnmp()->SnmpRegisterRemoteAgentData();
    }
}

void CRemoteAgent::dropStoredGhosts() {
    // From the last record back, so that a removal moves only records
    // already looked at.
    for (int i = m_remote.GetCount(); i >= 1; --i) {
        const uint32_t key = REMOTE_KEY_BASE + static_cast<uint32_t>(i);
        RemoteAgentEntry record;
        if (!m_remote.CopyRecord(key, &record) || (record.dwFlags & REMOTE_FLAG_ACTIVE) != 0 ||
            !m_remote.TextOf(record.dwServerKey).empty()) {
            continue;
        }
        if (m_remote.Remove(key)) {
            ResequenceAgents(key);
            m_bUpdateNeeded = true;
            AppLog::instance()->logFormatted(APPLOG_WARNING,
                                             "[CRemoteAgent::Initialize]: Stored remote agent row %u has no address "
                                             "and is not active; it is removed from the remote data file",
                                             key & 0xFFFFu);
        }
    }
}

void CRemoteAgent::StopThreads() {
    RemoveAllThreads();
    if (m_bListening) {
        m_listener.Unsubscribe(m_nGlobalTrapPort);
        m_bListening = false;
    }
    m_trapqueue.Destroy();
    // Claims no worker will check any more.
    m_relocationChecks.Clear();
}

void CRemoteAgent::Destroy() {
    StopThreads();
    std::list<CRemoteAgentEntry*> entries;
    {
        ScopedLock<Mutex> guard(threadMutex);
        entries.swap(m_list);
        m_pollingpos = 0;
    }
    m_senders.Clear();
    {
        ScopedLock<Mutex> guard(accessMutex);
        for (CRemoteAgentEntry* entry : entries) {
            entry->MarkLeft();
        }
        m_collectlist.clear();
        m_activatelist.clear();
        m_removelist.clear();
    }
    for (CRemoteAgentEntry* entry : entries) {
        while (entry->GetPins() > 0) {
            GridwardenThread::sleep(5);
        }
        entry->Destroy();
        delete entry;
    }
}

// ---------------------------------------------------------------- engines

BOOL CRemoteAgent::Add(RemoteAgentEntry* record, unsigned int snmpIndex, CRemoteAgentEntry* replaces) {
    return Join(record, snmpIndex, nullptr, replaces) == JoinResult::Joined ? 1 : 0;
}

CRemoteAgent::JoinResult CRemoteAgent::Join(RemoteAgentEntry* record, unsigned int snmpIndex,
                                            const std::function<bool()>& keep, CRemoteAgentEntry* replaces) {
    AppLog* log = AppLog::instance();
    log->logFormatted(APPLOG_DEBUG, "Attempting to add new Remote Agent at SNMP Index %u", snmpIndex);
    if (record == nullptr) {
        return JoinResult::Refused;
    }
    if (!ensureWorker()) {
        log->log(APPLOG_ERROR, "No remote agent thread could be started; cannot add Remote Agent entry.");
        return JoinResult::Refused;
    }
    const std::string server = m_remote.TextOf(record->dwServerKey);
    CRemoteAgentEntry* entry = nullptr;
    bool known = false;
    {
        ScopedLock<Mutex> guard(threadMutex);
        // The record's engine is in the model already (a row set active
        // again, or an imported engine's row activated): nothing to add.
        for (CRemoteAgentEntry* present : m_list) {
            if (present->GetKey() == record->header.dwKey && !present->IsMarkedForDeletion()) {
                known = true;
            }
        }
        if (!known) {
            // No two engines share an address or a MAC address, engines on
            // their way out included: every engine has its record. The
            // engine replaced does not count here (it leaves once this one
            // is accepted); it still counts towards the limit of two.
            const bool replacedStays = replaces != nullptr &&
                                       std::find(m_list.begin(), m_list.end(), replaces) != m_list.end() &&
                                       !replaces->IsMarkedForDeletion();
            const uint32_t shared =
                m_remote.SharedBy(record->header.dwKey, server, m_remote.TextOf(record->dwMacAddress),
                                  replaces != nullptr, replacedStays ? replaces->GetKey() : 0);
            if (shared != 0) {
                log->logFormatted(APPLOG_WARNING,
                                  "The remote agent at %s (row %u) is not added: %s has its address or MAC address",
                                  server.c_str(), snmpIndex, m_remote.Describe(shared).c_str());
                return JoinResult::Refused;
            }
            entry = new (std::nothrow) CRemoteAgentEntry(this);
            if (entry == nullptr) {
                log->log(APPLOG_ERROR, "Remote agent entry allocation failed!");
                return JoinResult::Refused;
            }
            if (m_list.size() >= MAX_NODES) {
                log->log(APPLOG_ERROR, "Maximum agent count was exceeded");
                delete entry;
                return JoinResult::Refused;
            }
            // The entry is in m_list from here on; its set-up needs no
            // other engine lock, and workers meet it only once it is
            // initialised (pinned users wait on its use lock).
            m_list.push_back(entry);
            entry->Pin();
        }
    }
    if (known) {
        return !keep || keep() ? JoinResult::Joined : JoinResult::NotKept;
    }
    BOOL initialized = FALSE;
    bool marked = false;
    bool kept = false;
    {
        RemoteAgentEntryUse use(entry);
        initialized = entry->Initialize(record, snmpIndex);
        // The backups and the dirty mark come before any work on the
        // engine, and the engine is kept only once its record is saved;
        // until then workers pass it by (they wait for its use).
        marked = initialized && beginChange(DIRTY_ADDED);
        kept = marked && (!keep || keep());
        if (kept) {
            // Held for its queueing: a removal (a trap's replacement) may
            // claim the engine as soon as its use is let go.
            entry->Pin();
        }
    }
    // The engine replaced leaves only now that its replacement is accepted:
    // when it cannot be marked for removal, the replacement goes and it
    // stays.
    const bool replaced = !kept || replaces == nullptr || retireReplaced(replaces);
    if (!kept || !replaced) {
        log->log(APPLOG_ERROR, !initialized ? "Failed to initialize Remote Agent entry; cannot add to list."
                               : !marked    ? "The data files could not be backed up; cannot add Remote Agent entry."
                               : !kept      ? "The remote data file could not be saved; cannot add Remote Agent entry."
                                            : "The remote agent it replaces could not be marked for removal; cannot "
                                              "add Remote Agent entry.");
        discardEntry(entry, false);
        if (marked) {
            // Nothing of the change was made: the backups need not be
            // restored, once no other change needs them.
            startEnded();
            changeOver(0, DIRTY_ADDED);
        }
        return initialized ? JoinResult::NotKept : JoinResult::Refused;
    }
    queueCollection(entry, DIRTY_ADDED);
    if (log->isLoggingInfo()) {
        std::ostringstream text;
        text << "Remote Agent Entry initialized and added to list: SnmpIndex='" << entry->GetSnmpIndex()
             << "'; ServerName='" << entry->GetServerName() << "'; MAC Address='" << entry->GetMacAddress()
             << "'; Community='" << entry->GetCommunity() << "'; DeviceCount='" << entry->GetDeviceCount()
             << "'; Key='" << entry->GetKey() << "'; Port='" << entry->GetPort() << "'; TrapPort='"
             << entry->GetTrapPort() << "'";
        log->log(APPLOG_INFO, text.str().c_str());
    }
    entry->Unpin();
    return JoinResult::Joined;
}

bool CRemoteAgent::queueCollection(CRemoteAgentEntry* entry, uint32_t mask) {
    bool queued = false;
    {
        ScopedLock<Mutex> guard(accessMutex);
        queued = mayGiveWork(entry, Work::Collect);
        if (queued) {
            // Device saves wait for the end of the change; held from before
            // it is on its list, they are never held with no change under
            // way.
            if (m_pServer != nullptr) {
                m_pServer->GetDevices().AllowUpdates(0);
                m_pServer->GetDevices().AllowNotifications(0);
            }
            m_collectlist.push_back(entry);
        }
    }
    startEnded();
    if (!queued) {
        // A destroy came first: the engine's removal is the change now.
        AppLog::instance()->logFormatted(APPLOG_INFO,
                                         "[CRemoteAgent] Remote agent %s is on its way out; its details are not "
                                         "collected",
                                         entry->GetServerName().c_str());
        changeOver(0, mask);
        return false;
    }
    if (!m_bRemoteScanning) {
        ManageThreads();
        SignalAllThreads();
    }
    return true;
}

void CRemoteAgent::CollectUnmirrored() {
    AppLog* log = AppLog::instance();
    for (CRemoteAgentEntry* entry : pinAll()) {
        // Pinned until its queueing (the use below lets its pin go).
        entry->Pin();
        std::unique_ptr<CRemoteAgentEntry, void (*)(CRemoteAgentEntry*)> pinned(
            entry, [](CRemoteAgentEntry* held) { held->Unpin(); });
        bool collect = false;
        {
            RemoteAgentEntryUse use(entry);
            RemoteAgentEntry record;
            collect = !entry->IsMarkedForDeletion() && entry->GetDeviceCount() == 0 &&
                      m_pMirror->RestoredDevices(entry->GetSnmpIndex()).empty() &&
                      m_remote.CopyRecord(entry->GetKey(), &record) && (record.dwFlags & REMOTE_FLAG_ACTIVE) != 0;
        }
        if (!collect) {
            continue;
        }
        // A change of its own (mark, backups, device saves held): when it
        // is cut short too, the next start finds the engine still without
        // devices and collects it again, whatever the marks and backups
        // say of how it came to be active.
        if (!beginChange(DIRTY_ADDED)) {
            log->logFormatted(APPLOG_ERROR,
                              "[CRemoteAgent::CollectUnmirrored] The data files could not be backed up; the "
                              "devices of %s are not collected",
                              entry->GetServerName().c_str());
            continue;
        }
        log->logFormatted(APPLOG_WARNING,
                          "[CRemoteAgent::CollectUnmirrored] Remote agent %s (row %u) is active and mirrors no "
                          "device; its details are collected",
                          entry->GetServerName().c_str(), entry->GetSnmpIndex());
        queueCollection(entry, DIRTY_ADDED);
    }
}

BOOL CRemoteAgent::Add(const char* ip, const char* community, unsigned int port, const char* mac) {
    AppLog* log = AppLog::instance();
    ip = ip != nullptr ? ip : "";
    community = community != nullptr ? community : "";
    mac = mac != nullptr ? mac : "";
    log->logFormatted(APPLOG_DEBUG, "Adding remote agent: ip = '%s', community = '%s', port = '%u', MAC = '%s'", ip,
                      community, port, mac);
    unsigned int result = FIND_NONE;
    CRemoteAgentEntry* found = nullptr;
    {
        ScopedLock<Mutex> guard(threadMutex);
        found = findLocked(ip, mac, &result);
        if (found != nullptr) {
            found->Pin();
        }
    }
    if (found != nullptr) {
        int devices = 0;
        BOOL read = FALSE;
        uint32_t known = 0;
        {
            RemoteAgentEntryUse use(found);
            read = found->GetSnmpServer() != nullptr && found->GetSnmpServer()->GetIntValue(&devices, OID_NUM_DEVICES);
            known = found->GetDeviceCount();
        }
        if (!read || static_cast<uint32_t>(devices) == known) {
            log->logFormatted(APPLOG_DEBUG,
                              "Skipping duplicate remote agent: ip = '%s', community = '%s', port = '%u', MAC = '%s'",
                              ip, community, port, mac);
            return 0;
        }
    } else if (result == FIND_MAC_ELSEWHERE) {
        log->logFormatted(APPLOG_DEBUG, "Relocating remote agent: ip = '%s', community = '%s', port = '%u', MAC = '%s'",
                          ip, community, port, mac);
        Relocate(ip, mac);
        return 0;
    }
    // The engine the new one replaces (another device count, or another MAC
    // address at its address) leaves only once the new one is accepted
    // (Join); until then it stays, pinned here.
    CRemoteAgentEntry* replaces = nullptr;
    if (found != nullptr || result == FIND_ADDRESS_REPLACED) {
        ScopedLock<Mutex> guard(threadMutex);
        unsigned int byAddress = FIND_NONE;
        CRemoteAgentEntry* old = found != nullptr ? found : findLocked(ip, nullptr, &byAddress);
        if (old != nullptr && std::find(m_list.begin(), m_list.end(), old) != m_list.end()) {
            old->Pin();
            replaces = old;
        }
    }
    struct Unpin {
        CRemoteAgentEntry* entry;
        ~Unpin() {
            if (entry != nullptr) {
                entry->Unpin();
            }
        }
    } unpin{replaces};

    // The host name: the reverse look-up, else the engine's sysName, else
    // the address itself.
    std::string hostName;
    struct in_addr address;
    if (inet_pton(AF_INET, ip, &address) == 1) {
        char name[NI_MAXHOST] = {0};
        struct sockaddr_in peer;
        std::memset(&peer, 0, sizeof(peer));
        peer.sin_family = AF_INET;
        peer.sin_addr = address;
        if (getnameinfo(reinterpret_cast<struct sockaddr*>(&peer), sizeof(peer), name, sizeof(name), nullptr, 0,
                        NI_NAMEREQD) == 0) {
            hostName = name;
        }
    }
    if (hostName.empty()) {
        RemoteSnmpServer probe;
        if (probe.Initialize(ip, community, static_cast<unsigned short>(port), 0, 0)) {
            char name[256] = {0};
            unsigned int length = sizeof(name);
            if (probe.GetStrValue(name, &length, OID_SYS_NAME)) {
                hostName = name;
            }
            probe.Destroy();
        }
    }
    if (hostName.empty()) {
        hostName = ip;
    }

    RemoteAgentEntry record;
    std::memset(&record, 0, sizeof(record));
    record.header.dwSize = REMOTE_RECORD_SIZE;
    record.dwFlags = 1u << REMOTE_FLAG_VERSION_SHIFT;
    {
        ScopedLock<Mutex> guard(m_remote.GetLock());
        record.dwServerKey = m_remote.StoreAddress(ip);
        record.dwHostName = m_remote.StoreText(hostName.c_str(), hostName.size());
        record.dwCommunityKey = m_remote.StoreText(community, strlen(community));
        record.dwMacAddress = m_remote.StoreText(mac, strlen(mac));
        record.dwPort = port;
        record.dwTrapPort = 3665;
        const uint32_t key = m_remote.Add(&record.header, DATA_KEY_NEXT, nullptr);
        if (key == DATA_KEY_NEXT || !m_remote.CopyRecord(key, &record)) {
            return 0;
        }
    }
    if (Add(&record, 0, replaces)) {
        return 1;
    }
    // Refused: the record goes too, or the next start would load it.
    if (m_remote.Remove(record.header.dwKey)) {
        ResequenceAgents(record.header.dwKey);
    }
    return 0;
}

CRemoteAgentEntry* CRemoteAgent::findLocked(const char* server, const char* mac, unsigned int* result) {
    *result = FIND_NONE;
    // A text that is no MAC address names no engine: the engine is found
    // by its address alone (it neither moved nor was replaced).
    const bool withMac = EngineIdentity::ParseMac(mac, nullptr);
    server = server != nullptr ? server : "";
    for (CRemoteAgentEntry* entry : m_list) {
        const bool sameServer = entry->IsServer(server) != 0;
        if (!withMac) {
            if (sameServer) {
                *result = FIND_FOUND;
                return entry;
            }
            continue;
        }
        const bool sameMac = entry->IsMacAddress(mac) != 0;
        if (sameServer && sameMac) {
            *result = FIND_FOUND;
            return entry;
        }
        if (!sameServer && sameMac) {
            *result = FIND_MAC_ELSEWHERE;
            return nullptr;
        }
        if (sameServer && !sameMac) {
            *result = FIND_ADDRESS_REPLACED;
            return nullptr;
        }
    }
    return nullptr;
}

CRemoteAgentEntry* CRemoteAgent::Find(const char* server, const char* mac, int remove, unsigned int* result) {
    ScopedLock<Mutex> guard(threadMutex);
    unsigned int found = FIND_NONE;
    CRemoteAgentEntry* entry = findLocked(server, mac, &found);
    if (result != nullptr) {
        *result = found;
    }
    if (entry == nullptr && remove && (found == FIND_MAC_ELSEWHERE || found == FIND_ADDRESS_REPLACED)) {
        // The entry that stopped the walk.
        const bool byMac = found == FIND_MAC_ELSEWHERE;
        for (CRemoteAgentEntry* known : m_list) {
            if (byMac ? known->IsMacAddress(mac) != 0 : known->IsServer(server) != 0) {
                removeRows(known);
                break;
            }
        }
    }
    return entry;
}

bool CRemoteAgent::removeRows(CRemoteAgentEntry* entry) {
    // An engine already marked for removal has lost its MIB row: another
    // deletion would take the row of another engine.
    if (entry->IsMarkedForDeletion()) {
        return true;
    }
    // The MIB row goes with the engine: not when it stays.
    const unsigned int row = entry->GetSnmpIndex();
    if (!deleteRow(row, false)) {
        return false;
    }
    if (m_pServer != nullptr && m_pServer->GetSnmp() != nullptr) {
        m_pServer->GetSnmp()->SnmpDeleteRemote(row);
    }
    return true;
}

bool CRemoteAgent::retireReplaced(CRemoteAgentEntry* replaced) {
    ScopedLock<Mutex> guard(threadMutex);
    // Gone meanwhile, or already on its way out: nothing stays to replace.
    if (std::find(m_list.begin(), m_list.end(), replaced) == m_list.end()) {
        return true;
    }
    return removeRows(replaced);
}

CRemoteAgentEntry* CRemoteAgent::Relocate(const char* ip, const char* mac) {
    MoveResult result = MoveResult::NoEngine;
    return relocate(ip, mac, false, &result);
}

CRemoteAgent::MoveResult CRemoteAgent::MoveSaved(const char* ip, const char* mac) {
    MoveResult result = MoveResult::NoEngine;
    relocate(ip, mac, true, &result);
    return result;
}

CRemoteAgentEntry* CRemoteAgent::relocate(const char* ip, const char* mac, bool mustSave, MoveResult* result) {
    AppLog* log = AppLog::instance();
    *result = MoveResult::NoEngine;
    // A held save is no save: what it would have written could be lost.
    if (mustSave && (m_bUpdateBlocked || (m_pServer != nullptr && m_pServer->GetDevices().IsUpdateBlocked()))) {
        log->log(APPLOG_WARNING, "[CRemoteAgent::Relocate] The data files are not saved now; the engine is not moved");
        *result = MoveResult::NotSaved;
        return nullptr;
    }
    CRemoteAgentEntry* entry = nullptr;
    std::string oldServerName;
    // The engine's server name is its record's address, in the form the
    // table stores.
    const std::string address = EngineIdentity::CanonicalAddress(ip != nullptr ? ip : "");
    std::string oldServerText;
    std::string oldHostText;
    {
        ScopedLock<Mutex> guard(threadMutex);
        if (m_list.empty()) {
            return nullptr;
        }
        log->logFormatted(APPLOG_DEBUG, "[CRemoteAgent::Relocate] There are %u remote agents in the list",
                          static_cast<unsigned int>(m_list.size()));
        for (CRemoteAgentEntry* known : m_list) {
            if (known->IsMacAddress(mac)) {
                entry = known;
                break;
            }
        }
        if (entry == nullptr) {
            return nullptr;
        }
        // No engine moves onto another's address (one on its way out
        // included): a claim is not followed, a manager's move refused.
        // The record takes the new address in the same hold of the table's
        // lock as the check, so no row SET takes it meanwhile.
        {
            ScopedLock<Mutex> records(m_remote.GetLock());
            const uint32_t shared = m_remote.SharedBy(entry->GetKey(), address, entry->GetMacAddress());
            if (shared != 0) {
                log->logFormatted(APPLOG_WARNING,
                                  "[CRemoteAgent::Relocate] The remote agent %s with MAC address %s is not moved to "
                                  "%s: %s has that address",
                                  entry->GetServerName().c_str(), entry->GetMacAddress().c_str(), address.c_str(),
                                  m_remote.Describe(shared).c_str());
                *result = MoveResult::Shared;
                return nullptr;
            }
            RemoteAgentEntry record;
            if (m_remote.CopyRecord(entry->GetKey(), &record)) {
                oldServerText = m_remote.TextOf(record.dwServerKey);
                oldHostText = m_remote.TextOf(record.dwHostName);
            }
            m_remote.SetRecordText(entry->GetKey(), 3, address);
            m_remote.SetRecordText(entry->GetKey(), 11, address);
        }
        entry->Pin();
        if (mustSave) {
            // A second pin for the put-back, which uses the entry again.
            entry->Pin();
        }
        oldServerName = entry->GetServerName();
        // Find compares server names under this lock.
        entry->SetServerName(address.c_str());
    }
    bool devicesSaved = false;
    bool saved = false;
    {
        // A worker may be at the engine, waiting for its old address: it
        // ends that exchange, so that the move waits for no time-out.
        RemoteAgentEntryUse use(entry, RemoteAgentEntryUse::EndingExchanges);
        entry->InitializeServer();
        // The device file first, then the remote data file: both name the
        // new address after a restart.
        devicesSaved = m_pMirror->RelocateDevices(entry);
        if (devicesSaved || !mustSave) {
            saved = write() && devicesSaved;
        }
        if (!saved && mustSave) {
            m_remote.SetRecordText(entry->GetKey(), 3, oldServerText);
            m_remote.SetRecordText(entry->GetKey(), 11, oldHostText);
        }
    }
    if (saved || !mustSave) {
        if (mustSave) {
            entry->Unpin();
        } else if (!saved) {
            // A followed claim whose save was held back (a change under
            // way, an ordered stop) or failed: the files owe the move, the
            // device file above all (the remote data file may hold it
            // already), and take it with the next settling of the owed
            // saves, or at the stop (SaveHeldFilesAtStop).
            OweSaves(OwedSaves::REMOTE_FILE | OwedSaves::DEVICE_FILE, 0);
        }
        if (m_pServer == nullptr || !m_pServer->GetDevices().IsNotifificationsBlocked()) {
            notifyDeviceTable(TABLE_CHANGED_ROWS_ADDED);
        }
        *result = MoveResult::Moved;
        return entry;
    }
    // A manager's move that a file did not take is taken back whole: the
    // engine, its session and its devices at the old address, and the
    // device file written again when it had taken the move.
    {
        ScopedLock<Mutex> guard(threadMutex);
        entry->SetServerName(oldServerName.c_str());
    }
    bool putBack = true;
    {
        RemoteAgentEntryUse use(entry, RemoteAgentEntryUse::EndingExchanges);
        entry->InitializeServer();
        putBack = m_pMirror->RelocateDevices(entry) || !devicesSaved;
    }
    log->logFormatted(APPLOG_ERROR,
                      putBack ? "[CRemoteAgent::Relocate] The move of %s to %s was not saved; the engine stays"
                              : "[CRemoteAgent::Relocate] The move of %s to %s was not saved, and the device file "
                                "still names the new address",
                      oldServerName.c_str(), address.c_str());
    *result = putBack ? MoveResult::NotSaved : MoveResult::NotPutBack;
    return entry;
}

void CRemoteAgent::discardEntry(CRemoteAgentEntry* entry, bool removeDevices) {
    {
        ScopedLock<Mutex> guard(threadMutex);
        m_list.remove(entry);
        m_pollingpos = 0;
        ScopedLock<Mutex> access(accessMutex);
        dropFromWorkLists(entry);
        leaveLocked(entry);
    }
    while (entry->GetPins() > 0) {
        GridwardenThread::sleep(5);
    }
    if (removeDevices) {
        entry->Destroy();
    } else {
        entry->Discard();
    }
    delete entry;
}

void CRemoteAgent::dropFromWorkLists(CRemoteAgentEntry* entry) {
    m_collectlist.remove(entry);
    m_activatelist.remove(entry);
    m_removelist.remove(entry);
}

bool CRemoteAgent::mayGiveWork(const CRemoteAgentEntry* entry, Work work) {
    if (entry == nullptr || entry->HasLeft()) {
        return false;
    }
    return work == Work::Remove ? entry->IsMarkedForDeletion() != 0 : entry->IsMarkedForDeletion() == 0;
}

void CRemoteAgent::leaveLocked(CRemoteAgentEntry* entry) {
    entry->MarkLeft();
    m_senders.Forget(entry);
    m_relocationChecks.Forget(entry);
    m_trapqueue.DropSetAside(entry->GetAlarmTraps().get());
}

CRemoteAgentEntry* CRemoteAgent::popWork(std::list<CRemoteAgentEntry*>& list, Work work) {
    while (!list.empty()) {
        CRemoteAgentEntry* entry = list.front();
        list.pop_front();
        if (mayGiveWork(entry, work)) {
            return entry;
        }
    }
    return nullptr;
}

void CRemoteAgent::Remove(CRemoteAgentEntry* entry) {
    if (entry == nullptr) {
        return;
    }
    {
        ScopedLock<Mutex> threads(threadMutex);
        if (std::find(m_list.begin(), m_list.end(), entry) == m_list.end()) {
            return;
        }
        m_list.remove(entry);
        m_pollingpos = 0;
        {
            // From here on no path gives the engine work, and no worker
            // takes any it was given (mayGiveWork).
            ScopedLock<Mutex> access(accessMutex);
            dropFromWorkLists(entry);
            leaveLocked(entry);
        }
        const uint32_t key = entry->GetKey();
        if (m_remote.Remove(key)) {
            ResequenceAgents(key);
        }
    }
    // No one can reach the entry any more; wait for those who still use it.
    while (entry->GetPins() > 0) {
        GridwardenThread::sleep(5);
    }
    entry->LockUse();
    entry->AllowRemovalExchange();
    RemoveEntrySettings(entry);
    entry->Destroy();
    entry->UnlockUse();
    delete entry;
    if (m_pServer != nullptr) {
        int32_t value = 2;
        m_pServer->GetProps().SnmpSetValByKey(4, 0, KEYED_INTEGER, &value, 4);
    }
}

void CRemoteAgent::ResequenceAgents(unsigned int key) {
    ScopedLock<Mutex> guard(threadMutex);
    for (CRemoteAgentEntry* entry : m_list) {
        if (entry->GetKey() > key) {
            entry->DecrementIndex();
        }
    }
}

BOOL CRemoteAgent::Activate(CRemoteAgentEntry* entry) {
    // The backups and the dirty mark first (normally the mark of the
    // engine's addition is still set, and nothing is copied). A mark set
    // here and not followed by the activation is cleared with the
    // collection that called it, once no work is left.
    if (!beginChange(DIRTY_ACTIVATED)) {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CRemoteAgent::Activate] The data files could not be backed up; the devices "
                                         "of %s are not mirrored",
                                         entry->GetServerName().c_str());
        return 0;
    }
    if (!LockAccess()) {
        startEnded();
        return 0;
    }
    if (!mayGiveWork(entry, Work::Activate)) {
        // Destroyed during its collection: its removal is the change now.
        UnlockAccess();
        startEnded();
        AppLog::instance()->logFormatted(APPLOG_INFO,
                                         "[CRemoteAgent::Activate] Remote agent %s is on its way out; its devices are "
                                         "not mirrored",
                                         entry->GetServerName().c_str());
        return 0;
    }
    if (m_pServer != nullptr) {
        m_pServer->GetDevices().AllowUpdates(0);
    }
    m_activatelist.push_back(entry);
    UnlockAccess();
    startEnded();
    return 1;
}

std::vector<CRemoteAgentEntry*> CRemoteAgent::pinAll() {
    ScopedLock<Mutex> guard(threadMutex);
    for (CRemoteAgentEntry* entry : m_list) {
        entry->Pin();
    }
    return std::vector<CRemoteAgentEntry*>(m_list.begin(), m_list.end());
}

void CRemoteAgent::AdoptRestoredDevices() {
    for (CRemoteAgentEntry* entry : pinAll()) {
        RemoteAgentEntryUse use(entry);
        entry->AdoptRestoredDevices(m_pMirror->RestoredDevices(entry->GetSnmpIndex()));
    }
}

BOOL CRemoteAgent::IsAllInAlarm() {
    std::vector<CRemoteAgentEntry*> engines;
    {
        ScopedLock<Mutex> guard(threadMutex);
        for (CRemoteAgentEntry* entry : m_list) {
            // An engine on its way out counts no more.
            if (!entry->IsMarkedForDeletion()) {
                entry->Pin();
                engines.push_back(entry);
            }
        }
    }
    BOOL all = 1;
    for (CRemoteAgentEntry* entry : engines) {
        if (all && !entry->IsInAlarm()) {
            all = 0;
        }
        entry->Unpin();
    }
    return all;
}

// ---------------------------------------------------------------- workers

uint32_t CRemoteAgent::remoteThreadCount() {
    const uint32_t count = m_pServer != nullptr ? m_pServer->GetProps().GetRemoteThreadCount() : 25;
    return count == 0 ? 1 : count;
}

uint32_t CRemoteAgent::loopbackDelayMs() {
    return m_pServer != nullptr ? m_pServer->GetProps().GetRemoteLoopbackDelayMs() : m_loopbackMsWithoutServer.load();
}

void CRemoteAgent::ManageThreads() {
    const size_t engines = GetEntryCount();
    if (engines == 0 && !m_bSavesOwed) {
        RemoveAllThreads();
        return;
    }
    const uint32_t k = remoteThreadCount();
    size_t n = engines / k;
    // A relocation check waiting counts as a collection: it is made on a
    // worker of its own, never behind a poll that waits for the engine's
    // silent old address.
    const size_t collecting =
        std::min<size_t>(GetCollectCount() + (m_relocationChecks.Pending() ? 1 : 0), MAX_COLLECT_WORKERS);
    if (collecting > n) {
        n = collecting;
    }
    if (engines % k != 0) {
        ++n;
    }
    // Without engines, one worker tries the owed saves.
    n = std::max<size_t>(n, 1);
    ScopedLock<Mutex> life(m_workerLifeLock);
    reapRetired(false);
    std::vector<CRemoteAgentThread*> surplus;
    {
        ScopedLock<Mutex> threads(threadMutex);
        ScopedLock<Mutex> workers(m_workerLock);
        while (m_threadlist.size() < n) {
            CRemoteAgentThread* worker = new CRemoteAgentThread(this, "RemoteAgentThread#");
            if (!worker->StartThread()) {
                // Only workers that run are kept; the next balancing tries
                // again.
                delete worker;
                AppLog::instance()->logFormatted(APPLOG_ERROR,
                                                 "[CRemoteAgent::ManageThreads] %u of %u remote agent threads run",
                                                 static_cast<unsigned int>(m_threadlist.size()),
                                                 static_cast<unsigned int>(n));
                break;
            }
            m_threadlist.push_back(worker);
        }
        while (m_threadlist.size() > n) {
            surplus.push_back(m_threadlist.back());
            m_threadlist.pop_back();
        }
    }
    // A surplus worker may be in the middle of any unit (a poll, a removal,
    // a relocation check): it is retired, not stopped, so that unit runs to
    // its end and counts; nobody waits for it here. It is deleted once it
    // has ended.
    for (CRemoteAgentThread* worker : surplus) {
        worker->Retire();
        m_retired.push_back(worker);
    }
}

void CRemoteAgent::reapRetired(bool all) {
    for (auto at = m_retired.begin(); at != m_retired.end();) {
        CRemoteAgentThread* worker = *at;
        if (!all && !worker->HasEnded()) {
            ++at;
            continue;
        }
        worker->StopThread();
        delete worker;
        at = m_retired.erase(at);
    }
}

bool CRemoteAgent::ensureWorker() {
    ScopedLock<Mutex> life(m_workerLifeLock);
    ScopedLock<Mutex> guard(m_workerLock);
    if (!m_threadlist.empty()) {
        return true;
    }
    CRemoteAgentThread* worker = new CRemoteAgentThread(this, "RemoteAgentThread#");
    if (!worker->StartThread()) {
        delete worker;
        return false;
    }
    if (m_bRemoteScanning) {
        // As SuspendAllThreads did to the others: resumed after the scan.
        worker->SuspendThread();
    }
    m_threadlist.push_back(worker);
    return true;
}

void CRemoteAgent::RemoveAllThreads() {
    ScopedLock<Mutex> life(m_workerLifeLock);
    reapRetired(true);
    std::list<CRemoteAgentThread*> workers;
    {
        ScopedLock<Mutex> guard(m_workerLock);
        workers.swap(m_threadlist);
    }
    for (CRemoteAgentThread* worker : workers) {
        worker->StopThread();
        delete worker;
    }
}

std::vector<CRemoteAgentThread*> CRemoteAgent::workers() {
    ScopedLock<Mutex> guard(m_workerLock);
    return std::vector<CRemoteAgentThread*>(m_threadlist.begin(), m_threadlist.end());
}

void CRemoteAgent::SuspendAllThreads() {
    // A worker's unit in progress may need m_workerLock: it is not held
    // while a suspension waits for the unit.
    ScopedLock<Mutex> life(m_workerLifeLock);
    // A retired worker still in its unit is stopped like the others are
    // suspended: its exchange ends, and it would begin no other unit.
    reapRetired(true);
    for (CRemoteAgentThread* worker : workers()) {
        worker->SuspendThread();
    }
}

void CRemoteAgent::ResumeAllThreads() {
    ScopedLock<Mutex> life(m_workerLifeLock);
    // A suspended worker waits for ever: each is woken after it is resumed
    // and runs again at once; where no poll is due yet (the suspension fell
    // between two rounds), the round's gate gives it the rest of the wait.
    for (CRemoteAgentThread* worker : workers()) {
        worker->ResumeThread();
        worker->SignalThread();
    }
}

void CRemoteAgent::SignalAllThreads() {
    ScopedLock<Mutex> guard(m_workerLock);
    for (CRemoteAgentThread* worker : m_threadlist) {
        worker->SignalThread();
    }
}

size_t CRemoteAgent::GetEntryCount() {
    ScopedLock<Mutex> guard(threadMutex);
    return m_list.size();
}

size_t CRemoteAgent::GetThreadCount() {
    ScopedLock<Mutex> guard(m_workerLock);
    return m_threadlist.size();
}

size_t CRemoteAgent::GetCollectCount() {
    ScopedLock<Mutex> guard(accessMutex);
    return m_collectlist.size();
}

size_t CRemoteAgent::GetActivateCount() {
    ScopedLock<Mutex> guard(accessMutex);
    return m_activatelist.size();
}

size_t CRemoteAgent::GetRemoveCount() {
    ScopedLock<Mutex> guard(accessMutex);
    return m_removelist.size();
}

std::vector<unsigned int> CRemoteAgent::GetThreadDelays() {
    ScopedLock<Mutex> guard(m_workerLock);
    std::vector<unsigned int> delays;
    for (CRemoteAgentThread* worker : m_threadlist) {
        delays.push_back(worker->GetThreadDelay());
    }
    return delays;
}

bool CRemoteAgent::workListsEmpty() {
    ScopedLock<Mutex> guard(accessMutex);
    return m_collectlist.empty() && m_activatelist.empty() && m_removelist.empty();
}

BOOL CRemoteAgent::PollEntry(CRemoteAgentEntry* entry) { return entry->Poll(); }

BOOL CRemoteAgent::ProbeMacAddress(const std::string& address, const std::string& community, uint32_t port,
                                   std::string* mac) {
    RemoteSnmpServer probe;
    if (mac == nullptr ||
        !probe.Initialize(address.c_str(), community.c_str(), static_cast<unsigned short>(port), 0, 0)) {
        return 0;
    }
    char text[64] = {0};
    unsigned int length = sizeof(text);
    const BOOL answered = probe.GetStrValue(text, &length, OID_ENGINE_MAC_ADDRESS);
    probe.Destroy();
    if (answered) {
        *mac = text;
    }
    return answered;
}
BOOL CRemoteAgent::ProbeDeviceCount(const std::string& address, const std::string& community, uint32_t port,
                                    int* count) {
    RemoteSnmpServer probe;
    if (count == nullptr ||
        !probe.Initialize(address.c_str(), community.c_str(), static_cast<unsigned short>(port), 0, 0)) {
        return 0;
    }
    const BOOL answered = probe.GetIntValue(count, OID_NUM_DEVICES);
    probe.Destroy();
    return answered;
}
void CRemoteAgent::CollectEntry(CRemoteAgentEntry* entry) { entry->CollectDetails(); }
void CRemoteAgent::ActivateEntry(CRemoteAgentEntry* entry) { entry->Activate(); }
BOOL CRemoteAgent::RemoveEntrySettings(CRemoteAgentEntry* entry) { return entry->RemoveRemoteSettings(); }

void CRemoteAgent::OnAgentThread() {
    if (m_pServer != nullptr && !m_pServer->IsInitialized()) {
        return;
    }
    retryOwedSaves();
    if (!LockThreads()) {
        return;
    }
    bool changed = false;
    CRemoteAgentEntry* entry = nullptr;

    // 1. An engine to remove.
    if (LockAccess()) {
        entry = popWork(m_removelist, Work::Remove);
        if (entry != nullptr) {
            ++m_nApplying;
        }
        UnlockAccess();
    }
    if (entry != nullptr) {
        UnlockThreads();
        Remove(entry);
        --m_nApplying;
        bool empty = false;
        {
            ScopedLock<Mutex> guard(accessMutex);
            empty = m_removelist.empty();
        }
        if (empty) {
            if (m_pServer != nullptr) {
                m_pServer->GetDevices().AllowNotifications(1);
            }
            notifyDeviceTable(TABLE_CHANGED_ROWS_REMOVED);
            changed = true;
        }
        if (changed) {
            noteChangeDone();
        }
        return;
    }

    // 2. A trap's word that an engine moved, to be checked.
    RelocationChecks::Claim claim;
    if (m_relocationChecks.Take(&claim)) {
        // A claim waits only while its engine is in the model (the engine's
        // leaving forgets it): the engine is pinned for the check, unless
        // it is on its way out.
        CRemoteAgentEntry* engine = nullptr;
        for (CRemoteAgentEntry* known : m_list) {
            if (known == claim.engine) {
                engine = known;
            }
        }
        if (engine != nullptr && LockAccess()) {
            if (mayGiveWork(engine, Work::RelocationCheck)) {
                engine->Pin();
            } else {
                engine = nullptr;
            }
            UnlockAccess();
        } else {
            engine = nullptr;
        }
        UnlockThreads();
        if (engine == nullptr) {
            DeleteListenerTrapEvent(claim.event);
            return;
        }
        checkRelocation(claim, engine);
        return;
    }

    // 3. An engine whose details are to be collected.
    if (LockAccess()) {
        entry = popWork(m_collectlist, Work::Collect);
        if (entry != nullptr) {
            ++m_nCollecting;
        }
        UnlockAccess();
    }
    if (entry != nullptr) {
        // Two pins: the use lets one go, the other holds the entry until
        // it is queued again or not.
        entry->Pin();
        entry->Pin();
        UnlockThreads();
        bool ended = false;
        {
            RemoteAgentEntryUse use(entry);
            CollectEntry(entry);
            ended = entry->ExchangeEnded() != 0;
        }
        if (ended) {
            // Another thread needed the engine: its details are collected
            // again, unless it is going.
            ScopedLock<Mutex> access(accessMutex);
            if (mayGiveWork(entry, Work::Collect)) {
                m_collectlist.push_front(entry);
            }
        }
        entry->Unpin();
        --m_nCollecting;
        {
            ScopedLock<Mutex> guard(accessMutex);
            changed = m_collectlist.empty();
        }
        if (changed) {
            noteChangeDone();
        }
        return;
    }

    // 4. An engine to mirror.
    if (LockAccess()) {
        entry = popWork(m_activatelist, Work::Activate);
        if (entry != nullptr) {
            ++m_nApplying;
        }
        UnlockAccess();
    }
    if (entry != nullptr) {
        entry->Pin();
        UnlockThreads();
        {
            RemoteAgentEntryUse use(entry);
            ActivateEntry(entry);
            PollEntry(entry);
        }
        --m_nApplying;
        bool empty = false;
        {
            ScopedLock<Mutex> guard(accessMutex);
            empty = m_activatelist.empty();
        }
        if (empty) {
            if (m_pServer != nullptr) {
                m_pServer->GetDevices().AllowNotifications(1);
            }
            notifyDeviceTable(TABLE_CHANGED_ROWS_ADDED);
            noteChangeDone();
        }
        return;
    }

    // 5. Round-robin polling.
    if (m_nCollecting == 0 && !m_bRemoteScanning && !m_bUpdateBlocked) {
        if (m_list.empty()) {
            UnlockThreads();
            return;
        }
        // A wake between rounds (a relocation check, a signal) polls
        // nothing before the round's delay has passed: the worker waits
        // the rest of it.
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (m_pollingpos == 0 && now < m_nextRound) {
            unsigned int left = static_cast<unsigned int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(m_nextRound - now).count() + 1);
            if (m_bSavesOwed) {
                left = std::min(left, m_saveRetryMs.load());
            }
            UnlockThreads();
            if (CRemoteAgentThread* self = CRemoteAgentThread::Current()) {
                self->SetThreadDelay(left);
            }
            return;
        }
        if (m_pollingpos >= m_list.size()) {
            m_pollingpos = 0;
        }
        auto at = m_list.begin();
        std::advance(at, static_cast<long>(m_pollingpos));
        entry = *at;
        ++m_pollingpos;
        if (m_pollingpos >= m_list.size()) {
            // A full round: wait briefly while work is pending, else the
            // loop-back delay, or less while saves are owed.
            unsigned int delay = workListsEmpty() ? loopbackDelayMs() : PENDING_DELAY_MS;
            if (m_bSavesOwed) {
                delay = std::min(delay, m_saveRetryMs.load());
            }
            m_nextRound = now + std::chrono::milliseconds(delay);
            m_pollingpos = 0;
            ScopedLock<Mutex> guard(m_workerLock);
            for (CRemoteAgentThread* worker : m_threadlist) {
                worker->SetThreadDelay(delay);
            }
        }
        // An engine on its way out waits for its removal, unpolled.
        bool poll = false;
        {
            ScopedLock<Mutex> access(accessMutex);
            poll = mayGiveWork(entry, Work::Poll);
        }
        if (!poll) {
            UnlockThreads();
            return;
        }
        entry->Pin();
        UnlockThreads();
        // Another worker or the trap queue is at this engine: it is polled
        // in the next round.
        if (entry->TryLockUse()) {
            PollEntry(entry);
            entry->UnlockUse();
        }
        entry->Unpin();
        return;
    }
    UnlockThreads();
}

void CRemoteAgent::noteChangeDone() {
    changeOver(OwedSaves::REMOTE_FILE | OwedSaves::DEVICE_FILE, DIRTY_REMOTE);
    if (m_pServer != nullptr && !changeUnderWay()) {
        m_pServer->GetSystemQueue().AddActivity(SYSTEM_ACTIVITY_MANAGE_THREADS, 0);
    }
}

void CRemoteAgent::changeOver(unsigned int files, uint32_t marks) {
    ScopedLock<Mutex> guard(m_markLock);
    m_owed.Owe(files, marks);
    settleLocked();
}

bool CRemoteAgent::beginChange(uint32_t mask) {
    // Under the marks' lock, so that no mark is cleared between the setting
    // of this change's mark and the moment the change counts as under way.
    ScopedLock<Mutex> guard(m_markLock);
    ++m_nStarting;
    if (setDirty(mask)) {
        return true;
    }
    --m_nStarting;
    return false;
}

bool CRemoteAgent::changeUnderWay() {
    // A change counts as beginning until it is on its list, and as on its
    // list until its unit has ended: read in this order, no change is
    // missed while it moves on.
    if (m_nStarting > 0) {
        return true;
    }
    ScopedLock<Mutex> guard(accessMutex);
    return !m_collectlist.empty() || !m_activatelist.empty() || !m_removelist.empty() || m_nCollecting > 0 ||
           m_nApplying > 0;
}

bool CRemoteAgent::settleLocked() {
    const bool wasOwed = m_bSavesOwed;
    // A change under way settles what is owed when it ends.
    const bool idle = !changeUnderWay();
    if (idle) {
        // The device file may be saved again (at an ordered stop the server
        // keeps it blocked).
        if (m_pServer != nullptr && !m_bStopping) {
            m_pServer->GetDevices().AllowUpdates(1);
        }
        if (m_owed.IsOwed()) {
            // A save held back writes nothing and stays owed.
            m_owed.Settle(
                [this](unsigned int file) {
                    if (file == OwedSaves::REMOTE_FILE) {
                        return write();
                    }
                    return m_pServer == nullptr || m_pServer->GetDevices().SaveNow();
                },
                [this](uint32_t marks) {
                    return m_pServer == nullptr || m_pServer->GetProps().ClrDirtyBit(marks) != FALSE;
                });
            m_nextSaveRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_saveRetryMs.load());
        }
    }
    const bool owed = m_owed.IsOwed();
    m_bSavesOwed = owed;
    if (owed != wasOwed) {
        AppLog* log = AppLog::instance();
        if (!owed) {
            log->log(APPLOG_INFO, "[CRemoteAgent] The owed saves are made; the dirty mark is cleared");
        } else if (idle) {
            log->log(APPLOG_WARNING,
                     "[CRemoteAgent] The data files of a change of the remote engines could not all be saved; the "
                     "dirty mark stays set and the saves are tried again");
        }
        // A worker is kept for the retries, or may go.
        if (m_pServer != nullptr && !m_bStopping) {
            m_pServer->GetSystemQueue().AddActivity(SYSTEM_ACTIVITY_MANAGE_THREADS, 0);
        }
    }
    return !owed;
}

bool CRemoteAgent::SettleOwedSaves() {
    ScopedLock<Mutex> guard(m_markLock);
    return settleLocked();
}

bool CRemoteAgent::SettleOwedSavesAtStop() {
    ScopedLock<Mutex> guard(m_markLock);
    const bool settled = settleLocked();
    m_bStopping = true;
    return settled;
}

bool CRemoteAgent::SaveHeldFilesAtStop() {
    ScopedLock<Mutex> guard(m_markLock);
    // Owed: the saves of a change, and those of a claim followed after the
    // server blocked the device saves (relocate).
    const bool underWay = changeUnderWay();
    if (!underWay && !m_owed.IsOwed()) {
        return true;
    }
    // The workers have ended their units: what the engines' changes made
    // is in memory. The files take it, and the marks stay: the next start
    // finishes a change under way from the files.
    bool saved = write() != FALSE;
    if (m_pServer != nullptr && !m_pServer->GetDevices().SaveHeld()) {
        saved = false;
    }
    AppLog* log = AppLog::instance();
    if (underWay) {
        log->log(saved ? APPLOG_WARNING : APPLOG_ERROR,
                 saved ? "[CRemoteAgent] Stopped while a change of the remote engines was under way: the remote data "
                         "and device files are saved, the dirty mark is left for the next start"
                       : "[CRemoteAgent] Stopped while a change of the remote engines was under way: the remote data "
                         "and device files could not all be saved; the dirty mark is left for the next start");
    } else {
        log->log(saved ? APPLOG_INFO : APPLOG_ERROR,
                 saved ? "[CRemoteAgent] Stopped with saves owed or held back: the remote data and device files are "
                         "saved"
                       : "[CRemoteAgent] Stopped with saves owed or held back: the remote data and device files could "
                         "not all be saved");
    }
    return saved;
}

void CRemoteAgent::OweSaves(unsigned int files, uint32_t marks) {
    bool newlyOwed = false;
    {
        ScopedLock<Mutex> guard(m_markLock);
        m_owed.Owe(files, marks);
        newlyOwed = !m_bSavesOwed && m_owed.IsOwed();
        m_bSavesOwed = m_owed.IsOwed();
    }
    // A worker is kept for the retries, even with no engine left.
    if (newlyOwed && m_pServer != nullptr && !m_bStopping) {
        m_pServer->GetSystemQueue().AddActivity(SYSTEM_ACTIVITY_MANAGE_THREADS, 0);
    }
}

void CRemoteAgent::retryOwedSaves() {
    if (!m_bSavesOwed || m_markLock.tryLock(0) != Mutex::MUTEX_LOCK_LOCKED) {
        return;
    }
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now >= m_nextSaveRetry) {
        settleLocked();
        m_nextSaveRetry = now + std::chrono::milliseconds(m_saveRetryMs.load());
    }
    m_markLock.unlock();
}

bool CRemoteAgent::setDirty(uint32_t mask) {
    return m_pServer == nullptr || m_pServer->GetProps().SetDirtyBit(mask) != FALSE;
}

void CRemoteAgent::notifyDeviceTable(int32_t argument) {
    if (m_pServer != nullptr) {
        m_pServer->ConsoleNotify(DEVICE_TABLE_OID, sizeof(DEVICE_TABLE_OID) / sizeof(DEVICE_TABLE_OID[0]), 1002,
                                 KEYED_INTEGER, &argument, 4);
    }
}

// ---------------------------------------------------------------- keyed access

BOOL CRemoteAgent::SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value,
                                   uint32_t* length) {
    return m_remote.SnmpGetValByKey(key, managerIp, type, value, length);
}

KeyedSetResult CRemoteAgent::SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                             uint32_t length) {
    // A row's address, port and MAC address are its engine's: while the
    // engine is in the model (whatever the row's status), they change only
    // by a move of the engine, never by a SET that the running engine
    // would not follow. Only this thread makes engines of rows (the
    // activation of a row), so the answer holds for the SET below.
    const uint32_t column = EngineKey::column(key);
    if (key != REMOTE_NOTIFICATION_KEY && (column == 3 || column == 6 || column == 10)) {
        bool engine = false;
        {
            ScopedLock<Mutex> guard(threadMutex);
            const uint32_t recordKey = m_remote.KeyOfRow(EngineKey::row(key));
            for (CRemoteAgentEntry* known : m_list) {
                engine = engine || (recordKey != 0 && known->GetKey() == recordKey);
            }
            // The value the row holds already changes nothing.
            RemoteAgentEntry record;
            if (engine && m_remote.CopyRecord(recordKey, &record)) {
                if (column == 6) {
                    int32_t number = 0;
                    engine = !integerValue(type, value, length, &number) || static_cast<uint32_t>(number) != record.dwPort;
                } else if (type == KEYED_OCTET_STRING) {
                    const char* octets = value != nullptr ? static_cast<const char*>(value) : "";
                    const std::string text(octets, value != nullptr ? strnlen(octets, length) : 0);
                    // An address is stored in its canonical form.
                    engine = column == 3 ? EngineIdentity::CanonicalAddress(text) != m_remote.TextOf(record.dwServerKey)
                                         : text != m_remote.TextOf(record.dwMacAddress);
                }
            }
        }
        if (engine) {
            AppLog::instance()->logFormatted(APPLOG_WARNING,
                                             "[CRemoteAgent::SnmpSetValByKey] Remote engine row %u has its engine "
                                             "in the model; its %s is not changed",
                                             EngineKey::row(key),
                                             column == 3 ? "address" : column == 6 ? "port" : "MAC address");
            return KeyedSetResult::Failed;
        }
    }
    return m_remote.SnmpSetValByKey(key, managerIp, type, value, length);
}

uint32_t CRemoteAgent::SnmpAddRow(unsigned int row) { return m_remote.SnmpAddRow(row); }

BOOL CRemoteAgent::SnmpDeleteRow(unsigned int row) { return deleteRow(row, true); }

BOOL CRemoteAgent::deleteRow(unsigned int row, bool saveFirst) {
    // A manager names the MIB's row, which skips engines on their way out;
    // the model names its engine's own row.
    uint32_t key = REMOTE_KEY_BASE | row;
    const auto notSaved = [row]() -> BOOL {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CRemoteAgent::SnmpDeleteRow] Row %u is not deleted: the remote data file "
                                         "could not be saved without it",
                                         row);
        return 0;
    };
    CRemoteAgentEntry* entry = nullptr;
    {
        ScopedLock<Mutex> guard(threadMutex);
        if (saveFirst) {
            key = m_remote.KeyOfRow(row);
            if (key == 0) {
                return 1;
            }
        }
        for (CRemoteAgentEntry* known : m_list) {
            if (known->GetKey() == key) {
                entry = known;
                break;
            }
        }
        if (entry == nullptr) {
            // A row created and never activated has a record but no engine:
            // the record goes at once, or it would outlive its MIB row. The
            // file may hold it (a save of another change took it along):
            // when the save without it fails, it stays, and so does the row.
            if (m_remote.GetRecord(key) == nullptr) {
                return 1;
            }
            if (!m_remote.RemoveSaved(key)) {
                return notSaved();
            }
            ResequenceAgents(key);
            return 1;
        }
        if (!LockAccess()) {
            // Nothing is marked: the row and its engine stay, and the
            // manager is told that the destroy failed.
            AppLog::instance()->logFormatted(APPLOG_WARNING,
                                             "[CRemoteAgent::SnmpDeleteRow] The remote engines are busy; "
                                             "row %u is not deleted",
                                             row);
            return 0;
        }
        if (entry->IsMarkedForDeletion()) {
            UnlockAccess();
            return 1;
        }
        // Claimed, so no other deletion takes it; it goes on the remove list
        // only once the backups are made, the dirty mark is set and, for a
        // manager, the file has lost its record.
        entry->MarkForDeletion();
        // Its MIB row is gone: the rows after it show the later engines.
        m_remote.NoteLeaving(key);
        entry->Pin();
        UnlockAccess();
    }
    const bool marked = beginChange(DIRTY_REMOVED);
    // The engine goes later, on a worker; for a manager the file loses its
    // record now, before the destroy is answered. The record's key is read
    // under the model's lock: a worker's removal of another engine moves it.
    bool saved = marked;
    if (saved && saveFirst) {
        ScopedLock<Mutex> threads(threadMutex);
        saved = m_remote.SaveWithout(entry->GetKey());
    }
    if (saved && m_pServer != nullptr) {
        m_pServer->GetDevices().AllowUpdates(0);
        m_pServer->GetDevices().AllowNotifications(0);
    }
    bool queued = false;
    {
        ScopedLock<Mutex> threads(threadMutex);
        ScopedLock<Mutex> access(accessMutex);
        if (!saved) {
            entry->UnmarkForDeletion();
            m_remote.ForgetLeaving(entry->GetKey());
        } else if (mayGiveWork(entry, Work::Remove)) {
            m_removelist.push_back(entry);
            queued = true;
        }
    }
    if (marked) {
        startEnded();
    }
    entry->Unpin();
    if (!marked) {
        AppLog::instance()->logFormatted(APPLOG_WARNING,
                                         "[CRemoteAgent::SnmpDeleteRow] The data files could not be backed up; "
                                         "row %u is not deleted",
                                         row);
        return 0;
    }
    if (!saved) {
        // Nothing of the change was made: the backups need not be
        // restored, once no other change needs them.
        changeOver(0, DIRTY_REMOVED);
        return notSaved();
    }
    if (!queued) {
        // The engine left the model meanwhile: no worker ends this change.
        changeOver(0, DIRTY_REMOVED);
        return 1;
    }
    if (!m_bRemoteScanning) {
        SignalAllThreads();
    }
    return 1;
}

// ---------------------------------------------------------------- files

BOOL CRemoteAgent::Update() { return write() ? 1 : 0; }

bool CRemoteAgent::write() {
    if (m_bUpdateBlocked) {
        m_bUpdateNeeded = true;
        return false;
    }
    ScopedLock<Mutex> guard(m_remote.GetLock());
    // Only the strings that a record refers to are saved (and kept in
    // memory once the file is in place), those of a record whose destroy
    // was answered included for as long as it is in memory. The record
    // itself is not written back while its engine waits for its removal.
    CSavedStrings strings(m_dynamic);
    strings.KeepNamedBy(m_remote);
    std::unique_ptr<CRemoteAgentTable> withoutDestroyed;
    CBinaryFile file;
    bool written = m_remote.CopyWithoutDestroyed(withoutDestroyed);
    if (written) {
        file.AddBlock(withoutDestroyed ? withoutDestroyed.get() : &m_remote, REMOTE_TABLE_BLOCK_KEY);
        file.AddBlock(strings.Block(), REMOTE_STRING_BLOCK_KEY);
        written = file.WriteSerializedFile(g_szRmtFile, REMOTE_FILE_MASTER_KEY, m_remote.GetVersion()) != FALSE;
    }
    if (!written) {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CRemoteAgent::Update] Failed to save remote extension file %s; "
                                         "the previous file is kept",
                                         g_szRmtFile);
        return false;
    }
    strings.Commit();
    m_bUpdateNeeded = false;
    return true;
}

BOOL CRemoteAgent::Backup() {
    ScopedLock<Mutex> guard(m_remote.GetLock());
    if (!FileUtility::fileExists(g_szRmtFile)) {
        return 0;
    }
    return FileUtility::replaceWithCopy(g_szRmtFile, g_szRmtBackup);
}

BOOL CRemoteAgent::Restore() {
    ScopedLock<Mutex> guard(m_remote.GetLock());
    if (!FileUtility::fileExists(g_szRmtBackup)) {
        return 0;
    }
    return FileUtility::replaceWithCopy(g_szRmtBackup, g_szRmtFile);
}

void CRemoteAgent::WriteConfigFileBlock(std::ostream& stream) {
    struct Written {
        std::string server;
        std::string mac;
        std::string community;
        uint32_t port;
        uint32_t trapPort;
    };
    std::vector<Written> engines;
    {
        // A move changes the server name under this lock.
        ScopedLock<Mutex> guard(threadMutex);
        for (CRemoteAgentEntry* entry : m_list) {
            // An engine on its way out is in no file any more.
            if (!entry->IsMarkedForDeletion()) {
                engines.push_back({entry->GetServerName(), entry->GetMacAddress(), entry->GetCommunity(),
                                   entry->GetPort(), entry->GetTrapPort()});
            }
        }
    }
    unsigned int n = 0;
    for (const Written& engine : engines) {
        ++n;
        if (n == 1) {
            stream << "[GW_Remote]\n";
        } else {
            stream << "[GW_Remote" << "_" << n << "]\n";
        }
        stream << CIniFile::KeyLine("Server", engine.server);
        stream << CIniFile::KeyLine("SNMPMacAddress", engine.mac);
        stream << CIniFile::KeyLine("SNMPVersion", "1");
        stream << CIniFile::KeyLine("SNMPCommunity", engine.community);
        stream << CIniFile::KeyLine("SNMPPort", std::to_string(engine.port));
        stream << CIniFile::KeyLine("SNMPTrapPort", std::to_string(engine.trapPort));
    }
}
