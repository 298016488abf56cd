#include "engine/remote/RemoteTrapQueue.h"

#include <algorithm>
#include <utility>

#include "foundation/AppLog.h"

CRemoteTrapQueue::CRemoteTrapQueue()
    : GridwardenThread("RemoteTrapQThread#", 16384), queueLock("RemoteTrapQLock#"), m_nFromStrangers(0),
      m_pRemoteAgent(nullptr), m_drops("The remote trap queue was full", "received traps"),
      m_setAsideDrops("Too many traps waited for a remote agent in use", "received traps"),
      m_goneDrops("A remote agent left while its traps waited", "received traps") {}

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

void CRemoteTrapQueue::settle(Queued& queued) {
    DeleteListenerTrapEvent(queued.event);
    queued.event = nullptr;
    queued.ticket = AlarmTrapTicket();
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
    // Set-aside traps have bounds of their own: they never take a fresh
    // trap's place.
    if (m_trapqueue.size() >= MAX_QUEUED || (fromStranger && m_nFromStrangers >= MAX_QUEUED_FROM_STRANGERS)) {
        UnlockTrapQueue();
        // Counted here, reported by the queue's thread, which is busy with
        // the traps that fill the queue.
        m_drops.Count();
        return FALSE;
    }
    m_trapqueue.push_back(Queued{event, fromStranger, std::move(ticket), RemoteAgentModel::TrapHold()});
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
    const size_t count = m_trapqueue.size() + m_nSetAside.load();
    UnlockTrapQueue();
    return count;
}

unsigned long CRemoteTrapQueue::GetDropCount() const {
    return m_drops.GetTotal() + m_setAsideDrops.GetTotal() + m_goneDrops.GetTotal();
}

std::vector<CRemoteTrapQueue::SetAside>::iterator CRemoteTrapQueue::groupOf(const void* engine) {
    return std::find_if(m_setAside.begin(), m_setAside.end(),
                        [engine](const SetAside& waiting) { return waiting.engine.get() == engine; });
}

bool CRemoteTrapQueue::HasSetAside(const void* engine) {
    ScopedLock<Mutex> guard(queueLock);
    return groupOf(engine) != m_setAside.end();
}

void CRemoteTrapQueue::UseReleased() {
    // Counted first, then the set-aside traps looked at: a trap set aside
    // meanwhile either finds the count changed (process) or is seen here.
    m_releases.fetch_add(1);
    if (m_nSetAside.load() > 0) {
        m_retryDue = true;
        signal();
    }
}

void CRemoteTrapQueue::DropSetAside(const void* engine) {
    std::deque<Queued> dropped;
    {
        ScopedLock<Mutex> guard(queueLock);
        const auto group = groupOf(engine);
        if (group == m_setAside.end()) {
            return;
        }
        dropped.swap(group->traps);
        m_setAside.erase(group);
        m_nSetAside -= dropped.size();
    }
    for (Queued& queued : dropped) {
        m_goneDrops.Count();
        settle(queued);
    }
}

BOOL CRemoteTrapQueue::LockTrapQueue() { return queueLock.tryLock(LOCK_WAIT_MS) == Mutex::MUTEX_LOCK_LOCKED; }

void CRemoteTrapQueue::UnlockTrapQueue() { queueLock.unlock(); }

void CRemoteTrapQueue::main() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Remote agent trap queue thread main", threadTag());
    bodyLoop([this] { return nextWait(); }, [this] { OnQueueThread(); });
}

unsigned int CRemoteTrapQueue::nextWait() {
    const DropCounter::Clock::time_point now = DropCounter::Clock::now();
    const unsigned int report =
        std::min({m_drops.Report(now), m_setAsideDrops.Report(now), m_goneDrops.Report(now)});
    // Set-aside traps alone wait for a release of a use lock, which
    // signals the thread.
    bool fresh = true;
    if (LockTrapQueue()) {
        fresh = !m_trapqueue.empty();
        UnlockTrapQueue();
    }
    if (fresh || (m_retryDue && m_nSetAside.load() > 0)) {
        return QUEUED_WAIT_MS;
    }
    return report;
}

