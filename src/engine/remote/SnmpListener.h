// The trap listener: one CSnmpListenerEntry per subscribed UDP port, each
// receiving the traps and informs that remote engines send there and
// handing them to the remote-engine model.
//
// Subscriptions are counted per port: the first opens the port, the last
// unsubscribe closes it.
//
// Thread safety: none of its own. The model subscribes and unsubscribes
// only at its start and stop, from one thread; the entries' threads read
// only the model pointer. GetKernelDrops may be called from other threads
// while the subscriptions stay as they are (the model's workers, which run
// only between its start and stop).
#pragma once

#include <atomic>
#include <list>

#include "engine/remote/RemoteAgentModel.h"
#include "engine/remote/SnmpListenerEntry.h"

class CSnmpListener {
public:
    CSnmpListener();
    ~CSnmpListener();
    CSnmpListener(const CSnmpListener&) = delete;
    CSnmpListener& operator=(const CSnmpListener&) = delete;

    // Stores the model; returns 1.
    int Initialize(RemoteAgentModel* agent);
    // Listens on `port` at `engineAddress` (empty or null: every address),
    // or counts one more subscription when the port is already open.
    // FALSE when the port cannot be opened; no entry is left then.
    BOOL Subscribe(const char* engineAddress, unsigned int port);
    // Counts a subscription down; the last one closes the port.
    void Unsubscribe(unsigned int port);
    CSnmpListenerEntry* Find(unsigned int port);
    // Datagrams the kernel dropped at the open ports' sockets.
    unsigned long GetKernelDrops();
    // Closes every port.
    void Destroy();
    RemoteAgentModel* GetRemoteAgent() const { return m_pAgent.load(); }

private:
    std::atomic<RemoteAgentModel*> m_pAgent;
    std::list<CSnmpListenerEntry*> m_list;
};
