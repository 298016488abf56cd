/*
 * Runs the daemon once configuration is read. It logs the settings, finds the engine address, and
 * starts the SNMP agent bound to it. It then creates the engine server with its SNMP facade and
 * shutdown engine, sends the cold-start trap, and serves until `run` is set. Teardown is ordered:
 * the engine is destroyed first and the agent stopped last. The result is 0 after a normal stop, 3
 * for a bad listener port, or the agent's own nonzero start status.
 */
#include "daemon/DaemonMain.h"

#include <cstdlib>
#include <new>

#include "agent/DaemonGlobals.h"
#include "agent/EngineAddress.h"
#include "daemon/SignalPolicy.h"
#include "agent/SnmpAgent.h"
#include "agent/ZelvoSnmp.h"
#include "engine/server/ServerEx.h"
#include "engine/server/ShutdownEngine.h"
#include "foundation/AppLog.h"
#include "foundation/ZelvoApp.h"

int SnmpDaemonMain() {
    AppLog* log = AppLog::instance();
    if (log->isLoggingInfo()) {
        log->logFormatted(APPLOG_INFO, "SNMP Console Version = %d", consoleVersion);
        log->logFormatted(APPLOG_INFO, "SNMP Listener Port = %d", static_cast<int>(snmpGetSetPort));
        log->logFormatted(APPLOG_INFO, "SNMP Trap Port = %d", static_cast<int>(snmpTrapPort));
        log->logFormatted(APPLOG_INFO, "SNMP Community = %s", snmpCommunity.c_str());
    }
    log->log(APPLOG_INFO, "Starting SNMP socket subsystem");

    // This must come before the agent starts, because the agent binds to getEngineAddress below.
    findEngineIpAddress(ZelvoApp::instance(), g_szEngineAddr, log);

    // Port 0 would have the system pick any free port, where no manager
    // looks for the agent: it fails like a port that cannot be opened.
    if (snmpGetSetPort == 0 || snmpGetSetPort > 65535) {
        log->logFormatted(APPLOG_EMERGENCY, "Failed to initialize SNMP get/set port %u: not a port from 1 to 65535",
                          snmpGetSetPort);
        return 3;
    }
    AgentSettings settings;
    settings.port = snmpGetSetPort;
    settings.bindAddress = getEngineAddress();
    settings.dataDirectory = ZelvoApp::instance()->getAppConfig()->getDataDirectory();
    const int status = SnmpAgent::start(settings);
    // A failed agent start returns its status as the exit status before any engine is created.
    if (status != 0) {
        return status;
    }

    // The engine; its start-up completes later on its system-queue thread.
    g_pServer = new (std::nothrow) CServerEx("CServer#");
    if (g_pServer == nullptr) {
        log->log(APPLOG_EMERGENCY, "Failed to instantiate Grid Warden server!");
        exit(1);
    }
    // The engine changes MIB rows and sends traps only through its facade.
    CZelvoSnmp* facade = new (std::nothrow) CZelvoSnmp();
    // A failed facade is only logged; the engine is still created and handed the null facade.
    if (facade == nullptr) {
        log->log(APPLOG_ERROR, "Failed to instantiate the SNMP facade!");
    }
    g_pServer->SetSnmp(facade);
    g_pServer->Initialize(0, static_cast<uint32_t>(consoleVersion), snmpTrapPort, snmpCommunity.c_str());
    if (shutdownEngine != nullptr) {
        static_cast<CServerEx*>(g_pServer)->AttachShutdownEngine(shutdownEngine);
        // The global is cleared once attached, so the daemon keeps no second handle to it.
        shutdownEngine = nullptr;
    }

    SnmpAgent::sendColdStart();
    log->log(APPLOG_INFO, "Entering main application loop");
    // The loop returns once SIGINT or SIGTERM has stored its number in `run`.
    SnmpAgent::runLoop(run);
    logStopSignal();

    log->log(APPLOG_INFO, "Exiting main application loop and begining application shutdown");
    // The engine goes first, while the agent it changes rows in and sends traps through is still
    // running.
    g_pServer->Destroy();
    delete g_pServer;
    g_pServer = nullptr;
    SnmpAgent::stop();
    log->log(APPLOG_INFO, "Application shutdown complete");
    return 0;
}
