// The queue of received traps: first in, first out, with one thread that
// hands them to the remote-engine model one at a time (ProcessTrap) and
// frees each afterwards. Filled by the trap listener's threads and by
// request threads (a manager's injected notification).
//
// While traps wait, the thread takes one every 30 ms; otherwise it sleeps
// until Add signals it.
//
// Ownership: a queued event belongs to the queue. Add hands it over only
// when it returns 1; on 0 (the queue's lock could not be had within
// 2000 ms) the caller keeps the event and frees it. Destroy stops the
// thread and frees what is still queued, unprocessed.
//
// Thread safety: Add, GetCount and the lock helpers from any thread.
// "queueLock" guards only the list; ProcessTrap runs without it, so it may
// queue further traps.
#pragma once

#include <cstddef>
#include <deque>

#include "engine/ListenerTrapEvent.h"
#include "engine/RemoteAgentModel.h"
#include "foundation/GridwardenThread.h"

class CRemoteTrapQueue : public GridwardenThread {
public:
    static constexpr unsigned int QUEUED_WAIT_MS = 30;
    static constexpr unsigned int LOCK_WAIT_MS = 2000;

    CRemoteTrapQueue();
    ~CRemoteTrapQueue() override;

    void main() override;
    virtual void OnQueueThread();

    // Stores the model and starts the thread; returns 1.
    int Initialize(RemoteAgentModel* remote);
    // Stops the thread, then frees every event still queued.
    void Destroy();
    // Appends the event and wakes the thread: 1, and the queue owns it. 0
    // when the lock could not be had (or for null); the caller keeps it.
    BOOL Add(ListenerTrapEvent* event);
    // Queued events; 1 when the lock could not be had.
    size_t GetCount();
    // Tries the queue's lock for 2000 ms.
    BOOL LockTrapQueue();
    void UnlockTrapQueue();

    void StartThread();
    void StopThread();
    void SignalThread();

private:
    Mutex queueLock;
    std::deque<ListenerTrapEvent*> m_trapqueue;  // oldest first; owned
    RemoteAgentModel* m_pRemoteAgent;

    void freeQueued();
    unsigned int threadTag() const { return static_cast<unsigned int>(getThreadId()); }
};
