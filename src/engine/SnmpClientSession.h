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

class SnmpClientSession {
public:
    // One varbind of an answer, as Net-SNMP returned it.
    struct Value {
        std::vector<oid> name;
        unsigned char type = 0;
        long integer = 0;
        std::string octets;
    };

    SnmpClientSession() = default;
    ~SnmpClientSession();
    SnmpClientSession(const SnmpClientSession&) = delete;
    SnmpClientSession& operator=(const SnmpClientSession&) = delete;

    // peer: an IPv4 address or host name; port: its SNMP port.
    bool open(const std::string& peer, unsigned short port, const std::string& community, unsigned int timeoutMs,
              int retries);
    void close();
    bool isOpen() const { return session != nullptr; }

    // Single-varbind requests; true when the peer answered without error.
    bool get(const oid* name, size_t length, Value& out);
    bool getNext(const oid* name, size_t length, Value& out);
    bool setInteger(const oid* name, size_t length, long value);
    bool setOctets(const oid* name, size_t length, const std::string& value);

    // The SNMP error status of the last answer, or -1 when none came.
    int lastError() const { return lastStatus; }

private:
    void* session = nullptr;  // Net-SNMP single-session handle
    int lastStatus = -1;

    bool request(netsnmp_pdu* pdu, Value* out);
};
