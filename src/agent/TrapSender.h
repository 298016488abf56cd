// The trap sender: turns the engine's trap record (SnmpTrapData) into one
// SNMPv1 or SNMPv2c trap, with the engine's MAC address as its last
// varbind, and sends it to the record's receiver (TrapSession). Also the
// record's check and the debug dump of a record.
//
// An SNMPv1 trap carries the engine address (CZelvoSnmp::EngineIp) as agent
// address, the agent's sysUpTime as time stamp and, for a notification ID
// that is none of the standard generic traps, generic trap 6, specific trap
// = the ID's last sub-identifier, enterprise = the ID less that and less a
// 0 before it (the SNMPv2-to-SNMPv1 rule of RFC 3584). An SNMPv2c trap
// carries the notification ID as snmpTrapOID.0.
//
// Thread safety: stateless; called through the facade under
// "ZelvoSnmpMutex", so sends are serialised. It takes the Net-SNMP lock
// only inside, for the uptime and the send: never call it while holding
// the Net-SNMP lock or a MIB row lock.
#pragma once

#include <cstdint>
#include <string>

#include "agent/TrapSession.h"
#include "engine/server/TrapData.h"
#include "foundation/AppLog.h"

class zelvoware_trap_sender {
public:
    virtual ~zelvoware_trap_sender() = default;

    // Sends the record's trap. 0 when it was handed to the network, when
    // the receiver is "0.0.0.0" (nothing sent) and when the send failed
    // (logged as ERROR); 1 when the receiver is not a valid address or the
    // record cannot be sent (logged as ERROR). A receiver "127.0.0.1" is
    // replaced in the record by its `agent` (the engine's host name), so
    // that a console on this host gets its traps at the host's name.
    int sendtrap(SnmpTrapData* data);

    // The one instance every send uses.
    static zelvoware_trap_sender& instance();
};

// The most octets of one value that the dump shows; a longer value is cut
// and ends in "...".
constexpr unsigned int TRAP_DUMP_VALUE_LIMIT = 256;

// The debug dump of a record: a header, the trap OID line and one line per
// varbind. Control characters of texts are shown as '.'.
AppLogEntry describeTrap(const SnmpTrapData& data);

// Empty when the record can be sent; otherwise the reason it cannot: more
// than TRAP_MAX_RECORD_VARBINDS varbinds (no room for the MAC address), a
// receiver port outside 1-65535, a missing or malformed trap OID or
// varbind.
std::string checkTrapRecord(const SnmpTrapData& data);

// The trap of a record that passed checkTrapRecord, to the record's
// receiver and port: varbinds in record order, then the MAC varbind.
TrapMessage makeTrapMessage(const SnmpTrapData& data, uint32_t agentAddress, unsigned long uptime);
