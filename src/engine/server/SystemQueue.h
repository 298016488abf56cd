// The system queue: engine work that must not run on the thread that asks
// for it (the end of start-up, discovery, rebalancing of the remote-engine
// workers, the rewrite of the engine configuration file). Producers append
// an activity; one worker thread runs them one at a time in arrival order.
//
// Thread safety: AddActivity/Add/GetCount from any thread. "queueMutex"
// guards only the list and is tried for 2000 ms; handlers run without it,
// so a handler may queue further activities.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "foundation/GridwardenThread.h"

typedef struct _tag_SystemQueueData {
    uint32_t uType;
    union {
        uint32_t dwFlags;
        struct {
            uint32_t nIp;
            uint32_t nPort;
        } ipdata;
    } data;
} SystemQueueData;

enum SystemActivity : uint32_t {
    SYSTEM_ACTIVITY_INITIALIZED = 1,
    SYSTEM_ACTIVITY_AUTODISCOVERY = 2,
    SYSTEM_ACTIVITY_DISCOVERY = 3,
    SYSTEM_ACTIVITY_MANAGE_THREADS = 5,
    SYSTEM_ACTIVITY_WRITE_CONFIG = 10,
};

class CSystemQueue : public GridwardenThread {
public:
    typedef std::function<void(const SystemQueueData&)> Handler;

    CSystemQueue();
    ~CSystemQueue() override;

    // The handler of an activity type; types without one are freed unrun.
    void SetHandler(uint32_t type, Handler handler);

    // Starts the thread; 1, or 0 when it could not be started (logged).
    int Initialize();
    int Destroy();
    int AddActivity(uint32_t type, uint32_t flags);
    int Add(SystemQueueData* entry);
    size_t GetCount();
    SystemQueueData* GetNextEntry();
    void SignalThread();
    void StopThread();

    void main() override;

private:
    Mutex queueMutex;
    std::deque<SystemQueueData*> m_queue;
    std::map<uint32_t, Handler> handlers;  // set before Initialize

    void OnQueueThread();
};
