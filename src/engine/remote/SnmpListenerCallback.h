// Turning a received trap or inform into a ListenerTrapEvent, and the
// library callback of the trap listener's sessions.
//
// The record in Net-SNMP's terms:
//  - szFrom: the UDP source address of the datagram, dotted, no port.
//  - szOid and nTrapType: the notification id. An SNMPv2 trap or inform
//    carries it in snmpTrapOID.0; an SNMPv1 trap is mapped the RFC 3584 way:
//    enterprise.0.specific for enterprise-specific traps, snmpTraps.(generic
//    + 1) for the generic ones. So nTrapType is the specific code (1009 for
//    a peer engine's startup) whichever version the peer sends.
//  - the varbinds: those of the notification itself. The sysUpTime.0 and
//    snmpTrapOID.0 that lead an SNMPv2 notification are not varbinds of the
//    record, so varbind 0 is the first object the sender added. At most
//    LISTENER_MAX_VARBINDS are kept.
//  - szValue: decimal integers (signed for INTEGER, unsigned for counters,
//    gauges and time ticks), the text of a string whose bytes are all
//    printable (else its bytes as "0A 1B ..."), dotted IPv4 addresses and
//    OIDs; empty for NULL and the exception values.
// A text that does not fit its field is left empty; a varbind OID of more
// than 48 sub-identifiers is recorded as an empty OID (len 0).
//
// Thread safety: the callback runs on the listener entry's thread inside
// snmp_sess_read, with the Net-SNMP lock held. It only builds records and
// answers informs; the entry publishes the records to the model after it
// has released the lock (ProcessSnmpListenerTrap), so no engine lock is
// ever waited for inside the library. The pure helpers are thread-safe for
// PDUs that are not shared.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>

#include "engine/remote/ListenerTrapEvent.h"
#include "foundation/Types.h"

// The most varbinds of one notification that are recorded.
constexpr unsigned int LISTENER_MAX_VARBINDS = 64;

// The value of the response varbind of an answered inform.
constexpr const char* LISTENER_INFORM_RESPONSE_TEXT = "This is the response.";

// Session callback of a listener entry (callback_magic: the entry).
int SnmpListenerCallback(int operation, netsnmp_session* session, int requestId, netsnmp_pdu* pdu, void* entry);

// Hands a record to the entry's PublishTrap; FALSE when nobody took it (the
// caller then frees it).
BOOL ProcessSnmpListenerTrap(ListenerTrapEvent* event, void* entry);

// The record of a trap, SNMPv2 trap or inform; null for another PDU type,
// for an SNMPv2 notification with a non-zero error status, or when out of
// memory. `from` is the sender's dotted address (may be null).
ListenerTrapEvent* BuildListenerTrapEvent(const netsnmp_pdu* pdu, int reason, const char* from);

// The answer to an inform: a copy turned into a RESPONSE with error status
// and index 0, whose first notification varbind is replaced by the last
// recorded one valued LISTENER_INFORM_RESPONSE_TEXT (an inform without
// varbinds of its own is answered with its header varbinds alone). Null
// when out of memory.
netsnmp_pdu* MakeListenerInformResponse(const netsnmp_pdu* inform);

// The dotted IPv4 source address of a received PDU; empty when unknown.
std::string ListenerSenderAddress(const netsnmp_pdu* pdu);

