// Process entry of the engine daemon.
#include <unistd.h>

#include <iostream>

#include "daemon/CommandLineOptions.h"
#include "daemon/ConfigurationFile.h"
#include "agent/DaemonGlobals.h"
#include "daemon/DaemonMain.h"
#include "daemon/Daemonize.h"
#include "daemon/SignalPolicy.h"
#include "foundation/AppLog.h"
#include "foundation/AppStreamLogger.h"
#include "foundation/AppSysLogger.h"

int main(int argc, char** argv) {
    // The syslog sink is added first, at INFO, so failures before configuration still reach
    // syslog.
    appSysLogger = new AppSysLogger("gwsda", APPLOG_INFO, "AppSysLogger");
    AppLog* log = AppLog::instance();
    log->addAppLogger(appSysLogger);

    // Either the real or the effective user id being 0 is enough.
    if (getuid() != 0 && geteuid() != 0) {
        std::cerr << (argc > 0 ? argv[0] : "gwsda") << " must be run with root permission." << std::endl;
        return 1;
    }

    setCommonSignals();
    // Before the configuration file opens the log file.
    restrictFileCreationMask();
    // The mask is already set, so this ordering stays as it is.
    if (parseCommandLine(argc, argv) == 0) {
        return 0;
    }
    if (processConfigurationFile() == 0) {
        return 2;
    }

    // The console sink gets its level from the configuration, whose console key defaults to INFO.
    if (runningInBackground == 1) {
        daemonize();
        log->log(APPLOG_INFO, "Running in background");
    } else {
        AppStreamLogger* console = new AppStreamLogger(std::cout);
        console->setMinimumSeverity(static_cast<APPLOG_SEVERITY>(appConsoleLoggerLevel));
        appConsoleLogger = console;
        log->addAppLogger(console);
        log->log(APPLOG_INFO, "Running in console mode");
    }

    // -1 comes from "syslog.level = NONE". The sink is removed only after daemonizing, so the
    // start lines above still reached syslog.
    if (appSysLoggerLevel == -1) {
        log->removeAppLogger(appSysLogger);
        appSysLogger->shutdown();
        delete appSysLogger;
        appSysLogger = nullptr;
    } else {
        appSysLogger->setMinimumSeverity(static_cast<APPLOG_SEVERITY>(appSysLoggerLevel));
    }

    const int status = SnmpDaemonMain();
    log->log(APPLOG_INFO, "Instance terminated");
    return status;
}
