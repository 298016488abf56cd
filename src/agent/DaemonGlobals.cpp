/*
 * Defines the header's process-wide settings with the defaults used until the command line or
 * configuration file replaces them; run starts at 0, so the main loop runs.
 */
#include "agent/DaemonGlobals.h"

#include "foundation/AppLog.h"

int runningInBackground = 1;
int appSysLoggerLevel = APPLOG_INFO;
int appConsoleLoggerLevel = APPLOG_DEBUG;
int appFileLoggerLevel = APPLOG_INFO;
unsigned int snmpGetSetPort = 3664;
unsigned int snmpTrapPort = 3665;
std::string snmpCommunity = "harborkey";
std::string confPath;
int consoleVersion = 1;

volatile std::sig_atomic_t run = 0;

AppLogger* appSysLogger = nullptr;
AppLogger* appConsoleLogger = nullptr;
AppLogger* appFileLogger = nullptr;

ShutdownEngine* shutdownEngine = nullptr;

const char* const GRIDWARDEN_VERSION = "12.04.0053";
