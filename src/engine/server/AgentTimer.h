// The agent timer: one-shot callbacks at whole-second due times, run one
// after the other on the timer's own thread ("CServerTimers" in the server).
// The remote-event actions use it for the delayed host shutdown, the
// seconds-before-shutdown notifications and delayed scripts. A callback may
// set new timers (that is how interval timers repeat) and kill others.
//
// Due times are kept on the monotonic clock, so a step of the wall clock
// neither delays nor advances a pending timer; times answered to others
// (GetEarliestTime, the "kick off" log line) are wall-clock seconds computed
// as now plus the time remaining.
//
// Thread safety: SetTimer, the kill operations and GetEarliestTime may be
// called from any thread, including from inside a callback. The list has its
// own mutex; callbacks run without it held. An entry whose callback runs is
// never freed by a kill: KillAllTimersById and KillAllTimers mark it with
// dwDoNotRefire instead, which the callback reads with IsDoNotRefire().
#pragma once

#include <stdint.h>
#include <time.h>

#include <functional>

#include "foundation/GridwardenThread.h"

struct _tag_AgentTimerData;
typedef void (*AGENTTIMER_CALLBACK_PROC)(struct _tag_AgentTimerData* pData);

// Copied into the timer when it is set and handed back to the callback.
typedef struct _tag_AgentTimerData {
    uintptr_t dwTimerId;       // the timer's kind, chosen by the caller
    uint32_t dwDeviceKey;      // what the timer belongs to ...
    uint32_t dwItemKey;
    uintptr_t dwItemState;
    uintptr_t dwParam;         // ... (often a pointer of the caller's)
    uint32_t dwIntervalDelay;  // the caller's repeat interval
    // Set to 1 by KillAllTimersById/KillAllTimers when they meet the timer
    // while its callback runs; the callback then sets no follow-up timer.
    // Written from other threads: read it with CAgentTimer::IsDoNotRefire.
    uint32_t dwDoNotRefire;
    AGENTTIMER_CALLBACK_PROC pFunc;
} AgentTimerData;

// Field-by-field equality (the struct has padding on 64-bit platforms).
bool AgentTimerDataEqual(const AgentTimerData& a, const AgentTimerData& b);

// Where the timer takes its time from. Tests replace it to run without real
// sleeps; the default is the system's clocks and GridwardenThread::sleep.
struct AgentTimerClock {
    std::function<int64_t()> monotonicMs;        // steady milliseconds
    std::function<int64_t()> wallSeconds;        // seconds since the epoch
    std::function<void(unsigned int)> pauseMs;   // the pause between callbacks

    static AgentTimerClock System();
};

class CAgentTimerEntry {
public:
    CAgentTimerEntry();
    virtual ~CAgentTimerEntry() = default;

    // Copies the data and sets the due time: now + milliseconds / 1000 whole
    // seconds, at least one second. FALSE (and an ERROR line) for null data.
    BOOL Initialize(unsigned int milliseconds, const AgentTimerData* data, const AgentTimerClock& clock);

    bool operator<(const CAgentTimerEntry& other) const { return m_tAbsoluteTime < other.m_tAbsoluteTime; }
    bool operator>(const CAgentTimerEntry& other) const { return m_tAbsoluteTime > other.m_tAbsoluteTime; }
    bool operator==(const CAgentTimerEntry& other) const { return m_tAbsoluteTime == other.m_tAbsoluteTime; }

    CAgentTimerEntry* m_pNext;
    AgentTimerData m_data;
    time_t m_tAbsoluteTime;  // due time, whole seconds of the monotonic clock
    BOOL m_bInCallback;      // guarded by the timer's list mutex
};

class CAgentTimer : public GridwardenThread {
public:
    explicit CAgentTimer(const char* name = "CServerTimers", AgentTimerClock clock = AgentTimerClock::System());
    ~CAgentTimer() override;

    // Starts the thread; 1, or 0 when it could not be started (logged).
    int Initialize();
    // Kills every timer without firing it and stops the thread; returns 1.
    int Destroy();

    // Arms a one-shot timer with a copy of *data; 1 on success, 0 for null
    // data or when no entry can be allocated.
    int SetTimer(unsigned int milliseconds, const AgentTimerData* data);
    // Kills a timer whose data equals *data, preferring one that is still
    // pending over one whose callback runs (that one is left alone). 1 when
    // one matched, 0 when none did.
    int KillTimer(const AgentTimerData* data);
    // Kills every timer of that kind; returns 1.
    int KillAllTimersById(uintptr_t timerId);
    // Kills every timer of that device, or all timers for 0; returns 1.
    int KillAllTimers(uint32_t deviceKey);
    // The wall-clock due time of the earliest timer of that kind, 0 if none.
    time_t GetEarliestTime(uintptr_t timerId);
    // The number of timers set (those whose callback runs included).
    size_t GetCount();

    void SignalThread();
    void StopThread();

    // True once a kill met the timer while its callback ran.
    static BOOL IsDoNotRefire(const AgentTimerData* data);

    // The thread's wait before its next pass, in milliseconds.
    unsigned int GetNextCallbackTime();
    // One pass: fires the due timers in order, 50 ms apart. Run by the timer
    // thread; a timer whose thread is not started may be driven by calling
    // it directly.
    void OnTimerThread();

    void main() override;

private:
    AgentTimerClock m_clock;
    Mutex m_listMutex;
    CAgentTimerEntry* m_pList;  // sorted by due time, earliest first

    time_t NowSeconds() const;
    bool StartThread();
    // Removes and frees the entries that match, marking those in their
    // callback instead. Caller holds m_listMutex.
    void KillMatchingLocked(const std::function<bool(const AgentTimerData&)>& matches);
    void UnlinkLocked(CAgentTimerEntry* entry);
    void FreeAll();
};
