// What the remote-engine workers, the trap queue and the trap listener need
// of the remote-engine model: one unit of polling work, the processing of a
// received trap, and the hand-over of a received trap to the trap queue.
// The model implements it; tests use small doubles.
//
// Thread safety: OnAgentThread is called by every worker at once,
// ProcessTrap only by the trap queue's thread, AddTrap by the listener's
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
    // Queues a received trap. TRUE: the model (its queue) owns the event
    // from then on; FALSE: the caller keeps it and frees it.
    virtual BOOL AddTrap(ListenerTrapEvent* event) = 0;
};
