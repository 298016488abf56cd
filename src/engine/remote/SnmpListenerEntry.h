// One UDP port of the trap listener: a Net-SNMP server session on that port
// and a thread that reads it. Received traps and informs become
// ListenerTrapEvent records (SnmpListenerCallback), informs are answered,
// and the records go to the remote-engine model (PublishTrap, the model's
// AddTrap), which queues them; a record the model refuses is freed here.
//
// Each round the thread waits for datagrams for up to 1000 ms, in slices of
// at most 100 ms so that a stop is seen quickly. Datagrams longer than
// MAX_PACKET_BYTES are dropped unread.
//
// Thread safety: the session is used only under the Net-SNMP lock, and
// never while waiting: select() runs outside it. The thread holds the
// entry's own mutex around each round. Records are published after the
// Net-SNMP lock is released. Initialize, Destroy and the subscription count
// belong to the listener, which changes them only at the model's start and
// stop; Destroy stops the thread (waiting for its round to end) before it
// closes the session.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/remote/ListenerTrapEvent.h"
#include "foundation/GridwardenThread.h"

class CSnmpListener;

class CSnmpListenerEntry : public GridwardenThread {
public:
    static constexpr size_t MAX_PACKET_BYTES = 8192;
    static constexpr unsigned int ROUND_MS = 1000;

    // engineAddress: the address to bind (empty or null: every address).
    CSnmpListenerEntry(CSnmpListener* parent, const char* engineAddress, unsigned int port, const char* threadName);
    ~CSnmpListenerEntry() override;

    void main() override;
    // Opens the port and starts the thread; FALSE (nothing left open) when
    // the port cannot be opened or the thread cannot start.
    virtual BOOL Initialize();
    // Stops the thread and closes the session.
    virtual void Destroy();
    // One round: receive for up to ROUND_MS, then publish what came.
    virtual void OnTrapListenerThread();
    virtual void StartThread();
    virtual void StopThread();
    virtual void SignalThread();

    // Count subscriptions up and down; return the new count.
    unsigned int Subscribe();
    unsigned int Unsubscribe();
    BOOL IsTrapPort(unsigned int port) const { return port == m_nTrapPort; }
    // The model's AddTrap: TRUE when the model took the event.
    BOOL PublishTrap(ListenerTrapEvent* event);

    // For SnmpListenerCallback, on this entry's thread inside the library:
    // the session handle, and a record to publish after the read.
    void* GetSession() const { return m_pSnmp; }
    void HoldReceived(ListenerTrapEvent* event);

private:
    CSnmpListener* m_pParent;
    void* m_pSnmp;  // Net-SNMP single-session handle
    unsigned int m_nTrapPort;
    unsigned int m_nCount;
    std::string m_szEngineAddr;
    std::vector<ListenerTrapEvent*> m_received;  // built by the callback, not yet published

    // Under the Net-SNMP lock: reads one datagram when the session's socket
    // is ready in `readers`, or drops it when too long.
    void readReady(void* readers);
    void publishReceived();
    void closeSession();
};
