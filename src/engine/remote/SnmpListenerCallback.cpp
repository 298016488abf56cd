/*
 * Turns received notifications into ListenerTrapEvent records and answers informs. The library
 * runs SnmpListenerCallback for each received message. It builds the record with
 * BuildListenerTrapEvent, which finds the notification id and the first own varbind through
 * notificationOf, and it leaves the record with the entry through HoldReceived instead of
 * publishing it. For an inform it then sends the reply built by MakeListenerInformResponse.
 * ProcessSnmpListenerTrap is the later step that hands a held record to the entry's PublishTrap.
 */
#include "engine/remote/SnmpListenerCallback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/remote/SnmpListenerEntry.h"
#include "engine/remote/SnmpValueText.h"

namespace {

const oid SYS_UPTIME_0[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid SNMP_TRAP_OID_0[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
// snmpTraps: the generic SNMPv1 traps are snmpTraps.(generic + 1).
const oid SNMP_TRAPS[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};

bool isName(const netsnmp_variable_list* vb, const oid* name, size_t length) {
    return vb != nullptr && snmp_oid_compare(vb->name, vb->name_length, name, length) == 0;
}

// The notification id of a PDU and its first own varbind (after the
// sysUpTime.0 and snmpTrapOID.0 that lead an SNMPv2 notification).
struct Notification {
    std::vector<oid> id;
    netsnmp_variable_list* varbinds = nullptr;
};

// For SNMPv1, enterprise E with specific type 1009 gives E.0.1009, and generic type 2 gives
// snmpTraps.3. For SNMPv2, sysUpTime.0 and then snmpTrapOID.0 are skipped only when present;
// without snmpTrapOID.0 the id stays empty.
Notification notificationOf(const netsnmp_pdu* pdu) {
    Notification result;
    result.varbinds = pdu->variables;
    if (pdu->command == SNMP_MSG_TRAP) {
        if (pdu->trap_type == SNMP_TRAP_ENTERPRISESPECIFIC) {
            if (pdu->enterprise != nullptr) {
                result.id.assign(pdu->enterprise, pdu->enterprise + pdu->enterprise_length);
            }
            result.id.push_back(0);
            result.id.push_back(static_cast<oid>(pdu->specific_type));
        } else {
            result.id.assign(SNMP_TRAPS, SNMP_TRAPS + OID_LENGTH(SNMP_TRAPS));
            result.id.push_back(static_cast<oid>(pdu->trap_type + 1));
        }
        return result;
    }
    if (isName(result.varbinds, SYS_UPTIME_0, OID_LENGTH(SYS_UPTIME_0))) {
        result.varbinds = result.varbinds->next_variable;
    }
    netsnmp_variable_list* trapOid = result.varbinds;
    if (isName(trapOid, SNMP_TRAP_OID_0, OID_LENGTH(SNMP_TRAP_OID_0))) {
        // A snmpTrapOID.0 of another type is still skipped but leaves the id empty.
        if (trapOid->type == ASN_OBJECT_ID && trapOid->val.objid != nullptr) {
            // val_len counts bytes: 88 bytes of 8-byte sub-identifiers make 11.
            const size_t length = trapOid->val_len / sizeof(oid);
            result.id.assign(trapOid->val.objid, trapOid->val.objid + length);
        }
        result.varbinds = trapOid->next_variable;
    }
    return result;
}

bool isNotification(const netsnmp_pdu* pdu) {
    return pdu->command == SNMP_MSG_TRAP || pdu->command == SNMP_MSG_TRAP2 || pdu->command == SNMP_MSG_INFORM;
}

}  // namespace

// A non-IPv4 source, or transport data too short for an IPv4 address, gives an empty string.
std::string ListenerSenderAddress(const netsnmp_pdu* pdu) {
    // UDP keeps the source and destination of the datagram in the PDU's
    // transport data, the source first.
    if (pdu == nullptr || pdu->transport_data == nullptr ||
        static_cast<size_t>(pdu->transport_data_length) < sizeof(struct sockaddr_in)) {
        return std::string();
    }
    const netsnmp_indexed_addr_pair* addresses = static_cast<const netsnmp_indexed_addr_pair*>(pdu->transport_data);
    if (addresses->remote_addr.sa.sa_family != AF_INET) {
        return std::string();
    }
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &addresses->remote_addr.sin.sin_addr, text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

ListenerTrapEvent* BuildListenerTrapEvent(const netsnmp_pdu* pdu, int reason, const char* from) {
    if (pdu == nullptr || !isNotification(pdu)) {
        return nullptr;
    }
    // An SNMPv1 trap has no error status; an SNMPv2 notification with one
    // is not a notification to act on.
    if (pdu->command != SNMP_MSG_TRAP && pdu->errstat != SNMP_ERR_NOERROR) {
        return nullptr;
    }
    const Notification notification = notificationOf(pdu);
    unsigned int count = 0;
    // The first pass counts the varbinds, capped at LISTENER_MAX_VARBINDS, to size the record: 70
    // varbinds give 64, and the rest are not recorded.
    for (const netsnmp_variable_list* vb = notification.varbinds; vb != nullptr && count < LISTENER_MAX_VARBINDS;
         vb = vb->next_variable) {
        ++count;
    }
    ListenerTrapEvent* event = NewListenerTrapEvent(count);
    if (event == nullptr) {
        return nullptr;
    }
    event->nReason = reason;
    event->nType = pdu->command;
    CopyListenerText(event->szFrom, sizeof(event->szFrom), from);
    CopyListenerText(event->szOid, sizeof(event->szOid),
                     SnmpDottedOid(notification.id.data(), notification.id.size()).c_str());
    // The last sub-identifier of the id: 1009 for E.0.1009, 3 for snmpTraps.3, and 0 when no id
    // was found.
    event->nTrapType = notification.id.empty() ? 0 : static_cast<int32_t>(notification.id.back());
    ListenerTrapVar* record = ListenerTrapVars(event);
    const netsnmp_variable_list* vb = notification.varbinds;
    for (unsigned int i = 0; i < count; ++i, vb = vb->next_variable, ++record) {
        // A name longer than LISTENER_TRAP_MAX_SUBIDS leaves the record's oid and len unwritten;
        // the value is still copied.
        if (vb->name != nullptr && vb->name_length <= LISTENER_TRAP_MAX_SUBIDS) {
            record->len = static_cast<uint32_t>(vb->name_length);
            for (size_t k = 0; k < vb->name_length; ++k) {
                record->oid[k] = static_cast<uint32_t>(vb->name[k]);
            }
        }
        CopyListenerText(record->szValue, sizeof(record->szValue), SnmpPrintableValue(vb).c_str());
    }
    return event;
}

netsnmp_pdu* MakeListenerInformResponse(const netsnmp_pdu* inform) {
    netsnmp_pdu* response = snmp_clone_pdu(const_cast<netsnmp_pdu*>(inform));
    if (response == nullptr) {
        return nullptr;
    }
    response->command = SNMP_MSG_RESPONSE;
    response->errstat = SNMP_ERR_NOERROR;
    response->errindex = 0;
    // The command is already RESPONSE, which notificationOf treats as SNMPv2, so the inform's
    // header varbinds are skipped.
    const Notification notification = notificationOf(response);
    netsnmp_variable_list* first = notification.varbinds;
    if (first == nullptr) {
        return response;
    }
    // The last varbind the record holds.
    netsnmp_variable_list* last = first;
    // Stops at the LISTENER_MAX_VARBINDS-th own varbind or at the last one: with 3 own varbinds
    // last is the third, with 70 it is the 64th.
    for (unsigned int i = 1; i < LISTENER_MAX_VARBINDS && last->next_variable != nullptr; ++i) {
        last = last->next_variable;
    }
    // A single own varbind keeps its name. Either way only the first own varbind changes, and the
    // others go back as they came.
    if (last != first) {
        snmp_set_var_objid(first, last->name, last->name_length);
    }
    snmp_set_var_typed_value(first, ASN_OCTET_STR, LISTENER_INFORM_RESPONSE_TEXT,
                             strlen(LISTENER_INFORM_RESPONSE_TEXT));
    return response;
}

int SnmpListenerCallback(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* entry) {
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr || entry == nullptr ||
        !isNotification(pdu)) {
        return 1;
    }
    CSnmpListenerEntry* listenerEntry = static_cast<CSnmpListenerEntry*>(entry);
    // The library lock is held here, so the record is only held; the entry publishes it after the
    // read.
    ListenerTrapEvent* event = BuildListenerTrapEvent(pdu, operation, ListenerSenderAddress(pdu).c_str());
    if (event != nullptr) {
        listenerEntry->HoldReceived(event);
    }
    if (pdu->command == SNMP_MSG_INFORM) {
        netsnmp_pdu* response = MakeListenerInformResponse(pdu);
        // snmp_sess_send returns 0 when it did not take the PDU, which is then freed here; on
        // success the library owns it.
        if (response != nullptr && snmp_sess_send(listenerEntry->GetSession(), response) == 0) {
            snmp_free_pdu(response);
        }
    }
    return 1;
}

BOOL ProcessSnmpListenerTrap(ListenerTrapEvent* event, void* entry) {
    if (event == nullptr || entry == nullptr) {
        return FALSE;
    }
    return static_cast<CSnmpListenerEntry*>(entry)->PublishTrap(event);
}
