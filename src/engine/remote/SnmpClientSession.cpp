/*
 * Runs one SNMPv2c request at a time to one peer and waits for the answer on the calling thread.
 * get, getNext and the set methods build a one-varbind PDU under the Net-SNMP lock and pass it to
 * request. request sends it, then loops: under the lock it checks the end signals and asks which
 * socket to wait on, it waits outside the lock with select, and it reads or handles time-outs
 * under the lock again. The callback onAnswer fills an Exchange on request's stack. An ended
 * request closes its session but keeps the settings, so the next request reopens it.
 */
#include "engine/remote/SnmpClientSession.h"

#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "engine/server/NetSnmpLock.h"

namespace {

std::atomic<bool> requestsAborted{false};
// The end signal that the calling thread's requests watch besides their
// session's (a polling worker's own).
thread_local const SnmpClientSession::EndSignal* threadEndSignal = nullptr;

// The longest wait between two looks at the abort flag.
const long ABORT_POLL_US = 250000;

// Filled by the session's callback when the answer (or a time-out) arrives.
struct Exchange {
    SnmpClientSession::Trace* trace = nullptr;
    // done ends request's wait loop. answered is set only when a message came back, so done
    // without answered means a time-out or another failure.
    bool done = false;
    bool answered = false;
    int status = -1;
    SnmpClientSession::Value value;
};

// Always returns 1. Resend, connect and disconnect leave done false. Any other operation sets
// done, and only a received PDU fills the answer from its first varbind.
int onAnswer(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
    if (operation == NETSNMP_CALLBACK_OP_RESEND || operation == NETSNMP_CALLBACK_OP_CONNECT ||
        operation == NETSNMP_CALLBACK_OP_DISCONNECT) {
        // The request is still outstanding (a retry left): the exchange
        // goes on, and its callback will be called again.
        return 1;
    }
    Exchange* exchange = static_cast<Exchange*>(magic);
    exchange->done = true;
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr) {
        return 1;
    }
    exchange->answered = true;
    if (exchange->trace != nullptr) {
        exchange->trace->received(*pdu);
    }
    exchange->status = static_cast<int>(pdu->errstat);
    const netsnmp_variable_list* vb = pdu->variables;
    if (vb != nullptr) {
        exchange->value.name.assign(vb->name, vb->name + vb->name_length);
        exchange->value.type = vb->type;
        // Other types fill integer only when the value holds at least a long; otherwise integer
        // stays 0.
        if (vb->type == ASN_OCTET_STR || vb->type == ASN_IPADDRESS || vb->type == ASN_OPAQUE) {
            exchange->value.octets.assign(reinterpret_cast<const char*>(vb->val.string), vb->val_len);
        } else if (vb->val.integer != nullptr && vb->val_len >= sizeof(long)) {
            exchange->value.integer = *vb->val.integer;
        }
    }
    return 1;
}

}  // namespace

SnmpClientSession::~SnmpClientSession() { close(); }

void SnmpClientSession::AbortAllRequests(bool abort) { requestsAborted = abort; }

// Stores the settings so that a session dropped by an ended request can be reopened with them.
bool SnmpClientSession::open(const std::string& peer, unsigned short port, const std::string& community,
                             unsigned int timeoutMs, int retries, const std::string& localAddress) {
    close();
    settings.peer = peer;
    settings.port = port;
    settings.community = community;
    settings.timeoutMs = timeoutMs;
    settings.retries = retries;
    settings.localAddress = localAddress;
    return openSession();
}

bool SnmpClientSession::openSession() {
    NetSnmpLocked library;
    netsnmp_session options;
    snmp_sess_init(&options);
    std::string peerName = "udp:" + settings.peer + ":" + std::to_string(settings.port);
    options.peername = &peerName[0];
    options.version = SNMP_VERSION_2c;
    // options.community is non-const, so it points into a local copy. This copy, peerName and
    // localName live only for this call.
    std::string communityCopy = settings.community;
    options.community = reinterpret_cast<u_char*>(&communityCopy[0]);
    options.community_len = communityCopy.size();
    // Microseconds: 1500 ms becomes 1500000.
    options.timeout = static_cast<long>(settings.timeoutMs) * 1000L;
    options.retries = settings.retries;
    std::string localName = settings.localAddress;
    if (!localName.empty()) {
        options.localname = &localName[0];
    }
    session = snmp_sess_open(&options);
    // Cleared even when the open fails, so the next request does not retry a failed reopen.
    reopenable = false;
    return session != nullptr;
}

void SnmpClientSession::close() {
    reopenable = false;
    if (session != nullptr) {
        NetSnmpLocked library;
        snmp_sess_close(session);
        session = nullptr;
    }
}

