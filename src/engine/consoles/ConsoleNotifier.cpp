/*
 * Implements the copy-then-send path: a Notification copies a raised trap record into strings and
 * vectors it owns, Enqueue appends it under both locks and signals the thread, and sendQueued
 * takes one at a time and hands the facade a rebuilt record per receiver. m_queuedReceivers and
 * m_sending are shared with the thread under m_queueLock, so drained() can tell Stop when nothing
 * waits or is in flight. Stop sets m_stopped first, so Enqueue refuses new work while the drain
 * runs.
 */
#include "engine/consoles/ConsoleNotifier.h"

#include <chrono>
#include <cstring>

#include "foundation/AppLog.h"

namespace {

// SMI types of the varbinds whose value bytes are not simply val_length
// octets.
const uint32_t VAR_INTEGER = 2;
const uint32_t VAR_OID = 6;
const uint32_t VAR_IPADDRESS = 64;

// The bytes a varbind's value occupies, as the trap sender reads them.
size_t valueBytes(const SnmpTrapVarData& var) {
    if (var.type == VAR_OID) {
        // An OID's val_length counts sub-identifiers, each held as a uint32_t: a val_length of 5
        // copies 20 bytes.
        return static_cast<size_t>(var.val_length) * sizeof(uint32_t);
    }
    if (var.type == VAR_INTEGER || var.type == VAR_IPADDRESS) {
        // Integers and IP addresses copy at most four bytes: a val_length of 8 copies 4, a
        // val_length of 2 copies 2.
        return var.val_length < sizeof(int32_t) ? var.val_length : sizeof(int32_t);
    }
    return var.val_length;
}

}  // namespace

// Wraps the vector in a list of its own, so notifications built this way never share a list and
// each counts all its receivers in Enqueue.
ConsoleNotifier::Notification::Notification(AgentFacade* facade, const SnmpTrapData& trap,
                                             std::vector<Receiver> receivers)
    : Notification(facade, trap, std::make_shared<const std::vector<Receiver>>(std::move(receivers))) {}

ConsoleNotifier::Notification::Notification(AgentFacade* facade, const SnmpTrapData& trap,
                                             ConsoleNotifier::ReceiverList receivers)
    : m_facade(facade), m_engine(trap.engine != nullptr ? trap.engine : ""), m_version(trap.version),
      m_community(trap.community != nullptr ? reinterpret_cast<const char*>(trap.community) : ""),
      m_hasTrapOid(trap.trapoid != nullptr), m_trapOidLength(trap.ntrapoid_len), m_hasAgent(trap.agent != nullptr),
      m_agent(trap.agent != nullptr ? trap.agent : ""), m_type(trap.type), m_specific(trap.specific),
      m_hasVarData(trap.pVarData != nullptr), m_varCount(trap.nVarCount),
      m_receivers(receivers != nullptr ? std::move(receivers) : std::make_shared<const std::vector<Receiver>>()) {
    if (trap.trapoid != nullptr && trap.ntrapoid_len > 0) {
        m_trapOid.assign(trap.trapoid, trap.trapoid + trap.ntrapoid_len);
    }
    // A null array or a count of zero or below copies no varbinds, while m_varCount still keeps
    // the raw count.
    const int count = trap.pVarData != nullptr && trap.nVarCount > 0 ? trap.nVarCount : 0;
    for (int i = 0; i < count; ++i) {
        const SnmpTrapVarData& from = trap.pVarData[i];
        Var var;
        var.hasOid = from.varoid != nullptr;
        if (from.varoid != nullptr) {
            var.oid.assign(from.varoid, from.varoid + from.nvaroid_length);
        }
        var.oidLength = from.nvaroid_length;
        var.type = from.type;
        var.hasValue = from.value != nullptr;
        if (from.value != nullptr) {
            // Sized by valueBytes so the copy holds exactly the bytes the sender will read.
            var.value.assign(from.value, from.value + valueBytes(from));
        }
        var.valueLength = from.val_length;
        m_vars.push_back(std::move(var));
    }
    // Sized once here: TrapFor overwrites entries in place, so the array never moves while a
    // returned trap points into it.
    m_records.resize(m_vars.size());
}

SnmpTrapData ConsoleNotifier::Notification::TrapFor(size_t i) {
    for (size_t v = 0; v < m_vars.size(); ++v) {
        const Var& var = m_vars[v];
        // The entries point into m_vars, so the Notification must outlive the returned trap. i
        // must be below Receivers().size(); the index is not checked.
        m_records[v] = SnmpTrapVarData{var.hasOid ? var.oid.data() : nullptr, var.oidLength, var.type,
                                       var.hasValue ? var.value.data() : nullptr, var.valueLength};
    }
    SnmpTrapData trap{};
    trap.engine = m_engine.c_str();
    trap.version = m_version;
    trap.peername = (*m_receivers)[i].peer;
    trap.remote_port = (*m_receivers)[i].port;
    trap.community = reinterpret_cast<const unsigned char*>(m_community.c_str());
    trap.trapoid = m_hasTrapOid ? m_trapOid.data() : nullptr;
    trap.ntrapoid_len = m_trapOidLength;
    trap.agent = m_hasAgent ? m_agent.c_str() : nullptr;
    trap.type = m_type;
    trap.specific = m_specific;
    // A record the sender would refuse (a count without varbinds, or a
    // count out of range) stays one.
    trap.pVarData = m_hasVarData ? m_records.data() : nullptr;
    trap.nVarCount = m_varCount;
    return trap;
}

ConsoleNotifier::ConsoleNotifier(unsigned int sendPauseMs)
    : GridwardenThread("ConsoleNotifierThread#", 16384), m_sendPauseMs(sendPauseMs),
      m_startLock("ConsoleNotifierStart"), m_stopped(false), m_queueLock("ConsoleNotifierQueue"),
      m_queuedReceivers(0), m_sending(false),
      m_drops("The console notification queue was full", "notifications") {}

