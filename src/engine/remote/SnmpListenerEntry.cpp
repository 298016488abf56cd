/*
 * Listens for traps and informs on one UDP port, on a thread of its own. Initialize opens the
 * port, adds a Net-SNMP session whose callback receives this entry, enlarges the socket's receive
 * buffer and starts the thread. main then runs rounds under the entry's lock. Each round waits in
 * short slices with select outside the Net-SNMP lock, reads ready datagrams under that lock, and
 * publishes the records the callback held once the lock is released. Destroy stops the thread
 * before it closes the session and frees any records still held.
 */
#include "engine/remote/SnmpListenerEntry.h"

#include <linux/sock_diag.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "engine/server/NetSnmpLock.h"
#include "engine/remote/SnmpListener.h"
#include "engine/remote/SnmpListenerCallback.h"
#include "foundation/AppLog.h"

namespace {

// The pause before the next round after a round whose wait failed.
const unsigned int FAILED_ROUND_WAIT_MS = 50;
// Otherwise the next round starts at once (a wait of 0 lasts 1 ms).
const unsigned int ROUND_WAIT_MS = 0;
const unsigned int ROUND_LOCK_MS = 1000;
const long SLICE_MS = 100;

}  // namespace

CSnmpListenerEntry::CSnmpListenerEntry(CSnmpListener* parent, const char* engineAddress, unsigned int port,
                                       const char* threadName)
    : GridwardenThread(threadName, 16384), m_pParent(parent), m_pSnmp(nullptr), m_nTrapPort(port), m_nCount(0),
      m_szEngineAddr(engineAddress != nullptr ? engineAddress : ""), m_roundFailed(false) {}

CSnmpListenerEntry::~CSnmpListenerEntry() {
    // The thread is stopped before the session it reads is closed.
    terminate();
    closeSession();
}

BOOL CSnmpListenerEntry::Initialize() {
    AppLog* log = AppLog::instance();
    std::string failure;
    int status = 0;
    bool registered = false;
    {
        NetSnmpLocked library;
        const std::string where =
            "udp:" + (m_szEngineAddr.empty() ? std::string() : m_szEngineAddr + ":") + std::to_string(m_nTrapPort);
        // Cleared so that a failure which does not set errno is reported by the address instead of
        // by a stale error.
        errno = 0;
        netsnmp_transport* transport = netsnmp_transport_open_server("snmptrap", where.c_str());
        if (transport == nullptr) {
            status = errno;
            failure = status != 0 ? strerror(status) : "cannot open " + where;
        } else {
            // Marks that the transport opened, which tells the two failures apart in the logs
            // below.
            registered = true;
            netsnmp_session settings;
            snmp_sess_init(&settings);
            settings.callback = SnmpListenerCallback;
            settings.callback_magic = this;
            settings.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
            // On failure the library closes and frees the transport.
            m_pSnmp = snmp_sess_add(&settings, transport, nullptr, nullptr);
            if (m_pSnmp == nullptr) {
                failure = snmp_api_errstring(snmp_errno);
            }
        }
    }
    if (!registered) {
        log->logFormatted(APPLOG_ERROR, "[CSnmpListenerEntry::Initialize]: Register for notify (%d) on port %d: %s",
                          status, static_cast<int>(m_nTrapPort), failure.c_str());
        return FALSE;
    }
    if (m_pSnmp == nullptr) {
        log->logFormatted(APPLOG_ERROR, "[CSnmpListenerEntry::Initialize]: SNMP++ Session Create Fail, %s",
                          failure.c_str());
        return FALSE;
    }
    enlargeReceiveBuffer();
    if (!StartThread()) {
        // Closes the session opened above, so a failed start leaves nothing open.
        Destroy();
        return FALSE;
    }
    log->logFormatted(APPLOG_DEBUG, "[CSnmpListenerEntry::Initialize]: Waiting for traps/informs on port %d",
                      static_cast<int>(m_nTrapPort));
    return TRUE;
}

void CSnmpListenerEntry::Destroy() {
    StopThread();
    closeSession();
}

void CSnmpListenerEntry::closeSession() {
    if (m_pSnmp != nullptr) {
        NetSnmpLocked library;
        snmp_sess_close(m_pSnmp);
        m_pSnmp = nullptr;
    }
    // Records of a round that was cut short.
    for (ListenerTrapEvent* event : m_received) {
        DeleteListenerTrapEvent(event);
    }
    m_received.clear();
}

void CSnmpListenerEntry::main() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CSnmpListenerEntry::main '%s'", getName());
    bodyLoop([this] { return m_roundFailed ? FAILED_ROUND_WAIT_MS : ROUND_WAIT_MS; },
             [this] {
                 // A round runs only with the entry's own lock held. When the lock is not got
                 // within ROUND_LOCK_MS, the round is skipped and the next pause follows.
                 if (tryLock(ROUND_LOCK_MS) != Mutex::MUTEX_LOCK_LOCKED) {
                     return;
                 }
                 OnTrapListenerThread();
                 unlock();
             });
}

