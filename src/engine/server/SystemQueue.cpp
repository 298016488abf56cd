/*
 * Queues engine activities so that one worker thread runs them in arrival order. AddActivity
 * allocates an entry and Add appends it under queueMutex, then signals the thread. In main, the
 * first lambda passed to bodyLoop asks for a 200 ms wait while entries remain and an unbounded
 * wait otherwise. On each pass OnQueueThread takes one entry, runs the handler registered for its
 * type and deletes it. Once Add returns 1, the queue owns the entry; Destroy or the destructor
 * frees any entries still waiting.
 */
#include "engine/server/SystemQueue.h"

#include <new>

#include "foundation/AppLog.h"

CSystemQueue::CSystemQueue() : GridwardenThread("SystemQueueThread#", 16384), queueMutex("SystemQueueMutex#") {}

CSystemQueue::~CSystemQueue() {
    // The thread is stopped before the remaining entries are freed.
    terminate();
    for (SystemQueueData* entry : m_queue) {
        delete entry;
    }
}

void CSystemQueue::SetHandler(uint32_t type, Handler handler) { handlers[type] = std::move(handler); }

int CSystemQueue::Initialize() {
    if (!run()) {
        return 0;
    }
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Started System Queue Thread",
                                     static_cast<unsigned int>(getThreadId()));
    return 1;
}

int CSystemQueue::Destroy() {
    // The list is cleared after its entries are freed, so the destructor's loop finds nothing left
    // to delete.
    StopThread();
    ScopedLock<Mutex> guard(queueMutex);
    for (SystemQueueData* entry : m_queue) {
        delete entry;
    }
    m_queue.clear();
    return 1;
}

int CSystemQueue::AddActivity(uint32_t type, uint32_t flags) {
    SystemQueueData* entry = new (std::nothrow) SystemQueueData();
    if (entry == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "CSystemQueue::AddActivity( ) out of memory");
        return 0;
    }
    entry->uType = type;
    entry->data.dwFlags = flags;
    const int added = Add(entry);
    if (added == 0) {
        // When Add fails, ownership stays here.
        delete entry;  // not queued: nobody else will free it
    }
    return added;
}

int CSystemQueue::Add(SystemQueueData* entry) {
    AppLog* log = AppLog::instance();
    if (entry == nullptr) {
        log->log(APPLOG_ERROR, "CSystemQueue::Add( ) passed null pointer");
        return 0;
    }
    if (log->isLoggingDebug()) {
        log->logFormatted(APPLOG_DEBUG, "CSystemQueue::Add( type = %u, flags = %08X", entry->uType,
                          entry->data.dwFlags);
    }
    // The lock is tried for at most 2000 ms; on timeout the entry is not queued and the caller
    // still owns it.
    if (queueMutex.tryLock(2000) != Mutex::MUTEX_LOCK_LOCKED) {
        log->log(APPLOG_ERROR, "CSystemQueue::Add( ) failed to lock the queue before adding");
        return 0;
    }
    m_queue.push_back(entry);
    queueMutex.unlock();
    // The worker is woken after the lock is released, so it can take the entry at once.
    signal();
    return 1;
}

size_t CSystemQueue::GetCount() {
    if (queueMutex.tryLock(2000) != Mutex::MUTEX_LOCK_LOCKED) {
        // On a lock timeout this reports 1, so main keeps polling every 200 ms instead of waiting
        // without end on a list that may hold entries.
        return 1;
    }
    const size_t count = m_queue.size();
    queueMutex.unlock();
    return count;
}

SystemQueueData* CSystemQueue::GetNextEntry() {
    if (queueMutex.tryLock(2000) != Mutex::MUTEX_LOCK_LOCKED) {
        AppLog::instance()->log(APPLOG_ERROR, "CSystemQueue::GetNextEntry( ) failed to lock queue");
        return nullptr;
    }
    SystemQueueData* entry = nullptr;
    if (!m_queue.empty()) {
        entry = m_queue.front();
        m_queue.pop_front();
    }
    queueMutex.unlock();
    return entry;
}

void CSystemQueue::SignalThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] System Queue Thread Signalled",
                                     static_cast<unsigned int>(getThreadId()));
    signal();
}

void CSystemQueue::StopThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Stopped System Queue Thread",
                                     static_cast<unsigned int>(getThreadId()));
    terminate();
}

void CSystemQueue::main() {
    AppLog* log = AppLog::instance();
    log->logFormatted(APPLOG_DEBUG, "Entering CSystemQueue::main( %s )", getName());
    // Each pass handles one entry; while more remain, the short wait brings the next pass soon.
    bodyLoop([this] { return GetCount() > 0 ? 200u : Condition::WAIT_FOREVER; }, [this] { OnQueueThread(); });
    log->logFormatted(APPLOG_DEBUG, "Exiting CSystemQueue::main( %s )", getName());
}

void CSystemQueue::OnQueueThread() {
    SystemQueueData* entry = GetNextEntry();
    if (entry == nullptr) {
        return;
    }
    AppLog* log = AppLog::instance();
    if (log->isLoggingDebug()) {
        log->logFormatted(APPLOG_DEBUG, "CSystemQueue::OnQueueThread( type = %u, flags = %08X", entry->uType,
                          entry->data.dwFlags);
    }
    const auto handler = handlers.find(entry->uType);
    // Types without a handler, or with an empty std::function, are skipped.
    if (handler != handlers.end() && handler->second) {
        handler->second(*entry);
    }
    // The entry is freed whether or not a handler ran.
    delete entry;
}
