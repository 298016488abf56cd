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
    return StartThread() ? 1 : 0;
}

void CRemoteTrapQueue::Destroy() {
    StopThread();
    freeQueued();
}

void CRemoteTrapQueue::freeQueued() {
    // The thread has stopped: nobody else takes events out any more. The
    // lock still keeps out a late Add from another thread.
    std::deque<Queued> unprocessed;
    std::vector<SetAside> setAside;
    queueLock.lock();
    unprocessed.swap(m_trapqueue);
    setAside.swap(m_setAside);
    m_nFromStrangers = 0;
    m_nSetAside = 0;
    queueLock.unlock();
    for (SetAside& waiting : setAside) {
        for (const Queued& queued : waiting.traps) {
            DeleteListenerTrapEvent(queued.event);
        }
    }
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
    if (m_trapqueue.size() + m_nSetAside >= MAX_QUEUED || (fromStranger && m_nFromStrangers >= MAX_QUEUED_FROM_STRANGERS)) {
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
    const size_t count = m_trapqueue.size() + m_nSetAside;
    UnlockTrapQueue();
    return count;
}

bool CRemoteTrapQueue::HasSetAside(const void* engine) {
    ScopedLock<Mutex> guard(queueLock);
    for (const SetAside& waiting : m_setAside) {
        if (waiting.engine == engine) {
            return true;
        }
    }
    return false;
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
    if (retrySetAside()) {
        return;
    }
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
    process(taken, nullptr);
}

bool CRemoteTrapQueue::retrySetAside() {
    // Only this thread adds or removes groups: an index stays valid while
    // the lock is let go.
    for (size_t i = 0;; ++i) {
        Queued head;
        const void* engine = nullptr;
        {
            ScopedLock<Mutex> guard(queueLock);
            if (i >= m_setAside.size()) {
                return false;
            }
            engine = m_setAside[i].engine;
            head = std::move(m_setAside[i].traps.front());
            m_setAside[i].traps.pop_front();
        }
        if (process(head, engine)) {
            return true;
        }
    }
}

bool CRemoteTrapQueue::process(Queued& queued, const void* retrying) {
    const void* waitsFor =
        m_pRemoteAgent != nullptr ? m_pRemoteAgent->ProcessQueuedTrap(queued.event, retrying) : nullptr;
    if (waitsFor == nullptr) {
        DeleteListenerTrapEvent(queued.event);
        queued.event = nullptr;
        queued.ticket = AlarmTrapTicket();  // settled
    }
    ScopedLock<Mutex> guard(queueLock);
    // A retried trap is counted among the set-aside ones until it is done.
    const bool counted = retrying != nullptr;
    if (waitsFor == nullptr) {
        if (counted) {
            --m_nSetAside;
        }
    } else {
        if (!counted) {
            ++m_nSetAside;
        }
        size_t at = 0;
        while (at < m_setAside.size() && m_setAside[at].engine != waitsFor) {
            ++at;
        }
        if (at == m_setAside.size()) {
            m_setAside.push_back(SetAside{waitsFor, std::deque<Queued>()});
        }
        // Tried again, it stays the oldest of its engine's traps.
        if (waitsFor == retrying) {
            m_setAside[at].traps.push_front(std::move(queued));
        } else {
            m_setAside[at].traps.push_back(std::move(queued));
        }
    }
    for (size_t i = 0; i < m_setAside.size();) {
        if (m_setAside[i].traps.empty()) {
            m_setAside.erase(m_setAside.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return waitsFor == nullptr || waitsFor != retrying;
}

bool CRemoteTrapQueue::StartThread() {
    if (!run()) {
        return false;
    }
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Started remote agent trap queue", threadTag());
    return true;
}

void CRemoteTrapQueue::StopThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Stopped remote agent trap queue", threadTag());
    terminate();
}

void CRemoteTrapQueue::SignalThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Signalling remote agent trap queue", threadTag());
    signal();
}
