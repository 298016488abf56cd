/*
 * Runs the daemon's SNMP service from start to end: it logs the settings, starts the agent bound
 * to the engine address with the application's data directory, sends the coldStart trap, serves
 * requests until the signal handler sets run, then stops the agent. A nonzero start status is
 * returned as it is, with no loop and no stop.
 */
#include "agent/DaemonMain.h"

#include "agent/DaemonGlobals.h"
#include "agent/EngineAddress.h"
#include "agent/SignalPolicy.h"
#include "agent/SnmpAgent.h"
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

    AgentSettings settings;
    settings.port = snmpGetSetPort;
    settings.bindAddress = getEngineAddress();
    settings.dataDirectory = ZelvoApp::instance()->getAppConfig()->getDataDirectory();
    const int status = SnmpAgent::start(settings);
    if (status != 0) {
        return status;
    }

    SnmpAgent::sendColdStart();
    log->log(APPLOG_INFO, "Entering main application loop");
    // Blocks here on the main thread until run becomes non-zero.
    SnmpAgent::runLoop(run);
    logStopSignal();

    log->log(APPLOG_INFO, "Exiting main application loop and begining application shutdown");
    SnmpAgent::stop();
    log->log(APPLOG_INFO, "Application shutdown complete");
    return 0;
}
