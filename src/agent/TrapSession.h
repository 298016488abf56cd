// Sends one trap from any thread, through a session of its own (the
// agent's session on its UDP port belongs to the loop thread). Peers see
// the trap leave from that session's port; they read only its address.
//
// Thread safety: any thread; every library call is made under the Net-SNMP
// lock, which is held only while the trap is built and sent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/MibEntry.h"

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
    std::vector<std::pair<Oidx, MibValue>> varbinds;
};

// True when the trap was handed to the network.
bool sendTrap(const TrapMessage& trap);
