// Finding the engine address (g_szEngineAddr, see engine/server/EngineGlobals.h)
// that the agent binds to and the trap sender announces.
//
// findEngineIpAddress runs once on the main thread before the engine server
// exists; afterwards the address is only read.
#pragma once

#include "engine/server/EngineGlobals.h"

class AppLog;
class ZelvoApp;

// 1 when one of the host's IPv4 interface addresses is `address`.
int isLocalIp(const char* address);

// Writes the pinned engine address into dst (at least 16 bytes), or leaves
// it empty: from the engine properties of the user data file when that file
// exists (and says to use the last local address), else from the last valid
// EngineIPAddress line of the [GW_Engine] section of the engine
// configuration file. Only a local address is pinned.
void findEngineIpAddress(ZelvoApp* app, char* dst, AppLog* log);