ConsoleNotifier::~ConsoleNotifier() { Stop(); }

bool ConsoleNotifier::Start() {
    ScopedLock<Mutex> start(m_startLock);
    // Clearing the flag under the start lock lets a Stop followed by a Start reopen Enqueue.
    m_stopped = false;
    return run();
}

bool ConsoleNotifier::Enqueue(std::unique_ptr<Notification> notification) {
    if (!notification || notification->Receivers().empty()) {
        return false;
    }
    {
        ScopedLock<Mutex> start(m_startLock);
        if (m_stopped) {
            return false;
        }
        // The thread is started lazily here if Start failed or was never called.
        if (!isRunning() && !run()) {
            // No thread to send it: the notification is dropped, and
            // counted as one.
            m_drops.Count();
            return false;
        }
        ScopedLock<Mutex> queue(m_queueLock);
        // Sharing is detected by the list's address. Three notifications raised for the same 300
        // consoles count 300, then 0 and 0, for a total of 300.
        const bool shared =
            !m_queue.empty() && &m_queue.back().notification->Receivers() == &notification->Receivers();
        const size_t receivers = shared ? 0 : notification->Receivers().size();
        // The receiver bound applies only to a non-empty queue, so a list longer than 1,048,576
        // receivers is still taken when nothing waits.
        if (m_queue.size() >= MAX_PENDING ||
            (!m_queue.empty() && m_queuedReceivers + receivers > MAX_PENDING_RECEIVERS)) {
            m_drops.Count();
            return false;
        }
        m_queue.push_back(Queued{std::move(notification), receivers});
        m_queuedReceivers += receivers;
    }
    // Signalled after both locks are released, so the woken thread does not block at once on
    // m_queueLock.
    signal();
    return true;
}

void ConsoleNotifier::Stop(unsigned int drainMs) {
    {
        ScopedLock<Mutex> start(m_startLock);
        m_stopped = true;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(drainMs);
    // Polls every 5 ms; it ends early once the thread is gone or the queue is drained.
    while (isRunning() && !drained() && Clock::now() < until) {
        GridwardenThread::sleep(5);
    }
    terminate();
    std::deque<Queued> unsent;
    {
        ScopedLock<Mutex> queue(m_queueLock);
        // Swapped out under the lock, then logged outside it.
        unsent.swap(m_queue);
        m_queuedReceivers = 0;
    }
    if (!unsent.empty()) {
        AppLog::instance()->logFormatted(APPLOG_WARNING, "%lu console notifications were not sent: the engine stops",
                                         static_cast<unsigned long>(unsent.size()));
    }
}

bool ConsoleNotifier::drained() {
    ScopedLock<Mutex> queue(m_queueLock);
    // m_sending keeps Stop waiting while a notification that was taken off the queue is still
    // being sent.
    return m_queue.empty() && !m_sending;
}

size_t ConsoleNotifier::GetPendingCount() {
    ScopedLock<Mutex> queue(m_queueLock);
    return m_queue.size();
}

size_t ConsoleNotifier::GetPendingReceiverCount() {
    ScopedLock<Mutex> queue(m_queueLock);
    return m_queuedReceivers;
}

void ConsoleNotifier::main() {
    bodyLoop([this] { return m_drops.Report(DropCounter::Clock::now()); }, [this] { sendQueued(); });
}

bool ConsoleNotifier::stopping() { return !isRunning(); }

void ConsoleNotifier::sendQueued() {
    while (!stopping()) {
        std::unique_ptr<Notification> next;
        {
            ScopedLock<Mutex> queue(m_queueLock);
            // Cleared after the previous send and set again only when another notification is
            // taken, so drained() sees a gap only between sends.
            m_sending = false;
            if (m_queue.empty()) {
                return;
            }
            next = std::move(m_queue.front().notification);
            // Subtracts the count recorded at enqueue, so a shared list's 0 stays 0 and the sum
            // returns to 0 once the queue is empty.
            m_queuedReceivers -= m_queue.front().receivers;
            m_queue.pop_front();
            m_sending = true;
        }
        send(*next);
        // A backlog may take hours to send: drops are reported meanwhile.
        m_drops.Report(DropCounter::Clock::now());
    }
    // Reached only when the loop ends on a stop; the return inside the loop already cleared the
    // flag.
    ScopedLock<Mutex> queue(m_queueLock);
    m_sending = false;
}

void ConsoleNotifier::send(Notification& notification) {
    AgentFacade* facade = notification.Facade();
    // A null facade sends nothing. A stop ends the loop between receivers, leaving the rest of
    // this notification unsent.
    for (size_t i = 0; facade != nullptr && i < notification.Receivers().size() && !stopping(); ++i) {
        // The sender may point the record's receiver elsewhere: each send
        // starts from the record as raised.
        SnmpTrapData trap = notification.TrapFor(i);
        facade->SendTrap(&trap);
        // After every send, the last one's too: the next trap, to the next
        // console or to the same one with the next notification, leaves
        // the pause later at the earliest.
        pause();
    }
}

void ConsoleNotifier::pause() {
    using Clock = std::chrono::steady_clock;
    // With a pause of 0 the deadline is already reached, so the loop below never waits.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(m_sendPauseMs);
    // A signal for new work ends a wait early; the pause goes on until its
    // end or a stop.
    for (Clock::time_point now = Clock::now(); now < until && !stopping(); now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // A remainder under 1 ms is rounded up to 1, so wait is never given 0: 0.4 ms left waits 1
        // ms.
        wait(left < 1 ? 1u : static_cast<unsigned int>(left));
    }
}