void CRemoteTrapQueue::OnQueueThread() {
    bool fresh = false;
    if (LockTrapQueue()) {
        fresh = !m_trapqueue.empty();
        UnlockTrapQueue();
    }
    // A set-aside trap and a fresh one in turn, while both wait.
    if (m_retryDue && (!fresh || !m_retriedLast)) {
        m_retriedLast = true;
        if (retrySetAside()) {
            return;
        }
    }
    m_retriedLast = false;
    if (!fresh || !LockTrapQueue()) {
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
    process(taken);
}

bool CRemoteTrapQueue::retrySetAside() {
    // Cleared before the tries: a release during them calls for another.
    m_retryDue = false;
    std::vector<std::shared_ptr<const void>> engines;
    {
        ScopedLock<Mutex> guard(queueLock);
        for (const SetAside& waiting : m_setAside) {
            engines.push_back(waiting.engine);
        }
    }
    for (const std::shared_ptr<const void>& engine : engines) {
        Queued head;
        {
            ScopedLock<Mutex> guard(queueLock);
            const auto group = groupOf(engine.get());
            if (group == m_setAside.end()) {
                continue;  // dropped meanwhile: the engine left
            }
            head = std::move(group->traps.front());
            group->traps.pop_front();
        }
        // Still counted in m_nSetAside while it is tried.
        const RemoteAgentModel::Retried retried = m_pRemoteAgent != nullptr
                                                      ? m_pRemoteAgent->RetrySetAside(head.event, head.hold)
                                                      : RemoteAgentModel::Retried::Gone;
        ScopedLock<Mutex> guard(queueLock);
        const auto group = groupOf(engine.get());
        if (retried == RemoteAgentModel::Retried::Busy && group != m_setAside.end()) {
            // It stays the oldest of its engine's traps.
            group->traps.push_front(std::move(head));
            continue;
        }
        --m_nSetAside;
        if (retried == RemoteAgentModel::Retried::Applied) {
            settle(head);
            if (group != m_setAside.end()) {
                if (group->traps.empty()) {
                    m_setAside.erase(group);
                } else {
                    // The engine's next trap goes next.
                    m_retryDue = true;
                }
            }
            return true;
        }
        // The engine left the model (its group dropped already, or found
        // gone now): its traps go with it.
        m_goneDrops.Count();
        settle(head);
        if (group != m_setAside.end()) {
            for (Queued& queued : group->traps) {
                m_goneDrops.Count();
                settle(queued);
            }
            m_nSetAside -= group->traps.size();
            m_setAside.erase(group);
        }
        return true;
    }
    return false;
}

void CRemoteTrapQueue::process(Queued& queued) {
    const unsigned long releases = m_releases.load();
    RemoteAgentModel::TrapHold hold =
        m_pRemoteAgent != nullptr ? m_pRemoteAgent->ProcessQueuedTrap(queued.event) : RemoteAgentModel::TrapHold();
    if (hold.engine == nullptr) {
        settle(queued);
        return;
    }
    size_t waiting = 0;
    {
        ScopedLock<Mutex> guard(queueLock);
        auto group = groupOf(hold.engine.get());
        if (group == m_setAside.end()) {
            m_setAside.push_back(SetAside{hold.engine, std::deque<Queued>()});
            group = m_setAside.end() - 1;
        }
        if (group->traps.size() < MAX_SET_ASIDE) {
            queued.hold = std::move(hold);
            group->traps.push_back(std::move(queued));
            ++m_nSetAside;
            waiting = group->traps.size();
        }
    }
    if (waiting == 0) {
        // At the engine's bound: dropped, and its next poll makes good what
        // it carried.
        m_setAsideDrops.Count();
        settle(queued);
        return;
    }
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] A trap waits for a remote agent in use (%u waiting)",
                                     threadTag(), static_cast<unsigned int>(waiting));
    // A release since the trap was taken may have come before the trap was
    // counted above, unseen by UseReleased.
    if (m_releases.load() != releases) {
        m_retryDue = true;
    }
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
