#include "agent/EngineAddress.h"

char g_szEngineAddr[16] = {0};

const char* getEngineAddress() { return g_szEngineAddr; }
