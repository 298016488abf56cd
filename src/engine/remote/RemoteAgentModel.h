// What the remote-engine workers, the trap queue and the trap listener need
// of the remote-engine model: one unit of polling work, the processing of a
// received trap, and the hand-over of a received trap to the trap queue.
// The model implements it; tests use small doubles.
//
// Thread safety: OnAgentThread is called by every worker at once,
// ProcessTrap, ProcessQueuedTrap and RetrySetAside only by the trap queue's
// thread, AddTrap by the listener's threads and by request threads. The
// implementation orders its own work.
#pragma once

#include <memory>

#include "engine/remote/ListenerTrapEvent.h"
#include "foundation/Types.h"

class RemoteAgentModel {
public:
    virtual ~RemoteAgentModel() = default;
    // One unit of work of a polling worker.
    virtual void OnAgentThread() = 0;
    // A queued trap, on the trap queue's thread; the queue frees the event
    // afterwards.
    virtual void ProcessTrap(ListenerTrapEvent* event) = 0;
    // The engine a queued trap waits for, set aside while that engine is in
    // use: `engine` is the engine's identity, which the queue only compares
    // and holds (so that it never names another engine while the trap
    // waits), null when the trap is done with; `step` is the model's own
    // note of what the trap does to that engine once it is free.
    struct TrapHold {
        std::shared_ptr<const void> engine;
        int step = 0;
    };
    // The same for the trap queue, which sets a trap aside while the engine
    // it concerns is in use: a null engine when the queue is done with the
    // trap (and frees it); otherwise the trap is left as it was, and its
    // engine (worked out now, once) is returned for RetrySetAside. A model
    // that never waits for an engine processes every trap at once.
    virtual TrapHold ProcessQueuedTrap(ListenerTrapEvent* event) {
        ProcessTrap(event);
        return TrapHold();
    }
    // A set-aside trap tried again: applied to the engine of its hold,
    // wherever that engine is now, and never worked out again from its
    // sender. Busy: the engine is still in use (the trap stays aside);
    // Gone: the engine has left the model (the trap is dropped).
    enum class Retried { Applied, Busy, Gone };
    virtual Retried RetrySetAside(ListenerTrapEvent* event, const TrapHold& hold) {
        (void)hold;
        ProcessTrap(event);
        return Retried::Applied;
    }
    // Queues a received trap. TRUE: the model (its queue) owns the event
    // from then on; FALSE: the caller keeps it and frees it.
    virtual BOOL AddTrap(ListenerTrapEvent* event) = 0;
};
