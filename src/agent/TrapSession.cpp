#include "agent/TrapSession.h"

#include <cstring>

#include "agent/NetSnmp.h"
#include "engine/NetSnmpLock.h"

namespace {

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
    default: {
        const long number = value.integer;
        snmp_pdu_add_variable(pdu, name.data(), name.size(), value.type, &number, sizeof(number));
        break;
    }
    }
}

}  // namespace

bool sendTrap(const TrapMessage& trap) {
    NetSnmpLocked library;
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peerName = "udp:" + trap.peer + ":" + std::to_string(trap.port);
    settings.peername = &peerName[0];
    settings.version = trap.version;
    std::string community = trap.community;
    settings.community = reinterpret_cast<u_char*>(&community[0]);
    settings.community_len = community.size();
    void* session = snmp_sess_open(&settings);
    if (session == nullptr) {
        return false;
    }
    netsnmp_pdu* pdu;
    if (trap.version == SNMP_VERSION_1) {
        pdu = snmp_pdu_create(SNMP_MSG_TRAP);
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
        snmp_pdu_add_variable(pdu, sysUpTime, OID_LENGTH(sysUpTime), ASN_TIMETICKS, &ticks, sizeof(ticks));
        snmp_pdu_add_variable(pdu, snmpTrapOid, OID_LENGTH(snmpTrapOid), ASN_OBJECT_ID, trap.trapOid.data(),
                              trap.trapOid.size() * sizeof(oid));
    }
    for (const auto& varbind : trap.varbinds) {
        addVarbind(pdu, varbind.first, varbind.second);
    }
    const bool sent = snmp_sess_send(session, pdu) != 0;
    if (!sent) {
        snmp_free_pdu(pdu);
    }
    snmp_sess_close(session);
    return sent;
}
