#include "agent/DaemonMain.h"

#include "agent/DaemonGlobals.h"
#include "agent/SignalPolicy.h"
#include "foundation/AppLog.h"
#include "foundation/GridwardenThread.h"

int SnmpDaemonMain() {
    AppLog* log = AppLog::instance();
    log->log(APPLOG_INFO, "Entering main application loop");
    while (run == 0) {
        GridwardenThread::sleep(200);
    }
    logStopSignal();
    log->log(APPLOG_INFO, "Exiting main application loop and begining application shutdown");
    log->log(APPLOG_INFO, "Application shutdown complete");
    return 0;
}
