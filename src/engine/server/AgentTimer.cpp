/*
 * Keeps a singly linked list of one-shot timer entries, sorted by whole-second monotonic due time,
 * and fires them on the timer's own thread. SetTimer builds an entry, links it into the list and
 * signals the thread. main waits the milliseconds that GetNextCallbackTime computes, then runs
 * OnTimerThread, which fires the due entries one at a time without the list mutex held. The
 * m_bInCallback mark is set and cleared only under that mutex. It is the state that keeps
 * KillTimer, the kill-all operations and FreeAll from freeing a running entry; the timer thread
 * frees that entry itself after its callback returns.
 */
#include "engine/server/AgentTimer.h"

#include <new>

#include "foundation/AppLog.h"

namespace {

uint32_t loadDoNotRefire(const AgentTimerData& data) {
    // The acquire load pairs with the release store in KillMatchingLocked, so a callback sees a
    // mark written by a kill on another thread.
    return __atomic_load_n(&data.dwDoNotRefire, __ATOMIC_ACQUIRE);
}

// Field by field; the flag may be set by a kill on another thread while the
// source is the data of a running callback.
void copyData(AgentTimerData& target, const AgentTimerData& source) {
    target.dwTimerId = source.dwTimerId;
    target.dwDeviceKey = source.dwDeviceKey;
    target.dwItemKey = source.dwItemKey;
    target.dwItemState = source.dwItemState;
    target.dwParam = source.dwParam;
    target.dwIntervalDelay = source.dwIntervalDelay;
    target.dwDoNotRefire = loadDoNotRefire(source);
    target.pFunc = source.pFunc;
}

int64_t monotonicNowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds of the monotonic clock: 5 s and 250,000,000 ns give 5250.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Wall-clock seconds of a monotonic due time: now plus what remains.
time_t wallTimeOf(time_t due, const AgentTimerClock& clock) {
    // Example: at monotonic 100,500 ms nowSeconds is 100, so a due time of 103 with wall clock
    // 1,000 gives 1,003. A due time already past gives a wall time in the past.
    const time_t nowSeconds = static_cast<time_t>(clock.monotonicMs() / 1000);
    return static_cast<time_t>(clock.wallSeconds()) + (due - nowSeconds);
}

}  // namespace

bool AgentTimerDataEqual(const AgentTimerData& a, const AgentTimerData& b) {
    return a.dwTimerId == b.dwTimerId && a.dwDeviceKey == b.dwDeviceKey && a.dwItemKey == b.dwItemKey &&
           a.dwItemState == b.dwItemState && a.dwParam == b.dwParam && a.dwIntervalDelay == b.dwIntervalDelay &&
           loadDoNotRefire(a) == loadDoNotRefire(b) && a.pFunc == b.pFunc;
}

AgentTimerClock AgentTimerClock::System() {
    AgentTimerClock clock;
    clock.monotonicMs = &monotonicNowMs;
    clock.wallSeconds = [] { return static_cast<int64_t>(time(nullptr)); };
    clock.pauseMs = [](unsigned int ms) { GridwardenThread::sleep(ms); };
    return clock;
}

// ---------------------------------------------------------------------------

CAgentTimerEntry::CAgentTimerEntry() : m_pNext(nullptr), m_data(), m_tAbsoluteTime(0), m_bInCallback(FALSE) {}

BOOL CAgentTimerEntry::Initialize(unsigned int milliseconds, const AgentTimerData* data,
                                  const AgentTimerClock& clock) {
    AppLog* log = AppLog::instance();
    log->logFormatted(APPLOG_DEBUG, "CAgentTimerEntry::Initialize( %u milliseconds ) invoked", milliseconds);
    if (data == nullptr) {
        log->log(APPLOG_ERROR, "Cannot initialize agent timer entry with null data pointer");
        return FALSE;
    }
    copyData(m_data, *data);
    const unsigned int seconds = milliseconds / 1000;
    // Truncated to whole seconds and never below one: 2,500 ms gives 2 s, while 999 ms and 0 give
    // 1 s. Because now is truncated too, the real delay may be shorter than the seconds added,
    // e.g. set at 100.9 s and due at 101.
    m_tAbsoluteTime = static_cast<time_t>(clock.monotonicMs() / 1000) + (seconds == 0 ? 1 : seconds);
    log->logFormatted(APPLOG_DEBUG, "CAgentTimerEntry will kick off at %u",
                      static_cast<unsigned int>(wallTimeOf(m_tAbsoluteTime, clock)));
    return TRUE;
}

