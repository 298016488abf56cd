// A polling worker of the remote-engine model. The model keeps a pool of
// them; each waits its delay, then runs one unit of the model's work
// (OnAgentThread), again and again until stopped.
//
// The delay starts at 250 ms and is set back to 250 ms before every unit;
// the model may change it during the unit (100 ms while work is pending,
// minutes after a full polling round, or the rest of that wait when a
// signal woke the worker before the next round is due). WAIT_FOREVER waits
// until signalled.
// A suspended worker does no work, even when signalled, until resumed.
//
// Thread safety: every operation may be called from any thread. The
// worker's own mutex (the one its Condition carries) is held around each
// unit of work, so a unit and a suspend or resume never overlap; the delay
// and the suspended flag are atomics. Stopping waits for the unit in
// progress to end (the thread is never torn down holding its mutex).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/remote/ExchangeEndSignal.h"
#include "engine/remote/RemoteAgentModel.h"
#include "foundation/GridwardenThread.h"

class CRemoteAgentThread : public GridwardenThread {
public:
    static constexpr unsigned int DEFAULT_DELAY_MS = 250;
    static constexpr unsigned int SIGNAL_DELAY_MS = 100;

    CRemoteAgentThread(RemoteAgentModel* remote, const char* name);
    ~CRemoteAgentThread() override;

    void main() override;
    virtual unsigned int GetThreadDelay();
    virtual void OnThreadProcess();

    // Starts the thread; returns 1.
    int StartThread();
    // Stops the thread and waits until its body has returned; an exchange
    // with a peer that the unit in progress waits for is ended first (see
    // ExchangeEndSignal), so the stop waits for no peer's time-out.
    void StopThread();
    // Asks the worker to stop once the unit in progress, if any, has run to
    // its end: the unit is not cut short (no exchange of it is ended), and
    // the worker begins no unit after this call returns. The body then
    // returns by itself; HasEnded tells when, after which StopThread and the
    // destructor wait for nothing.
    void Retire();
    bool HasEnded() const { return !isRunning(); }
    // The worker whose unit the calling thread runs; null on any other
    // thread.
    static CRemoteAgentThread* Current();
    // Sets the delay to 100 ms and wakes the worker.
    void SignalThread();
    // 1 when the worker was suspended: only while it runs and its mutex can
    // be had within 5000 ms (a unit in progress is waited for, its
    // exchange with a peer ended).
    BOOL SuspendThread();
    // Clears the suspension (same conditions); the delay stays as it is, so
    // the caller signals the worker afterwards.
    void ResumeThread();
    void SetThreadDelay(unsigned int ms);

private:
    std::atomic<uint32_t> m_lThreadDelay;
    RemoteAgentModel* m_pRemote;
    std::atomic<BOOL> threadSuspended;
    std::atomic<bool> m_retiring{false};
    // Watched by every request the worker's thread makes.
    ExchangeEndSignal m_exchangeEnd;

    unsigned int threadTag() const { return static_cast<unsigned int>(getThreadId()); }
};
