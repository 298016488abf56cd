/*
 * Implements the trap queue. Add appends under queueLock and signals the thread. main runs
 * bodyLoop, which waits 30 ms while traps remain and otherwise until signalled. Each pass,
 * OnQueueThread pops one event under the lock, hands it to the model without the lock, and frees
 * it. Destroy and the destructor stop the thread before freeing what is left.
 */
#include "engine/RemoteTrapQueue.h"

#include "foundation/AppLog.h"

CRemoteTrapQueue::CRemoteTrapQueue()
    : GridwardenThread("RemoteTrapQThread#", 16384), queueLock("RemoteTrapQLock#"), m_pRemoteAgent(nullptr) {}

CRemoteTrapQueue::~CRemoteTrapQueue() {
    // The thread is stopped first, so it cannot be processing an event that freeQueued is freeing.
    terminate();
    freeQueued();
}

int CRemoteTrapQueue::Initialize(RemoteAgentModel* remote) {
    m_pRemoteAgent = remote;
    StartThread();
    return 1;
}

void CRemoteTrapQueue::Destroy() {
    StopThread();
    freeQueued();
}

void CRemoteTrapQueue::freeQueued() {
    // The thread has stopped: nobody else takes events out any more. The
    // lock still keeps out a late Add from another thread.
    std::deque<ListenerTrapEvent*> unprocessed;
    queueLock.lock();
    unprocessed.swap(m_trapqueue);
    queueLock.unlock();
    for (ListenerTrapEvent* event : unprocessed) {
        DeleteListenerTrapEvent(event);
    }
}

BOOL CRemoteTrapQueue::Add(ListenerTrapEvent* event) {
    if (event == nullptr || !LockTrapQueue()) {
        return FALSE;
    }
    m_trapqueue.push_back(event);
    UnlockTrapQueue();
    signal();
    return TRUE;
}

size_t CRemoteTrapQueue::GetCount() {
    if (!LockTrapQueue()) {
        // Reporting 1 when the lock fails makes the thread retry after 30 ms instead of sleeping
        // forever with traps possibly waiting.
        return 1;
    }
    const size_t count = m_trapqueue.size();
    UnlockTrapQueue();
    return count;
}

BOOL CRemoteTrapQueue::LockTrapQueue() { return queueLock.tryLock(LOCK_WAIT_MS) == Mutex::MUTEX_LOCK_LOCKED; }

void CRemoteTrapQueue::UnlockTrapQueue() { queueLock.unlock(); }

void CRemoteTrapQueue::main() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Remote agent trap queue thread main", threadTag());
    // The first function picks how long to wait before each pass; the second is the pass.
    bodyLoop([this] { return GetCount() > 0 ? QUEUED_WAIT_MS : Condition::WAIT_FOREVER; },
             [this] { OnQueueThread(); });
}

void CRemoteTrapQueue::OnQueueThread() {
    if (!LockTrapQueue()) {
        return;
    }
    ListenerTrapEvent* event = nullptr;
    if (!m_trapqueue.empty()) {
        event = m_trapqueue.front();
        m_trapqueue.pop_front();
    }
    UnlockTrapQueue();
    if (event == nullptr) {
        return;
    }
    // Without a model the event is still taken off the queue and freed, so it is dropped.
    if (m_pRemoteAgent != nullptr) {
        m_pRemoteAgent->ProcessTrap(event);
    }
    // The event is freed right after ProcessTrap returns, so the model must not keep the pointer.
    DeleteListenerTrapEvent(event);
}

void CRemoteTrapQueue::StartThread() {
    run();
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Started remote agent trap queue", threadTag());
}

void CRemoteTrapQueue::StopThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Stopped remote agent trap queue", threadTag());
    terminate();
}

void CRemoteTrapQueue::SignalThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Signalling remote agent trap queue", threadTag());
    signal();
}
