// Sends one trap from any thread, through a session of its own (the
// agent's session on its UDP port belongs to the loop thread). Peers see
// the trap leave from that session's port; they read only its address.
//
// Thread safety: any thread. The receiver's name is resolved before the
// Net-SNMP lock is taken; every library call is made under that lock, which
// is held only while the trap is built and sent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mib/MibEntry.h"

struct TrapMessage {
    std::string peer;          // host name or IPv4 address
    unsigned short port = 162;
    std::string community;
    long version = SNMP_VERSION_1;  // SNMP_VERSION_1 or SNMP_VERSION_2c
    Oidx enterprise;                // SNMPv1 enterprise
    long genericTrap = 6;           // enterpriseSpecific
    long specificTrap = 0;
    uint32_t agentAddress = 0;      // SNMPv1 agent address, first octet lowest
    unsigned long uptime = 0;       // hundredths of a second
    Oidx trapOid;                   // SNMPv2c snmpTrapOID.0 value
    std::vector<std::pair<Oidx, MibValue>> varbinds;  // ASN_NULL values go out without a value
};

enum class TrapSendStatus {
    Sent,        // handed to the network
    BadAddress,  // the peer is not an IPv4 address and no resolvable host name
    SendFailed,  // the session could not be opened or the send failed
};

struct TrapSendResult {
    TrapSendStatus status = TrapSendStatus::SendFailed;
    int libraryStatus = 0;  // 0 when sent, else Net-SNMP's error number (SNMPERR_*)
    std::string error;      // what went wrong, for the log; empty when sent
};

// Sends the trap and says how it went.
TrapSendResult sendTrapReporting(const TrapMessage& trap);

// True when the trap was handed to the network.
bool sendTrap(const TrapMessage& trap);