// ---------------------------------------------------------------------------

CAgentTimer::CAgentTimer(const char* name, AgentTimerClock clock)
    : GridwardenThread(name, 16384), m_clock(std::move(clock)), m_listMutex("AgentTimerListMutex#"),
      m_pList(nullptr) {}

CAgentTimer::~CAgentTimer() {
    // Stop the body before the list and the clock go away.
    terminate();
    FreeAll();
}

time_t CAgentTimer::NowSeconds() const { return static_cast<time_t>(m_clock.monotonicMs() / 1000); }

int CAgentTimer::Initialize() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CAgentTimer::Initialize '%s'", getName());
    return StartThread() ? 1 : 0;
}

bool CAgentTimer::StartThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CAgentTimer::StartThread '%s'", getName());
    return run();
}

int CAgentTimer::Destroy() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CAgentTimer::Destroy '%s'", getName());
    // Kills come before the stop so no pending timer fires while the thread winds down; a running
    // callback's entry is only marked do-not-refire.
    KillAllTimers(0);
    StopThread();
    // A callback that ran while the thread stopped may have set new timers.
    FreeAll();
    return 1;
}

int CAgentTimer::SetTimer(unsigned int milliseconds, const AgentTimerData* data) {
    AppLog::instance()->logFormatted(APPLOG_TRACE, "CAgentTimer::SetTimer '%s'", getName());
    // nothrow lets an allocation failure return 0 instead of throwing.
    CAgentTimerEntry* entry = new (std::nothrow) CAgentTimerEntry();
    if (entry == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "CAgentTimer::SetTimer( ) out of memory");
        return 0;
    }
    if (!entry->Initialize(milliseconds, data, m_clock)) {
        delete entry;
        return 0;
    }
    {
        ScopedLock<Mutex> guard(m_listMutex);
        // Before the first entry due later: equal due times fire in the order
        // they were set.
        CAgentTimerEntry** link = &m_pList;
        // The walk stops at the first entry due strictly later: with due times 5, 7, 7, 8 a new
        // entry due 7 goes between the second 7 and the 8.
        while (*link != nullptr && !(*entry < **link)) {
            link = &(*link)->m_pNext;
        }
        entry->m_pNext = *link;
        *link = entry;
    }
    // Wakes the thread so it recomputes its wait, since the new entry may be due before the one it
    // was waiting for.
    SignalThread();
    return 1;
}

int CAgentTimer::KillTimer(const AgentTimerData* data) {
    AppLog::instance()->logFormatted(APPLOG_TRACE, "CAgentTimer::KillTimer '%s'", getName());
    if (data == nullptr) {
        return 0;
    }
    ScopedLock<Mutex> guard(m_listMutex);
    bool runningMatch = false;
    for (CAgentTimerEntry* entry = m_pList; entry != nullptr; entry = entry->m_pNext) {
        if (!AgentTimerDataEqual(entry->m_data, *data)) {
            continue;
        }
        if (entry->m_bInCallback) {
            // Freed by the timer thread when its callback returns. A pending
            // twin (set again by that callback) is what still has to go.
            runningMatch = true;
            continue;
        }
        UnlinkLocked(entry);
        delete entry;
        return 1;
    }
    // 1 also when only running entries matched, though nothing was freed; the timer thread frees
    // those after their callbacks.
    return runningMatch ? 1 : 0;
}

int CAgentTimer::KillAllTimersById(uintptr_t timerId) {
    AppLog::instance()->logFormatted(APPLOG_TRACE, "CAgentTimer::KillAllTimersById (%d)", static_cast<int>(timerId));
    ScopedLock<Mutex> guard(m_listMutex);
    KillMatchingLocked([timerId](const AgentTimerData& data) { return data.dwTimerId == timerId; });
    return 1;
}