void CSnmpListenerEntry::OnTrapListenerThread() {
    using Clock = std::chrono::steady_clock;
    m_roundFailed = false;
    // A round lasts ROUND_MS, in slices of at most SLICE_MS: 250 ms left gives waits of 100, 100
    // and 50 ms, with isRunning checked before each.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ROUND_MS);
    while (isRunning()) {
        const long remaining =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (remaining <= 0) {
            break;
        }
        const long slice = remaining < SLICE_MS ? remaining : SLICE_MS;
        int maxFd = 0;
        int block = 1;
        fd_set readers;
        FD_ZERO(&readers);
        timeval libraryTimeout{0, 0};
        {
            NetSnmpLocked library;
            if (m_pSnmp == nullptr) {
                return;
            }
            // Only the socket set and maxFd are used; the slice replaces the library's time-out.
            snmp_sess_select_info(m_pSnmp, &maxFd, &readers, &libraryTimeout, &block);
        }
        timeval timeout{0, slice * 1000};
        const int ready = select(maxFd, &readers, nullptr, nullptr, &timeout);
        if (ready > 0) {
            {
                NetSnmpLocked library;
                readReady(&readers);
            }
            // The callback ran inside readReady under the lock and only held its records; they are
            // published here, after the lock is released.
            publishReceived();
        } else if (ready < 0 && errno != EINTR) {
            m_roundFailed = true;
            break;
        }
    }
}

// Call with the Net-SNMP lock held; returns -1 when there is no session or transport.
int CSnmpListenerEntry::socketLocked() const {
    netsnmp_transport* transport = m_pSnmp != nullptr ? snmp_sess_transport(m_pSnmp) : nullptr;
    return transport != nullptr ? transport->sock : -1;
}

void CSnmpListenerEntry::readReady(void* readySet) {
    fd_set* readers = static_cast<fd_set*>(readySet);
    const int sock = socketLocked();
    if (sock < 0 || !FD_ISSET(sock, readers)) {
        return;
    }
    // Reads up to READ_BATCH datagrams per ready socket and stops early when none is waiting.
    for (unsigned int n = 0; n < READ_BATCH; ++n) {
        // The length of the waiting datagram, without taking it.
        char byte = 0;
        // MSG_TRUNC makes the peek return the datagram's full length, not the one byte copied.
        // MSG_DONTWAIT makes an empty queue fail instead of blocking.
        const ssize_t length = recv(sock, &byte, sizeof(byte), MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0) {
            return;  // nothing (more) there: a read would block
        }
        if (static_cast<size_t>(length) > MAX_PACKET_BYTES) {
            // A UDP receive takes a whole datagram, so this one-byte read discards it without the
            // library parsing it.
            recv(sock, &byte, sizeof(byte), MSG_DONTWAIT);  // drops the whole datagram
            continue;
        }
        // Set again before every read, so each pass reads the socket whatever the previous read
        // left in the set.
        FD_SET(sock, readers);
        snmp_sess_read(m_pSnmp, readers);
    }
}

void CSnmpListenerEntry::enlargeReceiveBuffer() {
    int bytes = RECEIVE_BUFFER_BYTES;
    NetSnmpLocked library;
    const int sock = socketLocked();
    if (sock < 0) {
        return;
    }
    // Beyond net.core.rmem_max only with CAP_NET_ADMIN; otherwise as far as
    // that limit allows.
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
}

int CSnmpListenerEntry::GetReceiveBufferBytes() {
    NetSnmpLocked library;
    const int sock = socketLocked();
    int bytes = 0;
    socklen_t size = sizeof(bytes);
    // Returns 0 when there is no socket or the size cannot be read. Linux reports double the size
    // that was set.
    if (sock < 0 || getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0) {
        return 0;
    }
    return bytes;
}

unsigned long CSnmpListenerEntry::GetKernelDrops() {
    NetSnmpLocked library;
    const int sock = socketLocked();
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof(memory);
    // Returns 0 when the kernel did not fill the array as far as the drops entry, so a failure
    // reads as no drops.
    if (sock < 0 || getsockopt(sock, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
        size < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1)) {
        return 0;
    }
    return memory[SK_MEMINFO_DROPS];
}

// Called by the callback inside snmp_sess_read, on this entry's thread, with the Net-SNMP lock
// held.
void CSnmpListenerEntry::HoldReceived(ListenerTrapEvent* event) { m_received.push_back(event); }

void CSnmpListenerEntry::publishReceived() {
    std::vector<ListenerTrapEvent*> events;
    // Taken out first, so the list is empty while the records are published; records that nobody
    // takes are freed.
    events.swap(m_received);
    for (ListenerTrapEvent* event : events) {
        if (!ProcessSnmpListenerTrap(event, this)) {
            DeleteListenerTrapEvent(event);
        }
    }
}

BOOL CSnmpListenerEntry::PublishTrap(ListenerTrapEvent* event) {
    RemoteAgentModel* model = m_pParent != nullptr ? m_pParent->GetRemoteAgent() : nullptr;
    if (model == nullptr || event == nullptr) {
        return FALSE;
    }
    return model->AddTrap(event);
}

unsigned int CSnmpListenerEntry::Subscribe() { return ++m_nCount; }

// Never goes below 0. The result is the count left, and 0 makes the listener destroy this entry.
unsigned int CSnmpListenerEntry::Unsubscribe() {
    if (m_nCount > 0) {
        --m_nCount;
    }
    return m_nCount;
}

bool CSnmpListenerEntry::StartThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CSnmpListenerEntry::StartThread '%s'", getName());
    return run();
}

void CSnmpListenerEntry::StopThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CSnmpListenerEntry::StopThread '%s'", getName());
    terminate();
}

void CSnmpListenerEntry::SignalThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "CSnmpListenerEntry::SignalThread '%s'", getName());
    signal();
}
