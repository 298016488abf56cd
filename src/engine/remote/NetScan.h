// Network discovery: scans a configured set of IPv4 addresses for other
// engines of this kind and reports each find to the consoles (through
// NetDiscoveryProgress); it adds nothing to the remote-engine model. Up to
// 32 CNetScanThread workers take addresses from a shared set and probe
// each with every community on every port (3664, then 161).
//
// Thread safety: the workers share only the address set (under
// "NetScanWorkMutex#") and the progress object; the community and port
// lists are filled before the workers start and only read afterwards.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/GridwardenThread.h"
#include "foundation/Mutex.h"
#include "foundation/Types.h"

class CNetScan;
class CRemoteAgent;
class CServer;

// What the system queue runs for a manager's discovery request: with the
// remote-engine workers suspended, scans when the request still stands
// (the model's scan mark), then clears the mark, resumes the workers and
// re-balances them. 0 when a list could not be used.
BOOL RunNetworkDiscovery(CServer& server);

class CNetScanThread : public GridwardenThread {
public:
    explicit CNetScanThread(CNetScan* scanner);
    ~CNetScanThread() override;

    void main() override;
    // Probes one engine: a find when it answers an engine type above 0, a
    // power scheme other than 3 and a software version at or above
    // 12.04.0040. Every find is counted and announced.
    BOOL scanForRemoteDevice(const char* address, unsigned int port, const char* community);
    BOOL isDone() const { return done; }
    // A worker that could not be started has nothing left to do.
    void markDone() { done = TRUE; }

private:
    CNetScan* scanner;
    volatile BOOL done;
};

class CNetScan {
public:
    static constexpr uint32_t MAX_WORKERS = 32;

    CNetScan();
    virtual ~CNetScan();
    CNetScan(const CNetScan&) = delete;
    CNetScan& operator=(const CNetScan&) = delete;

    // The whole scan: the lists from the engine's settings, then the
    // workers, with a progress notification every 500 ms until all are
    // done. With a model, nothing happens unless its scan mark is set; its
    // data file is saved while the scan runs as at any other time (the
    // scan adds nothing to it). 0 when a list cannot be used (the status
    // says which), or when no worker could be started (GENERICERROR); a
    // worker that does not start leaves its addresses to the others.
    BOOL discoverRemoteDevices(const std::string& communityList, const std::string& networkList,
                               uint32_t ownAddress, CRemoteAgent* remote = nullptr);

    // The comma-separated communities; 0 (status COMMUNITYERROR) when none.
    BOOL parseCommunityStrings(const std::string& list);
    // Ports 3664 and 161.
    BOOL parseGetPorts();
    // The comma-separated items: "a.b.c." (hosts 1-254), "a.b.c.x-y"
    // (1 <= x < y <= 254) or one address (host part neither 0 nor 255);
    // this engine's own address (first octet lowest) is left out. 0 (status
    // NETWORKERROR) when nothing is left to scan.
    BOOL parseScanAddresses(const std::string& list, uint32_t ownAddress);

    BOOL hasWork();
    // Takes the first address still to scan, in text order.
    BOOL getWork(std::string& address);
    // 1 while any worker is not done.
    BOOL stillScanning();

    const std::vector<std::string>& communities() const { return communityStrings; }
    const std::vector<uint32_t>& ports() const { return scanGetPorts; }
    std::set<std::string> addresses();
    uint32_t workers() const { return workerCount; }

protected:
    // Starts one worker; 0 when its thread could not be started.
    virtual BOOL startWorker(CNetScanThread* worker);

private:
    void deleteWorkers();

    Mutex workMutex;
    uint32_t workerCount;
    CNetScanThread** m_workers;
    std::vector<std::string> communityStrings;
    std::vector<uint32_t> scanGetPorts;
    std::set<std::string> scanAddresses;  // guarded by workMutex
};
