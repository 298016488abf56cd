// The Linux engine: host name and operating-system text, the `wall`
// broadcast, user scripts, the data-table lock, and the host shutdown
// through an attached ShutdownEngine, which it owns.
#pragma once

#include "engine/server/Server.h"

class ShutdownEngine;

class CServerEx : public CServer, private Lockable {
public:
    explicit CServerEx(const char* name);
    ~CServerEx() override;

    // The server owns the engine from here on.
    void AttachShutdownEngine(ShutdownEngine* engine);

    BOOL SendBroadcast(const char* text, int a, int b) override;
    void SpawnCommand(const char* path) override;
    BOOL LockDataTables() override;
    BOOL UnlockDataTables() override;
    BOOL ShutdownApps() override { return TRUE; }
    BOOL ShutdownOS() override;
    BOOL ShutdownRestart() override;
    int OnInitialize(int flag, uint32_t snmpVersion, uint32_t trapPort, const char* community) override;
    // The event log keeps no records of its own: events go to the
    // application log, where administrators read them.
    int OnLogEvent(uint32_t code1, uint32_t code2, uint32_t code3, const char* text, const char* text2,
                   const char* text3, uint32_t number) override;

private:
    ShutdownEngine* shutdownEngine;
};
