/*
 * Builds and sends one SNMPv1 or SNMPv2c trap from a TrapMessage through a short-lived Net-SNMP
 * session. sendTrapReporting turns the peer into a dotted IPv4 address without any lock. Under the
 * Net-SNMP lock it then opens a session to udp:address:port with the message's version and
 * community, builds the PDU, appends the varbinds through addVarbind, sends and closes. Failures
 * fill the TrapSendResult through takeError, and sendTrap reduces that result to a yes or no.
 */
#include "agent/TrapSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "mib/NetSnmp.h"
#include "engine/server/NetSnmpLock.h"

namespace {

// Net-SNMP takes each value as a pointer and a length in bytes, so the switch picks what to point
// at: text and opaque bytes as stored, an OID as its sub-identifiers times sizeof(oid), an address
// as four bytes, NULL with no value, and every other type as a long copied into a local.
void addVarbind(netsnmp_pdu* pdu, const Oidx& name, const MibValue& value) {
    switch (value.type) {
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), value.type, value.octets.data(), value.octets.size());
        break;
    case ASN_OBJECT_ID:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), value.type, value.objectId.data(),
                              value.objectId.size() * sizeof(oid));
        break;
    case ASN_IPADDRESS: {
        const uint32_t address = static_cast<uint32_t>(value.integer);
        snmp_pdu_add_variable(pdu, name.data(), name.size(), value.type, &address, sizeof(address));
        break;
    }
    case ASN_NULL:
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_NULL, nullptr, 0);
        break;
    default: {
        const long number = value.integer;
        snmp_pdu_add_variable(pdu, name.data(), name.size(), value.type, &number, sizeof(number));
        break;
    }
    }
}

// The dotted IPv4 address of a peer text: itself when it is one, else the
// first IPv4 address its host name resolves to. Runs without the Net-SNMP
// lock, since a name service may be slow.
bool resolvePeer(const std::string& peer, std::string& dotted) {
    if (peer.empty()) {
        return false;
    }
    in_addr numeric{};
    // A dotted IPv4 text is used unchanged, with no name lookup.
    if (inet_pton(AF_INET, peer.c_str(), &numeric) == 1) {
        dotted = peer;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Only IPv4 results are asked for; the first one found is used and the list is freed once it
    // has been read.
    if (getaddrinfo(peer.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    char text[INET_ADDRSTRLEN] = {0};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
    freeaddrinfo(found);
    dotted = text;
    return ok;
}

// Net-SNMP's error of a session (or of its settings before it opened).
void takeError(TrapSendResult& result, void* session, netsnmp_session* settings) {
    int systemError = 0;
    int snmpError = 0;
    char* text = nullptr;
    if (session != nullptr) {
        snmp_sess_error(session, &systemError, &snmpError, &text);
    } else {
        snmp_error(settings, &systemError, &snmpError, &text);
    }
    // A reported error number of 0 becomes SNMPERR_GENERR, so a failure never reads as success;
    // status keeps its default, SendFailed.
    result.libraryStatus = snmpError != 0 ? snmpError : SNMPERR_GENERR;
    result.error = text != nullptr ? text : "unknown error";
    free(text);
}

}  // namespace

TrapSendResult sendTrapReporting(const TrapMessage& trap) {
    TrapSendResult result;
    std::string address;
    if (!resolvePeer(trap.peer, address)) {
        result.status = TrapSendStatus::BadAddress;
        result.libraryStatus = SNMPERR_BAD_ADDRESS;
        result.error = "cannot resolve '" + trap.peer + "'";
        return result;
    }
    // The lock lives until return, so every library call below, including the close, runs under
    // it.
    NetSnmpLocked library;
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peerName = "udp:" + address + ":" + std::to_string(trap.port);
    settings.peername = &peerName[0];
    settings.version = trap.version;
    // The settings take a writable pointer while the message is const, hence a local copy of the
    // community.
    std::string community = trap.community;
    settings.community = reinterpret_cast<u_char*>(&community[0]);
    settings.community_len = community.size();
    void* session = snmp_sess_open(&settings);
    if (session == nullptr) {
        takeError(result, nullptr, &settings);
        return result;
    }
    netsnmp_pdu* pdu;
    if (trap.version == SNMP_VERSION_1) {
        pdu = snmp_pdu_create(SNMP_MSG_TRAP);
        // The PDU gets its own copy of the enterprise OID, which snmp_free_pdu releases along with
        // the PDU.
        pdu->enterprise = snmp_duplicate_objid(trap.enterprise.data(), trap.enterprise.size());
        pdu->enterprise_length = trap.enterprise.size();
        pdu->trap_type = trap.genericTrap;
        pdu->specific_type = trap.specificTrap;
        memcpy(pdu->agent_addr, &trap.agentAddress, sizeof(pdu->agent_addr));
        pdu->time = trap.uptime;
    } else {
        pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
        static const oid sysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
        static const oid snmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
        const unsigned long ticks = trap.uptime;
        // An SNMPv2 trap must start with sysUpTime.0 and snmpTrapOID.0, so these two go in before
        // the record's varbinds.
        snmp_pdu_add_variable(pdu, sysUpTime, OID_LENGTH(sysUpTime), ASN_TIMETICKS, &ticks, sizeof(ticks));
        snmp_pdu_add_variable(pdu, snmpTrapOid, OID_LENGTH(snmpTrapOid), ASN_OBJECT_ID, trap.trapOid.data(),
                              trap.trapOid.size() * sizeof(oid));
    }
    for (const auto& varbind : trap.varbinds) {
        addVarbind(pdu, varbind.first, varbind.second);
    }
    // After a successful send Net-SNMP owns and frees the PDU; only after a failed one is it freed
    // here.
    if (snmp_sess_send(session, pdu) != 0) {
        result.status = TrapSendStatus::Sent;
    } else {
        takeError(result, session, nullptr);
        snmp_free_pdu(pdu);
    }
    snmp_sess_close(session);
    return result;
}

bool sendTrap(const TrapMessage& trap) { return sendTrapReporting(trap).status == TrapSendStatus::Sent; }
