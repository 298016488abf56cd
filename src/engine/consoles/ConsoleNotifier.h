// Sends the consoles' notifications on a thread of its own, so that the
// thread that raises one (often the agent's request loop, during a SET)
// never waits 50 ms per active console.
//
// A notification is copied whole when it is raised: its trap OID, code,
// varbinds (OIDs and value bytes), the engine's community, SNMP version and
// host name, the facade, and the receivers (the consoles active at that
// moment, in list order). The thread sends the notifications in the order
// they were raised, each to its receivers one after the other, and pauses
// after every send (SEND_PAUSE_MS unless the constructor is given another
// pause; tests send a backlog of thousands without it): successive traps,
// to the next console or with the next notification to the same one, leave
// at least that far apart, as when the caller sent them itself.
//
// The queue is bounded twice: in notifications (MAX_PENDING) and in the
// receivers they hold (MAX_PENDING_RECEIVERS), since each receiver list is
// a copy of the consoles active when the notification was raised and
// every console makes it longer. A notification beyond either bound is
// dropped, counted and reported in a WARNING at most once a minute (also
// while a backlog is being sent). The bound in notifications holds the
// largest burst the engine raises at once even when hundreds of consoles
// make every notification take seconds to send (see MAX_PENDING).
// Notifications queued one after the other with the same receiver list
// (raised for the same consoles) count its receivers once; notifications
// raised while consoles come and go each bring a list of their own, and
// the bound in receivers keeps all of them to some tens of megabytes
// however many consoles there are. A notification to more receivers than
// the bound is taken only into an empty queue.
// Stop takes nothing more and lets the thread send what is queued for at
// most STOP_DRAIN_MS (the notifications the engine raises while it stops
// still go out), then ends the thread after the send in progress (a pause
// is cut short); what is still queued then is dropped and its number
// logged, so a backlog never holds up the engine's stop for long.
//
// Thread safety: Enqueue, Start, Stop and the counts from any thread.
// "ConsoleNotifierStart" serialises starting and stopping with Enqueue (so
// nothing is queued or started after a Stop); "ConsoleNotifierQueue"
// guards only the queue and is the only lock the thread takes. Sends run
// without either, under the facade's own lock; no console or engine lock
// is held while sending. Order: start lock, then the thread's lifecycle or
// the queue lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/AgentFacade.h"
#include "engine/server/TrapData.h"
#include "foundation/DropCounter.h"
#include "foundation/GridwardenThread.h"
#include "foundation/Mutex.h"

class ConsoleNotifier : public GridwardenThread {
public:
    // The pause after every send.
    static constexpr unsigned int SEND_PAUSE_MS = 50;
    // Every notification waits here while the ones before it go out,
    // SEND_PAUSE_MS per console each: with 300 consoles one notification
    // takes 15 s, so everything raised within minutes is one burst that the
    // queue must hold whole. The most the engine raises by itself comes
    // with a network outage and its end: each of both remote engines goes
    // offline and back, up to 255 devices each with about eight
    // notifications per device and change (status, alarm status, the
    // "Offline" alarm and the events named like it, countdowns, late
    // events) and two per alarm (up to 255 read again): some 10,000 in
    // all. Beyond that (a manager's flood of SETs) the bound protects the
    // memory: with the receivers shared, a notification takes well under
    // 1 kB.
    static constexpr size_t MAX_PENDING = 16384;
    // Receivers (20 bytes each) held by the queued notifications, a list
    // shared by neighbours counted once: about 20 MB. At 300 active
    // consoles that is still some 3,500 notifications of lists of their
    // own (each takes 15 s to send); with tens of thousands of consoles,
    // a few dozen (each takes half an hour).
    static constexpr size_t MAX_PENDING_RECEIVERS = 1u << 20;
    static constexpr unsigned int STOP_DRAIN_MS = 2000;

    struct Receiver {
        char peer[16];  // dotted IPv4, terminated
        uint32_t port;
    };

    // The receivers of a notification, shared by notifications to the same
    // consoles.
    typedef std::shared_ptr<const std::vector<Receiver>> ReceiverList;

    // One notification, with copies of everything its traps carry.
    class Notification {
    public:
        // Copies the record's trap, its varbinds and its texts (peername and
        // remote_port are not used: the receivers say where it goes).
        Notification(AgentFacade* facade, const SnmpTrapData& trap, ReceiverList receivers);
        Notification(AgentFacade* facade, const SnmpTrapData& trap, std::vector<Receiver> receivers);
        // The trap for receiver i, pointing into this object.
        SnmpTrapData TrapFor(size_t i);
        AgentFacade* Facade() const { return m_facade; }
        const std::vector<Receiver>& Receivers() const { return *m_receivers; }

    private:
        struct Var {
            bool hasOid;
            std::vector<uint32_t> oid;
            uint32_t oidLength;
            uint32_t type;
            bool hasValue;
            std::vector<char> value;
            uint32_t valueLength;
        };
        AgentFacade* m_facade;
        std::string m_engine;
        int32_t m_version;
        std::string m_community;
        bool m_hasTrapOid;
        std::vector<uint32_t> m_trapOid;
        int m_trapOidLength;
        bool m_hasAgent;
        std::string m_agent;
        int m_type;
        int m_specific;
        bool m_hasVarData;
        int m_varCount;
        std::vector<Var> m_vars;
        std::vector<SnmpTrapVarData> m_records;  // rebuilt by TrapFor
        ReceiverList m_receivers;   // never null
    };

    explicit ConsoleNotifier(unsigned int sendPauseMs = SEND_PAUSE_MS);
    // Stop().
    ~ConsoleNotifier() override;

    // Starts the thread (again after a Stop) and takes notifications. False
    // when the thread could not be started (Enqueue tries again).
    bool Start();
    // Queues a notification and wakes the thread, starting it when it does
    // not run yet (unless stopped). False when dropped: the queue is full,
    // the notifier was stopped, or its thread could not be started.
    bool Enqueue(std::unique_ptr<Notification> notification);
    // Takes nothing more (until the next Start), waits at most drainMs
    // for the queue to be sent, then ends the thread after the send in
    // progress and joins it; drops and logs what is still queued.
    void Stop(unsigned int drainMs = STOP_DRAIN_MS);

    // Notifications waiting (the one being sent not counted).
    size_t GetPendingCount();
    // Receivers counted against MAX_PENDING_RECEIVERS by the waiting
    // notifications.
    size_t GetPendingReceiverCount();
    // Notifications dropped at the bound since the notifier was made.
    unsigned long GetDropCount() const { return m_drops.GetTotal(); }

    void main() override;

private:
    const unsigned int m_sendPauseMs;
    Mutex m_startLock;
    bool m_stopped;  // guarded by m_startLock
    Mutex m_queueLock;
    // A waiting notification and the receivers it counts (0 when it shares
    // the list of the one queued before it).
    struct Queued {
        std::unique_ptr<Notification> notification;
        size_t receivers;
    };
    std::deque<Queued> m_queue;
    size_t m_queuedReceivers;  // the sum of the waiting ones' receivers
    bool m_sending;  // a notification taken from the queue is being sent
    DropCounter m_drops;

    // Sends what is queued, oldest first, until the queue is empty or the
    // thread is told to stop.
    void sendQueued();
    void send(Notification& notification);
    // The pause after a send, ended early only by a stop (not by new work).
    void pause();
    bool stopping();
    // Nothing queued and nothing being sent.
    bool drained();
};
