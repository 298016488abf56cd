#include "engine/server/Server.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/devices/DeviceAttachedTable.h"
#include "engine/settings/ConfigFileInterface.h"
#include "engine/settings/EngineConfigFile.h"
#include "engine/remote/NetScan.h"
#include "engine/remote/SnmpClientSession.h"
#include "engine/server/EngineGlobals.h"
#include "foundation/AppLog.h"
#include "foundation/FileUtility.h"
#include "foundation/GridwardenThread.h"
#include "foundation/HostNetwork.h"
#include "foundation/ZelvoApp.h"

CServer* g_pServer = nullptr;

namespace {

// The application files the engine keeps paths of, in the order start-up
// resolves them, with the error logged when one cannot be resolved.
struct PathEntry {
    GW_FILE_TYPE type;
    int backup;
    char* buffer;
    const char* failure;
};

const PathEntry PATHS[] = {
    {GW_FILE_CONFIG, 0, g_szCfgFile, "Failed to determine configuration file name"},
    {GW_FILE_LOG_DEVICE_EVENT, 0, g_szDlgFile, "Failed to determine device event log file name"},
    {GW_FILE_LOG_EVENT, 0, g_szElgFile, "Failed to determine event log file name"},
    {GW_FILE_LOG_EVENT_TXT, 0, g_szElgTxtFile, "Failed to determine event log text file name"},
    {GW_FILE_LOG_EVENT_EMAIL, 0, g_szElgEmlFile, "Failed to determine event log email file name"},
    {GW_FILE_LOG_NETEVENT, 0, g_szNlgFile, "Failed to determine network event log file name"},
    {GW_FILE_LOG_NETEVENT_TXT, 0, g_szNlgTxtFile, "Failed to determine network event log text file name"},
    {GW_FILE_DRIVER, 0, g_szDrvFile, "Failed to determine driver file name"},
    {GW_FILE_EXT_CONSOLE, 0, g_szCnsFile, "Failed to determine console ext file name"},
    {GW_FILE_EXT_CONSOLE, 1, g_szCnsBackup, "Failed to determine console ext backup file name"},
    {GW_FILE_EXT_DEVICE, 0, g_szExtFile, "Failed to determine device ext file name"},
    {GW_FILE_EXT_DEVICE, 1, g_szExtBackup, "Failed to determine device ext backup file name"},
    {GW_FILE_EXT_REMOTE, 0, g_szRmtFile, "Failed to determine remote ext file name"},
    {GW_FILE_EXT_REMOTE, 1, g_szRmtBackup, "Failed to determine remote ext backup file name"},
    {GW_FILE_EXT_USER, 0, g_szUsrFile, "Failed to determine user ext file name"},
    {GW_FILE_EXT_USER, 1, g_szUsrBackup, "Failed to determine user ext backup file name"},
};

// The data files and their backups, in backup and restore order. Only the
// files that a change of the remote engines writes together are restored:
// the user and console files hold nothing of such a change that is not
// kept, and every SET answered since the backups.
struct DataFile {
    const char* file;
    const char* backup;
    bool restored;
};
const DataFile DATA_FILES[] = {
    {g_szCnsFile, g_szCnsBackup, false},
    {g_szExtFile, g_szExtBackup, true},
    {g_szRmtFile, g_szRmtBackup, true},
    {g_szUsrFile, g_szUsrBackup, false},
};

// Whether the files at both paths hold the same bytes (both missing
// counts as the same; a file that cannot be read is the same as nothing).
bool sameContents(const char* one, const char* other) {
    FILE* first = fopen(one, "rb");
    FILE* second = fopen(other, "rb");
    bool same = first == nullptr && second == nullptr;
    if (first != nullptr && second != nullptr) {
        char a[4096];
        char b[4096];
        for (;;) {
            const size_t readA = fread(a, 1, sizeof(a), first);
            const size_t readB = fread(b, 1, sizeof(b), second);
            if (readA != readB || ferror(first) || ferror(second) || memcmp(a, b, readA) != 0) {
                break;
            }
            if (readA == 0) {
                same = true;
                break;
            }
        }
    }
    for (FILE* file : {first, second}) {
        if (file != nullptr) {
            fclose(file);
        }
    }
    return same;
}

// Whether the device file at path holds a table of attached devices that
// can be read.
bool deviceFileReadable(const char* path) {
    if (!FileUtility::fileExists(path)) {
        return false;
    }
    CDeviceAttachedTable devices;
    return devices.ReadFileBlock(path, DEVICE_ATTACHED_TABLE_KEY) != FALSE;
}

// A number of exactly `count` digits at `text`, or -1.
int digits(const char* text, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

CServer::CServer()
    : m_bSystemInitialized(FALSE), m_szHostName{}, m_timers("CServerTimers"), m_consoles(this), m_devices(this), m_remote(this),
      m_tShutdownTime(0), m_uSnmpVersion(0), m_uTrapPort(0), m_dwFileVersion(0x0C043500), m_userData(this), m_communityMutex("ServerCommunityMutex#"),
      m_bEventLogToFileAllowed(false), m_mutexLogAllowed("EventLogAllowMutex#") {
    m_systemQueue.SetHandler(SYSTEM_ACTIVITY_INITIALIZED, [this](const SystemQueueData&) { SetInitialized(); });
    m_consoles.SetDeviceSource(&m_devices);
    m_systemQueue.SetHandler(SYSTEM_ACTIVITY_MANAGE_THREADS, [this](const SystemQueueData&) { m_remote.ManageThreads(); });
    m_systemQueue.SetHandler(SYSTEM_ACTIVITY_WRITE_CONFIG, [this](const SystemQueueData&) { WriteEngineConfigFile(*this); });
    m_systemQueue.SetHandler(SYSTEM_ACTIVITY_DISCOVERY, [this](const SystemQueueData&) { RunNetworkDiscovery(*this); });
    m_devices.SetEngineCountSource([this]() { return static_cast<uint32_t>(m_remote.GetCount()); });
    // Stored devices come back with the remote engines the model loaded
    // before the device list (found by server name).
    m_devices.SetEntryFactory(CDevices::RemoteEntryFactory([this](const std::string& serverName) {
        unsigned int result = 0;
        return m_remote.Find(serverName.c_str(), nullptr, 0, &result);
    }));
}

// The consoles outlive the device list (reverse order of construction).
CServer::~CServer() { m_consoles.SetDeviceSource(nullptr); }

BOOL CServer::SendBroadcast(const char* text, int a, int b) {
    (void)text;
    (void)a;
    return b == 0 && !m_userData.GetProps().IsBroadcastEnabled() ? TRUE : FALSE;
}

int CServer::OnLogEvent(uint32_t, uint32_t, uint32_t, const char*, const char*, const char*, uint32_t) { return 1; }

int CServer::Initialize(int flag, uint32_t snmpVersion, uint32_t trapPort, const char* community) {
    SnmpClientSession::AbortAllRequests(false);
    return OnInitialize(flag, snmpVersion, trapPort, community);
}

int CServer::OnInitialize(int flag, uint32_t snmpVersion, uint32_t trapPort, const char* community) {
    (void)flag;
    AppLog* log = AppLog::instance();
    m_uSnmpVersion = snmpVersion;
    m_uTrapPort = trapPort;
    SetCommunity(community, community != nullptr ? strlen(community) : 0);

    ZelvoApp* app = ZelvoApp::instance();
    for (const PathEntry& entry : PATHS) {
        std::string path;
        if (app->getApplicationFile(path, entry.type, entry.backup) != 0) {
            log->log(APPLOG_ERROR, entry.failure);
            return 0;
        }
        setPath(*reinterpret_cast<char(*)[GW_PATH_SIZE]>(entry.buffer), path.c_str());
    }
    if (log->isLoggingDebug()) {
        log->logFormatted(APPLOG_DEBUG, "SNMP Version   : %d", static_cast<int>(m_uSnmpVersion));
        log->logFormatted(APPLOG_DEBUG, "SNMP Trap Port : %d", static_cast<int>(m_uTrapPort));
        log->logFormatted(APPLOG_DEBUG, "SNMP Community : %s", GetCommunity().c_str());
    }
    OnPreInitialize();
    if (m_snmp) {
        m_snmp->Initialize();
    }
    if (!InitializeUserData()) {
        return 0;
    }

    // The engine's parts, in start order.
    if (!m_timers.Initialize()) {
        log->log(APPLOG_ERROR, "[CServer::Initialize]: The engine's timer thread could not be started");
    }
    m_remote.Initialize();
    // An interrupted change is finished forward: the stored devices follow
    // their engines before the device list makes devices of them, the
    // device file is saved, and only then the mark goes. Every start also
    // finishes a move cut short between the device and remote data files.
    FollowStoredEngines();
    m_devices.Initialize();
    FinishRemoteRemoval();
    // The stored engines are never collected: they take the devices the
    // device file restored for them, so that they are watched.
    m_remote.AdoptRestoredDevices();
    // An active engine that mirrors no device (a collection cut short by a
    // stop or a crash) is collected.
    CollectUnmirroredEngines();
    m_consoles.Initialize();
    if (!m_systemQueue.Initialize()) {
        log->log(APPLOG_ERROR, "[CServer::Initialize]: The engine's system queue thread could not be started");
    }

    // The engine's own address and the MAC address every trap carries.
    uint32_t address = 0;
    getMyIpAddress(address);
    log->logFormatted(APPLOG_DEBUG, "IP Address for Engine = '%u.%u.%u.%u'", address & 0xFF, (address >> 8) & 0xFF,
                      (address >> 16) & 0xFF, address >> 24);
    char mac[MAC_TEXT_SIZE] = {0};
    if (GetMacAddress(address, mac, sizeof(mac))) {
        strncpy(g_szMacAddress, mac, sizeof(g_szMacAddress) - 1);
    }
    log->logFormatted(APPLOG_DEBUG, "MAC Address for Engine = '%s'", g_szMacAddress);

    timeStampConfigFileInterface timeStamps;
    timeStamps.process();

    StartThread();
    OnPostInitialize();
    GridwardenThread::sleep(100);
    m_systemQueue.AddActivity(SYSTEM_ACTIVITY_INITIALIZED, 0);
    return 1;
}

void CServer::SetInitialized() {
    m_bSystemInitialized = TRUE;
    SetLogToFileAllowed(true);
    if (!LogEvent(0, 3, 1, g_szAgentStarted, nullptr, nullptr, 0)) {
        AppLog::instance()->log(APPLOG_ERROR, "Event Log Database could not be accessed!");
    }
    m_remote.GetTable().SetConfigurationValues();
    m_userData.GetSnmpIps().NotifySystemUpdate(1009);
    ChangeEngineStatus(2);

    // The engine's address against the one of the last run.
    if (m_snmp) {
        const uint32_t address = m_snmp->GetIp();
        CDeviceEngineTable& props = m_userData.GetProps();
        ScopedLock<CUserExtension> guard(m_userData);
        if (props.GetRecord() != nullptr && props.GetLastLocalIpAddress() != address) {
            AppLog::instance()->log(APPLOG_WARNING, "IP Address has changed since last run!");
            m_userData.GetSnmpIps().NotifyNewEngineIp();
            props.SetLastLocalIpAddress(address);
            m_userData.Update();
        }
    }
}

int CServer::InitializeUserData() {
    if (!m_userData.Initialize()) {
        return 0;
    }
    m_bFinishChange = false;
    m_followEngines.clear();
    const uint32_t marks = m_userData.GetProps().GetDirtyMarks();
    if (marks != 0) {
        PlanInterruptedChange(marks);
    }
    return 1;
}

void CServer::PlanInterruptedChange(uint32_t marks) {
    AppLog* log = AppLog::instance();
    // A file that cannot be read holds nothing to keep: its backup, the
    // last state that was whole, takes its place. A file that can be read
    // is never restored: it holds the changes answered as kept.
    const struct {
        const char* file;
        const char* backup;
        bool readable;
    } files[] = {
        {g_szRmtFile, g_szRmtBackup, CRemoteAgentTable::IsReadable(g_szRmtFile)},
        {g_szExtFile, g_szExtBackup, deviceFileReadable(g_szExtFile)},
    };
    for (const auto& file : files) {
        if (file.readable || !FileUtility::fileExists(file.backup)) {
            continue;
        }
        if (FileUtility::replaceWithCopy(file.backup, file.file)) {
            log->logFormatted(APPLOG_WARNING,
                              "[CServer::InitializeUserData] '%s' cannot be read; it is restored from its backup",
                              file.file);
        } else {
            log->logFormatted(APPLOG_ERROR,
                              "[CServer::InitializeUserData] '%s' cannot be read, and its backup could not be "
                              "copied over it",
                              file.file);
        }
    }
    // The change is finished forward from what the files hold. The remote
    // data file's backup is the "before" of the change: the engines it
    // holds are paired with those of the file, so that the devices follow
    // their engines. The device file was written before the change when
    // it is still its backup (the backups are made as the change's first
    // mark is set, and the device saves are held until the change ends);
    // otherwise a stop or an owed save wrote it with the remote data file.
    CRemoteAgentTable::StoredEngineChange change;
    const bool compared = CRemoteAgentTable::EnginesChangedSince(g_szRmtBackup, g_szRmtFile, &change);
    const bool devicesBefore = sameContents(g_szExtFile, g_szExtBackup);
    if (compared) {
        m_followEngines = EngineIdentity::FollowDevices(change.before, change.now, devicesBefore);
    }
    log->logFormatted(APPLOG_WARNING,
                      "[CServer::InitializeUserData] An interrupted change of the remote engines is finished "
                      "(%u removed, %u activated), %u moved (dirty mark %08X); the remote data file is kept, and "
                      "the devices of the device file, written %s, follow their engines",
                      static_cast<unsigned>(change.dropped.size()), static_cast<unsigned>(change.activated.size()),
                      static_cast<unsigned>(change.moved.size()), static_cast<unsigned>(marks),
                      !compared         ? "while the remote data file or its backup could not be read"
                      : devicesBefore ? "before the change"
                                      : "with the remote data file");
    m_bFinishChange = true;
}

void CServer::FollowStoredEngines() {
    // Every start: a move of an engine writes the device file and the
    // remote data file with no mark set, and the stored devices agree with
    // the engines' rows however a crash cut it short.
    m_devices.FollowStoredEngines(m_bFinishChange ? std::move(m_followEngines) : std::map<std::string, std::string>(),
                                  m_remote.GetTable().RowsByServer());
    m_followEngines.clear();
}

void CServer::FinishRemoteRemoval() {
    if (!m_bFinishChange) {
        return;
    }
    m_bFinishChange = false;
    // The mark goes only once the device file holds the devices as they
    // followed their engines (until then a crash finishes the change again
    // at the next start, from files that hold it): the device file and the
    // mark are owed, and settled at once as the end of a change settles
    // them; what cannot be made now is tried again by the workers.
    m_remote.OweSaves(OwedSaves::DEVICE_FILE, ENGINE_DIRTY_MASK);
    m_remote.SettleOwedSaves();
}

void CServer::CollectUnmirroredEngines() { m_remote.CollectUnmirrored(); }

void CServer::Destroy() {
    // What the remote engines' changes still owe to the disk is tried once
    // more while the device file may still be saved.
    m_remote.SettleOwedSavesAtStop();
    // Device-file saves are blocked from here on: destroying the devices
    // writes nothing.
    m_devices.AllowUpdates(0);
    GridwardenThread::sleep(1000);
    OnPreDestroy();
    AppLog::instance()->log(APPLOG_DEBUG, "[CServer::Destroy]: Pre-destruction complete.");
}

void CServer::OnPreDestroy() {
    AppLog* log = AppLog::instance();
    // Requests to remote engines in flight (polls, configuration, a
    // discovery) end at once, so the threads joined below are not held up
    // by peers that do not answer.
    SnmpClientSession::AbortAllRequests(true);
    log->log(APPLOG_DEBUG, "Stopping system thread.");
    StopThread();
    log->log(APPLOG_DEBUG, "Destroying and destructing the system queue.");
    m_systemQueue.Destroy();
    log->log(APPLOG_DEBUG, "Destroying and destructing the system timers.");
    m_timers.Destroy();
    // The remote workers, the trap listener and the trap queue reach the
    // devices: they stop first.
    m_remote.StopThreads();
    // A change of the remote engines under way is not finished: what it
    // made so far is saved, its mark left for the next start.
    m_remote.SaveHeldFilesAtStop();
    log->log(APPLOG_DEBUG, "Destroying and destructing all device objects.");
    m_devices.Destroy();
    log->log(APPLOG_DEBUG, "Destroying and destructing all remote agent objects.");
    m_remote.Destroy();
    LogEvent(0, 3, 1, g_szAgentStopped, nullptr, nullptr, 0);
    m_bSystemInitialized = FALSE;
    log->log(APPLOG_DEBUG, "Send shutdown traps to other Gridwarden engines.");
    m_userData.GetSnmpIps().NotifySystemUpdate(1010);
    log->log(APPLOG_DEBUG, "Destroying and destructing all console objects.");
    m_consoles.Destroy();
    log->log(APPLOG_DEBUG, "Destroying and destructing all use extension objects.");
    m_userData.Destroy();
    log->log(APPLOG_DEBUG, "Destroying and destructing SNMP.");
    if (m_snmp) {
        m_snmp->Destroy();
    }
}

void CServer::ConsolePing(uint32_t managerIp) { m_consoles.Ping(managerIp); }

void CServer::ConsoleNotify(const uint32_t* oid, unsigned int oidLength, uint32_t code, uint32_t type,
                            const void* value, uint32_t length) {
    m_consoles.Notify(oid, oidLength, code, type, value, length);
}

BOOL CServer::LogEvent(uint32_t code1, uint32_t code2, uint32_t code3, const char* text, const char* text2,
                       const char* text3, uint32_t number) {
    if (!m_bSystemInitialized) {
        AppLog::instance()->log(APPLOG_ERROR, "Cannot log events before the server is initialized.");
        return FALSE;
    }
    return OnLogEvent(code1, code2, code3, text, text2, text3, number) != 0 ? TRUE : FALSE;
}

BOOL CServer::SetLogToFileAllowed(bool allowed) {
    if (m_mutexLogAllowed.lock() == 0) {
        return FALSE;
    }
    BOOL result = TRUE;
    if (!allowed && !m_bEventLogToFileAllowed) {
        result = FALSE;
    } else {
        m_bEventLogToFileAllowed = allowed;
    }
    m_mutexLogAllowed.unlock();
    return result;
}

bool CServer::LogToFileAllowed() {
    ScopedLock<Mutex> guard(m_mutexLogAllowed);
    return m_bEventLogToFileAllowed;
}

std::string CServer::GetCommunity() {
    ScopedLock<Mutex> guard(m_communityMutex);
    return m_strCommunity;
}

void CServer::SetCommunity(const char* text, size_t length) {
    ScopedLock<Mutex> guard(m_communityMutex);
    m_strCommunity.assign(text != nullptr ? text : "", text != nullptr ? length : 0);
}

void CServer::SetFileVersion(uint32_t version) {
    uint32_t current = m_dwFileVersion;
    while (version > current && !m_dwFileVersion.compare_exchange_weak(current, version)) {
    }
}

BOOL CServer::BackupDataFiles() {
    AppLog* log = AppLog::instance();
    for (const DataFile& file : DATA_FILES) {
        if (FileUtility::fileExists(file.file)) {
            // Each backup is replaced whole or kept as it was.
            if (!FileUtility::replaceWithCopy(file.file, file.backup)) {
                log->logFormatted(APPLOG_ERROR, "[CServer::BackupDataFiles] cannot copy '%s' to '%s'", file.file,
                                  file.backup);
                return FALSE;
            }
        } else if (FileUtility::fileExists(file.backup) && !FileUtility::removeFile(file.backup)) {
            // An older backup of a file that no longer exists would later be
            // restored over newer data.
            log->logFormatted(APPLOG_ERROR, "[CServer::BackupDataFiles] cannot remove the old backup '%s'",
                              file.backup);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CServer::RestoreDataFiles() {
    for (const DataFile& file : DATA_FILES) {
        if (file.restored && FileUtility::fileExists(file.backup) &&
            !FileUtility::replaceWithCopy(file.backup, file.file)) {
            AppLog::instance()->logFormatted(APPLOG_ERROR, "[CServer::RestoreDataFiles] cannot copy '%s' to '%s'",
                                             file.backup, file.file);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CServer::IsValidTime(const char* text, size_t length) {
    if (text == nullptr || length != 6) {
        return FALSE;
    }
    const int hours = digits(text, 2);
    const int minutes = digits(text + 2, 2);
    const int seconds = digits(text + 4, 2);
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 && seconds <= 59;
}

BOOL CServer::IsValidDate(const char* text, size_t length) {
    if (text == nullptr || length != 8) {
        return FALSE;
    }
    const int year = digits(text, 4);
    const int month = digits(text + 4, 2);
    const int day = digits(text + 6, 2);
    return year >= 1990 && year <= 2038 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}
