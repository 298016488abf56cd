// Process-wide settings of the daemon, set by the command line and the
// daemon configuration file on the first thread before any other thread
// exists, and read afterwards.
#pragma once

#include <csignal>
#include <string>

class AppLogger;
class ShutdownEngine;

extern int runningInBackground;      // 1 detach from the terminal, 0 console mode
extern int appSysLoggerLevel;        // syslog threshold; -1 = no syslog sink
extern int appConsoleLoggerLevel;    // console sink threshold
extern int appFileLoggerLevel;       // file sink threshold
extern unsigned int snmpGetSetPort;  // UDP port of the agent
extern unsigned int snmpTrapPort;    // trap port handed to the engine server
extern std::string snmpCommunity;    // community handed to the engine server
extern std::string confPath;         // daemon configuration file; empty = default
extern int consoleVersion;           // SNMP version handed to the engine server

// The main loop runs while this is 0; the signal handler stores the number
// of the signal that ends it.
extern volatile std::sig_atomic_t run;

extern AppLogger* appSysLogger;
extern AppLogger* appConsoleLogger;
extern AppLogger* appFileLogger;

// Built by the configuration file when shutdown is possible; handed to the
// engine server, which owns it from then on.
extern ShutdownEngine* shutdownEngine;

// The version text shown by the usage, version and system description.
extern const char* const GRIDWARDEN_VERSION;