int CAgentTimer::KillAllTimers(uint32_t deviceKey) {
    AppLog::instance()->logFormatted(APPLOG_TRACE, "CAgentTimer::KillAllTimers '%s'", getName());
    ScopedLock<Mutex> guard(m_listMutex);
    KillMatchingLocked(
        [deviceKey](const AgentTimerData& data) { return deviceKey == 0 || data.dwDeviceKey == deviceKey; });
    return 1;
}

void CAgentTimer::KillMatchingLocked(const std::function<bool(const AgentTimerData&)>& matches) {
    CAgentTimerEntry** link = &m_pList;
    while (*link != nullptr) {
        CAgentTimerEntry* entry = *link;
        if (!matches(entry->m_data)) {
            link = &entry->m_pNext;
        } else if (entry->m_bInCallback) {
            // The entry stays linked and is freed by the timer thread after the callback; the
            // release store makes the mark visible to the callback's IsDoNotRefire.
            __atomic_store_n(&entry->m_data.dwDoNotRefire, 1u, __ATOMIC_RELEASE);
            link = &entry->m_pNext;
        } else {
            *link = entry->m_pNext;
            delete entry;
        }
    }
}

void CAgentTimer::UnlinkLocked(CAgentTimerEntry* entry) {
    // Walking pointers to links removes the head and inner entries alike; an entry not in the list
    // leaves it unchanged.
    for (CAgentTimerEntry** link = &m_pList; *link != nullptr; link = &(*link)->m_pNext) {
        if (*link == entry) {
            *link = entry->m_pNext;
            entry->m_pNext = nullptr;
            return;
        }
    }
}

void CAgentTimer::FreeAll() {
    ScopedLock<Mutex> guard(m_listMutex);
    // An entry whose callback runs (Destroy called from a callback) is freed
    // by the timer thread when the callback returns.
    CAgentTimerEntry** link = &m_pList;
    while (*link != nullptr) {
        CAgentTimerEntry* entry = *link;
        if (entry->m_bInCallback) {
            link = &entry->m_pNext;
        } else {
            *link = entry->m_pNext;
            delete entry;
        }
    }
}

time_t CAgentTimer::GetEarliestTime(uintptr_t timerId) {
    ScopedLock<Mutex> guard(m_listMutex);
    for (const CAgentTimerEntry* entry = m_pList; entry != nullptr; entry = entry->m_pNext) {
        if (entry->m_data.dwTimerId == timerId) {
            // The list is sorted, so the first match is the earliest. An entry whose callback runs
            // counts too, with a due time already past.
            return wallTimeOf(entry->m_tAbsoluteTime, m_clock);
        }
    }
    return 0;
}

size_t CAgentTimer::GetCount() {
    ScopedLock<Mutex> guard(m_listMutex);
    size_t count = 0;
    for (const CAgentTimerEntry* entry = m_pList; entry != nullptr; entry = entry->m_pNext) {
        ++count;
    }
    return count;
}

BOOL CAgentTimer::IsDoNotRefire(const AgentTimerData* data) {
    // Null data gives FALSE.
    return data != nullptr && loadDoNotRefire(*data) != 0 ? TRUE : FALSE;
}

void CAgentTimer::SignalThread() {
    AppLog* log = AppLog::instance();
    // A failed signal is only logged: the timer stays set and fires at the thread's next wake.
    if (signal() == 0) {
        log->logFormatted(APPLOG_ERROR, "CAgentTimer::SignalThread '%s' FAILED!", getName());
        return;
    }
    log->logFormatted(APPLOG_DEBUG, "CAgentTimer::SignalThread '%s'", getName());
}

void CAgentTimer::StopThread() {
    terminate();
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CAgentTimer::StopThread '%s'", getName());
}

