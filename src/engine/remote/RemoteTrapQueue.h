// The queue of received traps: first in, first out, with one thread that
// hands them to the remote-engine model one at a time (ProcessTrap) and
// frees each afterwards. Filled by the trap listener's threads and by
// request threads (a manager's injected notification).
//
// While fresh traps wait, or set-aside ones may go on, the thread handles
// one every 30 ms; otherwise it sleeps until Add or UseReleased signals it.
//
// The queue is bounded, so that a trap it takes waits a few seconds at
// most (unless set aside for an engine in use, below) and a flood of traps
// cannot exhaust memory: at most MAX_QUEUED traps wait, of which at most
// MAX_QUEUED_FROM_STRANGERS come from senders that are no engine of the
// model. A trap beyond these bounds is dropped (the newest goes, so the
// waiting ones keep their arrival order), counted, and reported by the
// queue's thread in a WARNING at most once a minute. A flood from strangers
// therefore takes only a few places from the engines' traps. An engine's
// alarm whose trap was dropped (here, or by the kernel before the listener
// read it) is still seen by the engine's next poll, which reconciles its
// alarms with its alarm table.
//
// An alarm trap comes with a ticket of the engine's count of alarm traps
// (AlarmTrapTally): the queue keeps it with the trap and lets it go only
// once it is done with the trap (processed, dropped or freed), so that a
// reading of the engine's alarm table can tell whether a trap waits here.
//
// A trap whose engine is in use (a worker polls it, and may wait for a
// peer that does not answer) is set aside rather than waited for: the model
// says so, and names the engine (ProcessQueuedTrap), worked out once, when
// the trap is first taken. From then on the trap is that engine's: it waits
// with the engine's later traps behind it, in arrival order, keeping its
// ticket, while the other engines' traps go on, and it is handed back to
// the model for that engine (RetrySetAside), wherever the engine has moved
// meanwhile, never worked out again from its sender. Set-aside traps have
// bounds of their own, apart from MAX_QUEUED: at most MAX_SET_ASIDE of each
// engine, so one engine's waiting traps never take another engine's place;
// a trap beyond it is dropped and counted (the engine's next poll makes its
// alarms good). Otherwise they are dropped (and counted) only when their
// engine leaves the model (DropSetAside, or found gone when tried).
//
// No busy retry: the model tells the queue whenever an engine's use lock
// is released (UseReleased); only then does the thread try the set-aside
// traps again, the oldest of each engine first, and it then only asks
// whether the engine is free. A release between a trap's try and its
// setting aside is not lost: the thread compares a count of releases.
// One trap is handled per round, a set-aside one and a fresh one in turn
// while both wait.
//
// Ownership: a queued event belongs to the queue. Add hands it over only
// when it returns 1; on 0 (dropped, or the queue's lock could not be had
// within 2000 ms) the caller keeps the event and frees it. Destroy stops
// the thread and frees what is still queued, unprocessed.
//
// Thread safety: Add, GetCount, UseReleased, DropSetAside and the lock
// helpers from any thread. "queueLock" guards the fresh traps and the
// set-aside groups and is a leaf (no other lock is taken under it); the
// model is called without it, so it may queue further traps.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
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
    // Traps set aside for one engine: more than a peer sends in the 20 s
    // that a poll of its silent address may take, a few hundred kB at most.
    static constexpr size_t MAX_SET_ASIDE = 200;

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
    // Traps set aside, for every engine.
    size_t GetSetAsideCount() const { return m_nSetAside.load(); }
    // Traps set aside for the engine wait (its identity, as the model's
    // TrapHold names it). From any thread.
    bool HasSetAside(const void* engine);
    // Some engine's use lock was released: the set-aside traps are tried
    // again (at once when any wait). From any thread, under any lock.
    void UseReleased();
    // The engine left the model: its set-aside traps are dropped and
    // counted. From any thread.
    void DropSetAside(const void* engine);
    // Traps dropped since the queue was made: at the bounds, because the
    // lock could not be had, or set aside for an engine that left.
    unsigned long GetDropCount() const;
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
        // Set aside: the engine it waits for, as the model named it.
        RemoteAgentModel::TrapHold hold;
    };

    // The traps set aside for one engine, oldest first.
    struct SetAside {
        std::shared_ptr<const void> engine;
        std::deque<Queued> traps;
    };

    Mutex queueLock;
    std::deque<Queued> m_trapqueue;  // oldest first
    size_t m_nFromStrangers;         // of them, from strangers
    std::vector<SetAside> m_setAside;
    // Set-aside traps, a retried one included until it is done with:
    // changed under queueLock, read without it.
    std::atomic<size_t> m_nSetAside{0};
    // Releases of engines' use locks; and whether one came since the
    // set-aside traps were last tried.
    std::atomic<unsigned long> m_releases{0};
    std::atomic<bool> m_retryDue{false};
    // The queue's thread: whether its last round retried a set-aside trap.
    bool m_retriedLast = false;
    RemoteAgentModel* m_pRemoteAgent;
    DropCounter m_drops;
    DropCounter m_setAsideDrops;
    DropCounter m_goneDrops;

    // How long the thread waits before its next round.
    unsigned int nextWait();

    void freeQueued();
    // The group of the engine, or m_setAside.end(). REQUIRES queueLock.
    std::vector<SetAside>::iterator groupOf(const void* engine);
    // Tries the oldest set-aside trap of each engine again, until one is
    // done with; true then.
    bool retrySetAside();
    // Hands a fresh trap to the model: freed when done with, else set aside
    // for the engine it waits for (or dropped at that engine's bound).
    void process(Queued& queued);
    // Done with a trap: settled and freed.
    static void settle(Queued& queued);
    unsigned int threadTag() const { return static_cast<unsigned int>(getThreadId()); }
};
