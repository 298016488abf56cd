// The engine address the agent binds to and the trap sender announces:
// dotted IPv4 text, empty when no address is pinned (the agent then listens
// on every interface).
#pragma once

extern char g_szEngineAddr[16];

const char* getEngineAddress();
