// What the remote-engine workers, the trap queue and the trap listener need
// of the remote-engine model: one unit of polling work, the processing of a
// received trap, and the hand-over of a received trap to the trap queue.
// The model implements it; tests use small doubles.
//
// Thread safety: OnAgentThread is called by every worker at once,
// ProcessTrap and ProcessQueuedTrap only by the trap queue's thread, AddTrap by the listener's
// threads and by request threads. The implementation orders its own work.
#pragma once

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
    // The same for the trap queue, which sets a trap aside while the engine
    // it concerns is in use: null when the queue is done with the trap
    // (and frees it); otherwise the engine the trap waits for, an identity
    // the queue only compares, and the trap is left as it was, to be
    // processed again. `retrying` is that engine when the queue tries its
    // oldest set-aside trap again, else null. A model that never waits for
    // an engine processes every trap at once.
    virtual const void* ProcessQueuedTrap(ListenerTrapEvent* event, const void* retrying) {
        (void)retrying;
        ProcessTrap(event);
        return nullptr;
    }
    // Queues a received trap. TRUE: the model (its queue) owns the event
    // from then on; FALSE: the caller keeps it and frees it.
    virtual BOOL AddTrap(ListenerTrapEvent* event) = 0;
};
