#include "engine/remote/RemoteTrapQueue.h"

#include <utility>

#include "foundation/AppLog.h"

CRemoteTrapQueue::CRemoteTrapQueue()
    : GridwardenThread("RemoteTrapQThread#", 16384), queueLock("RemoteTrapQLock#"), m_nFromStrangers(0),
      m_pRemoteAgent(nullptr), m_drops("The remote trap queue was full", "received traps") {}

CRemoteTrapQueue::~CRemoteTrapQueue() {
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
    std::deque<Queued> unprocessed;
    queueLock.lock();
    unprocessed.swap(m_trapqueue);
    m_nFromStrangers = 0;
    queueLock.unlock();
    for (const Queued& queued : unprocessed) {
        DeleteListenerTrapEvent(queued.event);
    }
    // The tickets go with the deque: those traps are settled.
}

BOOL CRemoteTrapQueue::Add(ListenerTrapEvent* event, Sender sender, AlarmTrapTicket ticket) {
    // Every return without the trap queued releases the ticket: a trap
    // dropped here settles at once.
    if (event == nullptr) {
        return FALSE;
    }
    if (!LockTrapQueue()) {
        m_drops.Count();
        return FALSE;
    }
    const bool fromStranger = sender == Sender::Stranger;
    if (m_trapqueue.size() >= MAX_QUEUED || (fromStranger && m_nFromStrangers >= MAX_QUEUED_FROM_STRANGERS)) {
        UnlockTrapQueue();
        // Counted here, reported by the queue's thread, which is busy with
        // the traps that fill the queue.
        m_drops.Count();
        return FALSE;
    }
    m_trapqueue.push_back(Queued{event, fromStranger, std::move(ticket)});
    if (fromStranger) {
        ++m_nFromStrangers;
    }
    UnlockTrapQueue();
    signal();
    return TRUE;
}

size_t CRemoteTrapQueue::GetCount() {
    if (!LockTrapQueue()) {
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
    bodyLoop([this] { return nextWait(); }, [this] { OnQueueThread(); });
}

unsigned int CRemoteTrapQueue::nextWait() {
    const unsigned int report = m_drops.Report(DropCounter::Clock::now());
    if (GetCount() > 0) {
        return QUEUED_WAIT_MS;
    }
    return report;
}

void CRemoteTrapQueue::OnQueueThread() {
    if (!LockTrapQueue()) {
        return;
    }
    if (m_trapqueue.empty()) {
        UnlockTrapQueue();
        return;
    }
    // Its ticket stays with the trap until it is processed.
    Queued taken = std::move(m_trapqueue.front());
    if (taken.fromStranger) {
        --m_nFromStrangers;
    }
    m_trapqueue.pop_front();
    UnlockTrapQueue();
    if (m_pRemoteAgent != nullptr) {
        m_pRemoteAgent->ProcessTrap(taken.event);
    }
    DeleteListenerTrapEvent(taken.event);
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
