// One UDP port of the trap listener: a Net-SNMP server session on that port
// and a thread that reads it. Received traps and informs become
// ListenerTrapEvent records (SnmpListenerCallback), informs are answered,
// and the records go to the remote-engine model (PublishTrap, the model's
// AddTrap), which queues them; a record the model refuses is freed here.
//
// Each round the thread waits for datagrams for up to 1000 ms, in slices of
// at most 100 ms so that a stop is seen quickly, and starts the next round
// at once. When the socket is ready it reads up to READ_BATCH datagrams
// under one hold of the Net-SNMP lock, then publishes their records. Nothing
// in that loop waits for a lock of the engine: a flood is drained as fast as
// the records can be built. Datagrams longer than MAX_PACKET_BYTES are
// dropped unread.
//
// The socket's receive buffer is RECEIVE_BUFFER_BYTES (set with
// SO_RCVBUFFORCE, as the daemon runs as root; else as far as SO_RCVBUF is
// allowed), which the kernel doubles for its bookkeeping. A small trap
// costs the kernel about 830 bytes, so the buffer holds some 300,000: about
// two seconds of what the thread drains (some 150,000 a second measured),
// so that a peer's trap that arrives amid a flood waits in the buffer
// instead of being dropped by the kernel. The memory is taken only while
// datagrams wait. What the kernel drops all the same is counted
// (GetKernelDrops).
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
    static constexpr unsigned int READ_BATCH = 64;
    static constexpr int RECEIVE_BUFFER_BYTES = 128 * 1024 * 1024;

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
    virtual bool StartThread();
    virtual void StopThread();
    virtual void SignalThread();

    // Count subscriptions up and down; return the new count.
    unsigned int Subscribe();
    unsigned int Unsubscribe();
    BOOL IsTrapPort(unsigned int port) const { return port == m_nTrapPort; }
    // The model's AddTrap: TRUE when the model took the event.
    BOOL PublishTrap(ListenerTrapEvent* event);
    // Datagrams the kernel dropped at this port's socket since it was
    // opened (its buffer was full); 0 when closed or unknown. Any thread.
    unsigned long GetKernelDrops();
    // The socket's receive buffer as the kernel reports it (bytes); 0 when
    // closed. Any thread.
    int GetReceiveBufferBytes();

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
    bool m_roundFailed;  // the last round ended on a failed wait: pause before the next

    // Under the Net-SNMP lock: reads the datagrams waiting (at most
    // READ_BATCH) when the session's socket is ready in `readers`; drops
    // those too long.
    void readReady(void* readers);
    // Under the Net-SNMP lock: the session's socket, or -1.
    int socketLocked() const;
    void enlargeReceiveBuffer();
    void publishReceived();
    void closeSession();
};