void SnmpClientSession::dropSession() {
    // Closing drops the outstanding request while the caller's exchange
    // still lives; the next request opens the session again.
    snmp_sess_close(session);
    session = nullptr;
    reopenable = true;
}

void SnmpClientSession::SetThreadEndSignal(const EndSignal* signal) { threadEndSignal = signal; }

bool SnmpClientSession::ThreadEndRequested() { return threadEndSignal != nullptr && threadEndSignal->IsRaised(); }

bool SnmpClientSession::endRequested() const {
    return requestsAborted || (endSignal != nullptr && endSignal->IsRaised()) ||
           (threadEndSignal != nullptr && threadEndSignal->IsRaised());
}

// Owns pdu: it is freed here when it is not sent and handed to the library when it is sent.
bool SnmpClientSession::request(netsnmp_pdu* pdu, Value* out) {
    Exchange exchange;
    exchange.trace = trace;
    lastStatus = -1;
    lastEnded = false;
    // Reopens a session dropped by an earlier ended request, unless requests are to end anyway.
    if (session == nullptr && reopenable && !endRequested()) {
        openSession();
    }
    {
        NetSnmpLocked library;
        if (session == nullptr || endRequested()) {
            // Counted as ended only when an open or reopenable session met an end signal. A closed
            // session, or one whose reopen failed, fails without counting as ended.
            lastEnded = session != nullptr || reopenable;
            snmp_free_pdu(pdu);
            return false;
        }
        if (trace != nullptr) {
            trace->sending(*pdu);  // the request id is set when the PDU is made
        }
        // A return of 0 means the library did not take the PDU, so it is freed here and lastStatus
        // stays -1.
        if (snmp_sess_async_send(session, pdu, onAnswer, &exchange) == 0) {
            snmp_free_pdu(pdu);
            return false;
        }
    }
    if (trace != nullptr) {
        trace->flush();
    }
    while (!exchange.done) {
        int maxFd = 0;
        int block = 1;
        fd_set readers;
        FD_ZERO(&readers);
        timeval timeout{1, 0};
        {
            NetSnmpLocked library;
            // Checked on every pass, so an end signal stops the wait within one poll step.
            if (endRequested()) {
                dropSession();
                lastEnded = true;
                break;
            }
            snmp_sess_select_info(session, &maxFd, &readers, &timeout, &block);
        }
        // A library time-out of 1 s becomes 0.25 s; one of 0.1 s is kept.
        if (timeout.tv_sec > 0 || timeout.tv_usec > ABORT_POLL_US) {
            timeout.tv_sec = 0;
            timeout.tv_usec = ABORT_POLL_US;
        }
        const int ready = select(maxFd, &readers, nullptr, nullptr, &timeout);
        // Held to the end of the pass, so onAnswer, called from the read or the time-out handling,
        // runs under it.
        NetSnmpLocked library;
        if (ready > 0) {
            snmp_sess_read(session, &readers);
        } else if (ready == 0) {
            // Resends, or reports the time-out through the callback.
            snmp_sess_timeout(session);
        } else if (errno != EINTR) {
            break;
        }
    }
    if (!exchange.done && session != nullptr) {
        // The wait ended before the answer or the time-out: the request
        // must not outlive `exchange`, which its callback writes to.
        NetSnmpLocked library;
        dropSession();
    }
    if (trace != nullptr) {
        trace->flush();
    }
    lastStatus = exchange.status;
    if (out != nullptr) {
        *out = exchange.value;
    }
    // out still receives the answer's value when the status is non-zero.
    return exchange.answered && exchange.status == SNMP_ERR_NOERROR;
}

bool SnmpClientSession::get(const oid* name, size_t length, Value& out) {
    netsnmp_pdu* pdu;
    {
        NetSnmpLocked library;
        pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, name, length);
    }
    return request(pdu, &out);
}

bool SnmpClientSession::getNext(const oid* name, size_t length, Value& out) {
    netsnmp_pdu* pdu;
    {
        NetSnmpLocked library;
        pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
        snmp_add_null_var(pdu, name, length);
    }
    return request(pdu, &out);
}

bool SnmpClientSession::setInteger(const oid* name, size_t length, long value) {
    return set(name, length, ASN_INTEGER, &value, sizeof(value));
}

bool SnmpClientSession::setOctets(const oid* name, size_t length, const std::string& value) {
    return set(name, length, ASN_OCTET_STR, value.data(), value.size());
}

bool SnmpClientSession::set(const oid* name, size_t length, unsigned char type, const void* value,
                            size_t valueLength) {
    netsnmp_pdu* pdu;
    {
        NetSnmpLocked library;
        pdu = snmp_pdu_create(SNMP_MSG_SET);
        if (snmp_pdu_add_variable(pdu, name, length, type, value, valueLength) == nullptr) {
            snmp_free_pdu(pdu);
            return false;
        }
    }
    return request(pdu, nullptr);
}
