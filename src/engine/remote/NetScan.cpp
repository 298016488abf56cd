/*
 * Scans a list of IPv4 addresses for engines by querying each address over SNMP with every
 * community string on every port. discoverRemoteDevices fills the community list, the fixed ports
 * and the address set, then starts up to MAX_WORKERS CNetScanThread workers. Each worker
 * repeatedly takes one address from the shared set under workMutex until the set is empty. The
 * calling thread polls the workers every PROGRESS_PERIOD, sending a progress notification each
 * time, and frees them once all are done. RunNetworkDiscovery runs one such scan while the
 * remote-engine threads are suspended.
 */
#include "engine/remote/NetScan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/remote/NetDiscoveryProgress.h"
#include "engine/remote/RemoteAgent.h"
#include "engine/server/Server.h"
#include "engine/remote/RemoteSnmpServer.h"
#include "foundation/AppLog.h"
#include "foundation/HostNetwork.h"
#include "foundation/IpHelpers.h"
#include "foundation/StringUtility.h"

namespace {

// Copied in this order into the scanner's port list, so each address and community is probed on
// 3664 before 161.
const unsigned short PORTS[] = {3664, 161};
const char* const OID_ENGINE_TYPE = "1.3.6.1.4.1.32473.10.1.2.2.0";
const char* const OID_POWER_SCHEME = "1.3.6.1.4.1.32473.10.1.3.1.0";
const char* const OID_MAC_ADDRESS = "1.3.6.1.4.1.32473.10.1.2.6.0";
const char* const OID_VERSION = "1.3.6.1.4.1.32473.10.1.2.3.0";
// Engines older than this cannot be mirrored.
const char* const OLDEST_VERSION = "12.04.0040";
// An engine that reports this power scheme is left out of the results.
const int32_t UNSUPPORTED_POWER_SCHEME = 3;
const auto PROGRESS_PERIOD = std::chrono::milliseconds(500);

// Wraps StringUtility::split so callers receive the pieces as a return value.
std::vector<std::string> splitList(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> items;
    StringUtility::split(text, delimiters, items);
    return items;
}

// A host number of 1..254 written in decimal; -1 otherwise.
int hostNumber(const std::string& text) {
    // At most three digits keeps atoi in range: "007" gives 7, while "0", "255" and "1000" give
    // -1.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int value = std::atoi(text.c_str());
    return value >= 1 && value <= 254 ? value : -1;
}

// Three leading parts of an address, each a decimal octet.
bool networkParts(const std::vector<std::string>& parts) {
    // Reads parts[0] to parts[2] without a size check, so callers test the part count first; the
    // && stops before this call otherwise. For example, "10.1.300." fails on 300.
    for (size_t i = 0; i < 3; ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(part.c_str()) > 255) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- worker

CNetScanThread::CNetScanThread(CNetScan* owner) : GridwardenThread("NetScanThread#", 16384), scanner(owner), done(FALSE) {}

CNetScanThread::~CNetScanThread() { terminate(); }

void CNetScanThread::main() {
    std::string address;
    // A cancel is honoured before the first address is taken. Each address gets one probe per
    // community and port (2 communities give 4 probes) and counts as scanned only after all of
    // them.
    processPendingCancel();
    while (isRunning() && scanner->getWork(address)) {
        for (const std::string& community : scanner->communities()) {
            for (uint32_t port : scanner->ports()) {
                scanForRemoteDevice(address.c_str(), port, community.c_str());
            }
        }
        NetDiscoveryProgress::instance()->IncrementScanned();
        processPendingCancel();
    }
    // Set after the last progress update, so stillScanning counts this worker as finished only
    // once it no longer uses the scanner.
    done = TRUE;
}

BOOL CNetScanThread::scanForRemoteDevice(const char* address, unsigned int port, const char* community) {
    AppLog* log = AppLog::instance();
    if (log->isLoggingDebug()) {
        log->logFormatted(APPLOG_DEBUG, "[%08X] Scanning address '%s', port '%u', community string '%s' for device",
                          static_cast<unsigned int>(getThreadId()), address, port, community);
    }
    RemoteSnmpServer probe;
    // A probe that cannot be set up means no engine at this address, port and community.
    if (!probe.Initialize(address, community, static_cast<unsigned short>(port), 0, 0)) {
        return FALSE;
    }
    int engineType = 0;
    // A missing engine type, or one of 0 or below, means no engine.
    if (!probe.GetIntValue(&engineType, OID_ENGINE_TYPE) || engineType <= 0) {
        return FALSE;
    }
    int scheme = 0;
    // A power scheme that cannot be read counts as 0, which is accepted.
    if (!probe.GetIntValue(&scheme, OID_POWER_SCHEME)) {
        scheme = 0;
    }
    if (scheme == UNSUPPORTED_POWER_SCHEME) {
        return FALSE;
    }
    char mac[64] = "";
    unsigned int length = sizeof(mac);
    // The MAC address is read from the engine, else from GetMacAddress for the address. When both
    // fail it stays empty, and the find still counts and is logged with an empty MAC.
    if (!probe.GetStrValue(mac, &length, OID_MAC_ADDRESS) && !GetMacAddress(address, mac, sizeof(mac))) {
        mac[0] = '\0';
    }
    char version[64] = "";
    length = sizeof(version);
    if (!probe.GetStrValue(version, &length, OID_VERSION)) {
        version[0] = '\0';
    }
    probe.Destroy();
    // Compares only the first strlen(OLDEST_VERSION) characters as text. "12.05.0001" is greater
    // at the fifth character and passes, while an unread (empty) version compares lower and is
    // rejected.
    if (std::strncmp(version, OLDEST_VERSION, std::strlen(OLDEST_VERSION)) < 0) {
        return FALSE;
    }
    NetDiscoveryProgress* progress = NetDiscoveryProgress::instance();
    // Each successful address, community and port combination is reported on its own. An engine
    // answering on both ports is therefore found twice.
    progress->IncrementFound(address, community, port);
    progress->IncrementQueued();
    log->logFormatted(APPLOG_INFO, "Autodiscovery found device at %s: community string='%s', port='%d', MAC address='%s'",
                      address, community, static_cast<int>(port), mac);
    return TRUE;
}

// ---------------------------------------------------------------- scanner

CNetScan::CNetScan() : workMutex("NetScanWorkMutex#"), workerCount(0), m_workers(nullptr) {}

CNetScan::~CNetScan() { deleteWorkers(); }

// Frees every worker counted in workerCount, including one whose thread never started. Afterwards
// the scanner holds no workers, so a new scan or the destructor can call this again.
void CNetScan::deleteWorkers() {
    for (uint32_t i = 0; i < workerCount; ++i) {
        delete m_workers[i];
    }
    delete[] m_workers;
    m_workers = nullptr;
    workerCount = 0;
}

BOOL CNetScan::parseCommunityStrings(const std::string& list) {
    AppLog* log = AppLog::instance();
    // An earlier list is dropped even when this parse fails.
    communityStrings.clear();
    if (list.empty()) {
        log->log(APPLOG_ERROR, "No community string(s) provided for autodiscovery");
        NetDiscoveryProgress::instance()->SetStatus(NETDISCOVERY_COMMUNITYERROR);
        return FALSE;
    }
    // An input that splits into nothing is refused like an empty one, with COMMUNITYERROR.
    communityStrings = splitList(list, ",");
    if (communityStrings.empty()) {
        log->logFormatted(APPLOG_ERROR, "Failed to parse any community strings for autodiscovery from '%s'",
                          list.c_str());
        NetDiscoveryProgress::instance()->SetStatus(NETDISCOVERY_COMMUNITYERROR);
        return FALSE;
    }
    for (const std::string& community : communityStrings) {
        log->logFormatted(APPLOG_DEBUG, "Autodiscover using community string '%s'", community.c_str());
    }
    return TRUE;
}

BOOL CNetScan::parseGetPorts() {
    // Always succeeds; the list is rebuilt from PORTS on each call.
    scanGetPorts.clear();
    for (unsigned short port : PORTS) {
        scanGetPorts.push_back(port);
        AppLog::instance()->logFormatted(APPLOG_DEBUG, "Autodiscover using SNMP port number '%u'", port);
    }
    return TRUE;
}

BOOL CNetScan::parseScanAddresses(const std::string& list, uint32_t ownAddress) {
    AppLog* log = AppLog::instance();
    // The set is built locally and moved in under workMutex only on success, so a failed parse
    // leaves the earlier set in place. Overlapping items collapse to one entry each.
    std::set<std::string> found;
    if (list.empty()) {
        log->log(APPLOG_ERROR, "Failed to retrieve required network addresses for Autodiscover");
        NetDiscoveryProgress::instance()->SetStatus(NETDISCOVERY_NETWORKERROR);
        return FALSE;
    }
    const std::vector<std::string> items = splitList(list, ",");
    if (items.empty()) {
        log->logFormatted(APPLOG_ERROR, "Failed to parse any IP addresses for autodiscovery from '%s'", list.c_str());
        NetDiscoveryProgress::instance()->SetStatus(NETDISCOVERY_NETWORKERROR);
        return FALSE;
    }
    char text[32];
    for (const std::string& item : items) {
        const std::vector<std::string> parts = splitList(item, ".");
        if (!item.empty() && item.back() == '.') {
            // A network: hosts 1 to 254.
            if (parts.size() == 3 && networkParts(parts) && item.find("..") == std::string::npos) {
                for (int host = 1; host <= 254; ++host) {
                    std::snprintf(text, sizeof(text), "%s%d", item.c_str(), host);
                    found.insert(text);
                }
            }
        } else if (item.find('-') != std::string::npos) {
            // A range of hosts a-b within one network.
            const std::vector<std::string> bounds = parts.size() == 4 ? splitList(parts[3], "-") : parts;
            if (parts.size() == 4 && networkParts(parts) && bounds.size() == 2 &&
                std::count(parts[3].begin(), parts[3].end(), '-') == 1) {
                const int first = hostNumber(bounds[0]);
                const int last = hostNumber(bounds[1]);
                if (first > 0 && last > 0 && first < last) {
                    for (int host = first; host <= last; ++host) {
                        std::snprintf(text, sizeof(text), "%s.%s.%s.%d", parts[0].c_str(), parts[1].c_str(),
                                      parts[2].c_str(), host);
                        found.insert(text);
                    }
                }
            }
        } else if (parts.size() == 4 && parts[3] != "0" && parts[3] != "255" && isValidIp(item.c_str())) {
            found.insert(item);
        }
    }
    char own[16] = "";
    IpLong2Str(ownAddress, own, sizeof(own));
    log->logFormatted(APPLOG_INFO, "Excluding our engine's IP address '%s' from scan", own);
    // Matched by exact text against the form IpLong2Str writes.
    found.erase(own);
    // A list that named only this engine's own address ends here with NETWORKERROR.
    if (found.empty()) {
        log->logFormatted(APPLOG_ERROR, "Failed to add any IP addresses for autodiscovery from '%s'", list.c_str());
        NetDiscoveryProgress::instance()->SetStatus(NETDISCOVERY_NETWORKERROR);
        return FALSE;
    }
    ScopedLock<Mutex> hold(workMutex);
    scanAddresses = std::move(found);
    return TRUE;
}

BOOL CNetScan::hasWork() {
    ScopedLock<Mutex> hold(workMutex);
    return scanAddresses.empty() ? FALSE : TRUE;
}

BOOL CNetScan::getWork(std::string& address) {
    ScopedLock<Mutex> hold(workMutex);
    if (scanAddresses.empty()) {
        return FALSE;
    }
    address = *scanAddresses.begin();
    scanAddresses.erase(scanAddresses.begin());
    return TRUE;
}

std::set<std::string> CNetScan::addresses() {
    ScopedLock<Mutex> hold(workMutex);
    return scanAddresses;
}

BOOL CNetScan::stillScanning() {
    // Reads each worker's done flag without workMutex. A worker marked done because it failed to
    // start counts as finished.
    for (uint32_t i = 0; i < workerCount; ++i) {
        if (!m_workers[i]->isDone()) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CNetScan::discoverRemoteDevices(const std::string& communityList, const std::string& networkList,
                                     uint32_t ownAddress, CRemoteAgent* remote) {
    AppLog* log = AppLog::instance();
    log->log(APPLOG_INFO, "Starting Autodiscovery of remote devices");
    // When the model's scan mark is no longer set, nothing is scanned and TRUE is returned.
    if (remote != nullptr && !remote->IsRemoteScanning()) {
        // The request was cancelled before the queue ran it.
        log->log(APPLOG_INFO, "Autodiscovery already running!");
        return TRUE;
    }
    // The || stops at the first list that fails, and that parser has already set its status.
    if (!parseCommunityStrings(communityList) || !parseGetPorts() || !parseScanAddresses(networkList, ownAddress)) {
        return FALSE;
    }
    const size_t count = addresses().size();
    log->logFormatted(APPLOG_INFO, "Autodiscovery will scan %u individual IP Addresses", static_cast<unsigned int>(count));
    NetDiscoveryProgress* progress = NetDiscoveryProgress::instance();
    progress->Start(static_cast<unsigned int>(count));
    // The remote data file is saved during the scan as at any other time:
    // the scan changes nothing the file holds, and a change a manager makes
    // meanwhile is answered only once it is on disk.

    deleteWorkers();
    // One worker per address, up to MAX_WORKERS: 5 addresses give 5 workers and 254 give 32.
    const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(count, MAX_WORKERS));
    m_workers = new CNetScanThread*[wanted];
    uint32_t started = 0;
    for (uint32_t i = 0; i < wanted; ++i) {
        m_workers[i] = new CNetScanThread(this);
        // Counted before its start is tried, so deleteWorkers frees it even when its thread does
        // not start.
        ++workerCount;
        if (startWorker(m_workers[i])) {
            ++started;
        } else {
            // Not waited for: the other workers take its addresses.
            log->logFormatted(APPLOG_ERROR, "[CNetScan::discoverRemoteDevices] Autodiscovery worker %u could not be started",
                              i + 1);
            // Marked done so stillScanning does not wait for a thread that never ran.
            m_workers[i]->markDone();
        }
    }
    if (started > 0) {
        progress->SetStatus(NETDISCOVERY_SCANNING);
        // The test comes before each sleep, so the loop can run up to one PROGRESS_PERIOD after
        // the last worker finishes. It also sends one more notification at that point.
        while (stillScanning()) {
            std::this_thread::sleep_for(PROGRESS_PERIOD);
            progress->Notify(nullptr, nullptr, 0);
        }
        log->log(APPLOG_INFO, "Autodiscovery of remote devices complete");
    }
    // Workers are freed before the final status is set. With none started, the status is
    // GENERICERROR and the result FALSE.
    deleteWorkers();
    progress->SetStatus(started > 0 ? NETDISCOVERY_COMPLETED : NETDISCOVERY_GENERICERROR);
    return started > 0 ? TRUE : FALSE;
}

// Virtual, so a subclass can replace how a worker thread is started.
BOOL CNetScan::startWorker(CNetScanThread* worker) {
    return worker->run() ? TRUE : FALSE;
}

BOOL RunNetworkDiscovery(CServer& server) {
    CRemoteAgent& remote = server.GetRemote();
    CDeviceEngineTable& props = server.GetUserData().GetProps();
    // Without an SNMP object the own address is 0, and 0 is what parseScanAddresses converts and
    // excludes.
    const uint32_t ownAddress = server.GetSnmp() != nullptr ? server.GetSnmp()->GetIp() : 0;
    // The inner scope destroys the scanner and its workers before the scan mark is cleared. The
    // remote threads are resumed and rebalanced only after that.
    remote.SuspendAllThreads();
    BOOL result;
    {
        CNetScan scan;
        result = scan.discoverRemoteDevices(props.GetCommStr(), props.GetNetwork(), ownAddress, &remote);
    }
    remote.SetRemoteScan(0);
    remote.ResumeAllThreads();
    remote.ManageThreads();
    return result;
}