unsigned int CAgentTimer::GetNextCallbackTime() {
    AppLog* log = AppLog::instance();
    bool any = false;
    time_t due = 0;
    {
        ScopedLock<Mutex> guard(m_listMutex);
        for (const CAgentTimerEntry* entry = m_pList; entry != nullptr; entry = entry->m_pNext) {
            // The list is sorted, so the first entry not in its callback is the earliest pending
            // one; a running entry has already fired.
            if (!entry->m_bInCallback) {
                any = true;
                due = entry->m_tAbsoluteTime;
                break;
            }
        }
    }
    if (!any) {
        // With nothing pending the thread waits until signalled, which SetTimer does after linking
        // an entry.
        log->log(APPLOG_WARNING, "CAgentTimer returning with an INFINITE timeout!");
        return Condition::WAIT_FOREVER;
    }
    const time_t now = NowSeconds();
    unsigned int ms = 0;
    // A due time already reached leaves 0, so the thread runs at once. Example: due 105 and now
    // 102 give 3000 ms.
    if (due > now) {
        // At most 4294967 seconds ahead (SetTimer's range), so this fits
        // below WAIT_FOREVER; clamp anyway.
        const int64_t wait = static_cast<int64_t>(due - now) * 1000;
        ms = wait >= static_cast<int64_t>(Condition::WAIT_FOREVER) ? Condition::WAIT_FOREVER - 1
                                                                     : static_cast<unsigned int>(wait);
    }
    log->logFormatted(APPLOG_DEBUG, "CAgentTimer::GetNextCallbackTime returning %u milliseconds", ms);
    return ms;
}

void CAgentTimer::OnTimerThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CAgentTimer::OnTimerThread '%s'", getName());
    for (;;) {
        // On the timer thread a stop ends the pass before the next callback.
        processPendingCancel();
        // The stop check applies only when isSelf() holds, so a direct call from another thread is
        // not ended by it.
        if (isSelf() && !isRunning()) {
            return;
        }
        CAgentTimerEntry* entry = nullptr;
        {
            ScopedLock<Mutex> guard(m_listMutex);
            const time_t now = NowSeconds();
            for (CAgentTimerEntry* candidate = m_pList; candidate != nullptr; candidate = candidate->m_pNext) {
                if (!candidate->m_bInCallback) {
                    entry = candidate;
                    break;
                }
            }
            // The pass ends at the first pending entry that is not yet due; the entries after it
            // are due no sooner.
            if (entry == nullptr || entry->m_tAbsoluteTime > now) {
                return;
            }
            // Marked before the mutex is released, so a kill or FreeAll that runs during the
            // callback leaves this entry alone.
            entry->m_bInCallback = TRUE;
        }
        // Without the list lock: the callback may set and kill timers. The
        // in-callback mark keeps the entry (and the data it is handed) alive.
        if (entry->m_data.pFunc != nullptr) {
            entry->m_data.pFunc(&entry->m_data);
        }
        {
            ScopedLock<Mutex> guard(m_listMutex);
            entry->m_bInCallback = FALSE;
            // Still linked here, since every kill path skips running entries; once unlinked under
            // the mutex, no other thread can reach it, so it is deleted after the lock is
            // released.
            UnlinkLocked(entry);
        }
        delete entry;
        // 50 ms between callbacks, taken through the clock so tests can skip real sleeps.
        m_clock.pauseMs(50);
    }
}

void CAgentTimer::main() {
    AppLog* log = AppLog::instance();
    log->logFormatted(APPLOG_DEBUG, "Entering CAgentTimer::main( %s )", getName());
    // Only a wait error ends the loop; a timeout or a signal both lead to a pass.
    while (wait(GetNextCallbackTime()) != CONDITION_WAIT_ERROR) {
        processPendingCancel();
        if (!isRunning()) {
            log->logFormatted(APPLOG_DEBUG, "CAgentTimer::main( %s ) no longer running (before OnTimerThread)",
                              getName());
            break;
        }
        OnTimerThread();
        processPendingCancel();
        if (!isRunning()) {
            log->logFormatted(APPLOG_DEBUG, "CAgentTimer::main( %s ) no longer running (after OnTimerThread)",
                              getName());
            break;
        }
        reset();
    }
    log->logFormatted(APPLOG_DEBUG, "Exiting CAgentTimer::main( %s )", getName());
}
