// A synchronous SNMPv2c client session to one peer, for engine threads
// (polling remote engines, discovery probes).
//
// It keeps the Net-SNMP lock discipline: every library call is made under
// the process-wide Net-SNMP lock, and the wait for the answer happens
// outside it, so the agent's loop and other sessions go on meanwhile.
//
// Thread safety: one session is used by one thread at a time; different
// sessions may be used from different threads at once.
#pragma once

#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "engine/remote/ExchangeEndSignal.h"

class SnmpClientSession {
public:
    // One varbind of an answer, as Net-SNMP returned it.
    struct Value {
        std::vector<oid> name;
        unsigned char type = 0;
        long integer = 0;
        std::string octets;
    };

    // Sees each request just before it is sent and each answer as it
    // arrives. sending and received run with the Net-SNMP lock held: they
    // only read the PDU (e.g. format a log line) and call nothing else.
    // flush runs without that lock, after the request left and again after
    // the exchange ended: the place to write what was formatted.
    class Trace {
    public:
        virtual ~Trace() = default;
        virtual void sending(const netsnmp_pdu& request) = 0;
        virtual void received(const netsnmp_pdu& answer) = 0;
        virtual void flush() = 0;
    };

    // Ends this session's exchanges early from another thread.
    using EndSignal = ExchangeEndSignal;

    SnmpClientSession() = default;
    ~SnmpClientSession();
    SnmpClientSession(const SnmpClientSession&) = delete;
    SnmpClientSession& operator=(const SnmpClientSession&) = delete;

    // peer: an IPv4 address or host name; port: its SNMP port. The socket
    // binds to localAddress when it is not empty (any address otherwise),
    // on a port the system chooses.
    bool open(const std::string& peer, unsigned short port, const std::string& community, unsigned int timeoutMs,
              int retries, const std::string& localAddress = "");
    void close();
    // Open, or closed by a request that ended early: the next request opens
    // it again with the same settings.
    bool isOpen() const { return session != nullptr || reopenable; }

    // Single-varbind requests; true when the peer answered without error.
    bool get(const oid* name, size_t length, Value& out);
    bool getNext(const oid* name, size_t length, Value& out);
    bool setInteger(const oid* name, size_t length, long value);
    bool setOctets(const oid* name, size_t length, const std::string& value);
    // A SET of one value of any syntax, in Net-SNMP's value form.
    bool set(const oid* name, size_t length, unsigned char type, const void* value, size_t valueLength);

    // Requests made from now on are shown to `trace` (null: none).
    void setTrace(Trace* observer) { trace = observer; }

    // The SNMP error status of the last answer, or -1 when none came.
    int lastError() const { return lastStatus; }
    // The last request failed because it was ended early (an end signal,
    // or AbortAllRequests), not because the peer did not answer or refused.
    bool wasEnded() const { return lastEnded; }

    // Requests made from now on also watch `signal` (null: none). The
    // signal must outlive the session or be unset first.
    void setEndSignal(const EndSignal* signal) { endSignal = signal; }
    // Requests that the calling thread makes from now on, with any
    // session, watch `signal` (null: none).
    static void SetThreadEndSignal(const EndSignal* signal);
    // The calling thread's end signal is raised (the thread is stopping).
    static bool ThreadEndRequested();

    // While set, every session's requests fail at once, and a request
    // waiting for its answer gives up within a quarter of a second and
    // closes its session: the engine sets it when it stops, so no thread
    // it joins is held up by a peer that does not answer.
    static void AbortAllRequests(bool abort);

private:
    void* session = nullptr;  // Net-SNMP single-session handle
    int lastStatus = -1;
    bool lastEnded = false;
    Trace* trace = nullptr;
    const EndSignal* endSignal = nullptr;
    // The settings of the last open, for a session that a request closed
    // when it ended early.
    struct Settings {
        std::string peer;
        unsigned short port = 0;
        std::string community;
        unsigned int timeoutMs = 0;
        int retries = 0;
        std::string localAddress;
    } settings;
    bool reopenable = false;

    bool request(netsnmp_pdu* pdu, Value* out);
    bool openSession();
    // Whether requests are to end now. REQUIRES the Net-SNMP lock or none.
    bool endRequested() const;
    // Drops the session and any request outstanding on it, keeping the
    // settings. REQUIRES the Net-SNMP lock.
    void dropSession();
};
