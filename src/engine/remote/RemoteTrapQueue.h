// The queue of received traps: first in, first out, with one thread that
// hands them to the remote-engine model one at a time (ProcessTrap) and
// frees each afterwards. Filled by the trap listener's threads and by
// request threads (a manager's injected notification).
//
// While traps wait, the thread takes one every 30 ms; otherwise it sleeps
// until Add signals it.
//
// The queue is bounded, so that a trap it takes waits a few seconds at
// most (unless set aside for an engine in use, below) and a flood of traps
// cannot exhaust memory: at most MAX_QUEUED
// traps wait, of which at most MAX_QUEUED_FROM_STRANGERS come from senders
// that are no engine of the model. A trap beyond these bounds is dropped
// (the newest goes, so the waiting ones keep their arrival order), counted,
// and reported by the queue's thread in a WARNING at most once a minute. A
// flood from strangers therefore takes only a few places from the engines'
// traps. An engine's alarm whose trap was dropped (here, or by the kernel
// before the listener read it) is still seen by the engine's next poll,
// which reconciles its alarms with its alarm table.
//
// An alarm trap comes with a ticket of the engine's count of alarm traps
// (AlarmTrapTally): the queue keeps it with the trap and lets it go only
// once it is done with the trap (processed, dropped or freed), so that a
// reading of the engine's alarm table can tell whether a trap waits here.
//
// A trap whose engine is in use (a worker polls it, and may wait for a
// peer that does not answer) is set aside rather than waited for: the model
// says so (ProcessQueuedTrap). It waits with that engine's later traps
// behind it, in arrival order, keeping its ticket, while the other
// engines' traps go on; each round first tries the oldest set-aside trap of
// each engine again. Set-aside traps count toward MAX_QUEUED, so a trap
// dropped at the bound meanwhile is counted as lost.
//
// Ownership: a queued event belongs to the queue. Add hands it over only
// when it returns 1; on 0 (dropped, or the queue's lock could not be had
// within 2000 ms) the caller keeps the event and frees it. Destroy stops
// the thread and frees what is still queued, unprocessed.
//
// Thread safety: Add, GetCount and the lock helpers from any thread.
// "queueLock" guards only the list; ProcessTrap runs without it, so it may
// queue further traps.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "engine/remote/AlarmTrapTally.h"
#include "engine/remote/ListenerTrapEvent.h"
#include "engine/remote/RemoteAgentModel.h"
#include "foundation/DropCounter.h"
#include "foundation/GridwardenThread.h"

class CRemoteTrapQueue : public GridwardenThread {
public:
    static constexpr unsigned int QUEUED_WAIT_MS = 30;
    static constexpr unsigned int LOCK_WAIT_MS = 2000;
    // About 3 s of traps at one every 30 ms.
    static constexpr size_t MAX_QUEUED = 100;
    // A stranger's trap may cost a ping and an ARP look-up (up to a
    // second or so) before the model finds it is no engine's.
    static constexpr size_t MAX_QUEUED_FROM_STRANGERS = 4;

    // Who sent a trap, as the model tells at its arrival.
    enum class Sender { Engine, Stranger };

    CRemoteTrapQueue();
    ~CRemoteTrapQueue() override;

    void main() override;
    virtual void OnQueueThread();

    // Stores the model and starts the thread; 1, or 0 when the thread
    // could not be started (logged).
    int Initialize(RemoteAgentModel* remote);
    // Stops the thread, then frees every event still queued.
    void Destroy();
    // Appends the event and wakes the thread: 1, and the queue owns it. 0
    // when it is dropped (the bound of its sender's kind is reached), when
    // the lock could not be had, or for null; the caller keeps it. The
    // ticket goes with the trap: released after ProcessTrap, or at once
    // when the trap is dropped.
    BOOL Add(ListenerTrapEvent* event, Sender sender = Sender::Engine, AlarmTrapTicket ticket = AlarmTrapTicket());
    // Queued events, set-aside ones included; 1 when the lock could not be
    // had.
    size_t GetCount();
    // Traps set aside for the engine wait. From the queue's thread (the
    // model asks while it processes a trap), or any other.
    bool HasSetAside(const void* engine);
    // Traps dropped since the queue was made: at the bounds, or because
    // the lock could not be had.
    unsigned long GetDropCount() const { return m_drops.GetTotal(); }
    // Tries the queue's lock for 2000 ms.
    BOOL LockTrapQueue();
    void UnlockTrapQueue();

    bool StartThread();
    void StopThread();
    void SignalThread();

private:
    struct Queued {
        ListenerTrapEvent* event = nullptr;  // owned
        bool fromStranger = false;
        AlarmTrapTicket ticket;
    };

    // The traps set aside for one engine, oldest first.
    struct SetAside {
        const void* engine;
        std::deque<Queued> traps;
    };

    Mutex queueLock;
    std::deque<Queued> m_trapqueue;  // oldest first
    size_t m_nFromStrangers;         // of them, from strangers
    // Changed only by the queue's thread (and Destroy once it stopped);
    // guarded by queueLock for the other threads' counts.
    std::vector<SetAside> m_setAside;
    size_t m_nSetAside = 0;
    RemoteAgentModel* m_pRemoteAgent;
    DropCounter m_drops;

    // How long the thread waits before its next round.
    unsigned int nextWait();

    void freeQueued();
    // Tries the oldest set-aside trap of each engine again, until one is
    // done with or waits for another engine; true then.
    bool retrySetAside();
    // Hands a trap to the model (a retried one is counted in m_nSetAside): freed when done
    // with, else set aside for the engine it waits for (back at the front
    // of its traps when it was retried for that engine). False only when
    // it still waits for the engine `retrying`.
    bool process(Queued& queued, const void* retrying);
    unsigned int threadTag() const { return static_cast<unsigned int>(getThreadId()); }
};
