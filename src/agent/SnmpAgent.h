// The SNMP agent on Net-SNMP: library set-up without any system
// configuration, the UDP port, the SNMPv3 engine ID and boot counter, the
// standard MIB modules, the security rows, the AgentX master, the coldStart
// trap, the request loop and the ordered stop.
//
// Thread safety: start(), runLoop() and stop() run on the daemon's main
// thread, which is the agent's loop thread. wake() may be called from any
// thread or signal handler.
#pragma once

#include <csignal>
#include <string>

#include "mib/Mib.h"

struct AgentSettings {
    unsigned int port = 3664;           // UDP port for requests
    std::string bindAddress;            // empty: every interface
    std::string dataDirectory;          // boot counter file and the library's folder
    std::string agentxSocket = "unix:/var/agentx/master,tcp:127.0.0.1:705";
};

namespace SnmpAgent {

// Builds the agent. 0 on success; 3 when the UDP port cannot be opened or
// the boot counter cannot be loaded or saved (logged as EMERGENCY).
int start(const AgentSettings& settings);

// The MIB of our own groups (valid between start() and stop()).
Mib& mib();

// Enters the SNMPv1 trap destination 127.0.0.1:3665, community "wicket", in
// the notification tables as "defaultV1Trap" with tag "v1trap", and sends the
// standard coldStart trap through them (once).
void sendColdStart();

// Serves requests until `runFlag` becomes non-zero; each wait lasts at most
// 2 seconds.
void runLoop(volatile std::sig_atomic_t& runFlag);

// Ends a wait of the loop at once (async-signal-safe).
void wake();

// Takes the agent down: registrations, AgentX master, sessions, library.
void stop();

// snmpEngineBoots of this run and the engine ID, for logs and tests.
unsigned int engineBoots();
std::string engineIdHex();

}  // namespace SnmpAgent
