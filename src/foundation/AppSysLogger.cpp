/*
 * Passes log text to the system log. The constructor opens it on facility LOCAL5 with the process
 * id, handleMessage maps each severity to a syslog priority and writes under the sink's mutex, and
 * the destructor closes it. Neither the stamp nor the severity words are written.
 */
#include "foundation/AppSysLogger.h"

#include <syslog.h>

namespace {

// Indexed by severity number, EMERGENCY (0) to TRACE (8); DEBUG and TRACE share LOG_DEBUG because
// syslog has nothing lower.
const int SYSLOG_PRIORITIES[] = {LOG_EMERG,   LOG_ALERT,  LOG_CRIT,  LOG_ERR, LOG_WARNING,
                                 LOG_NOTICE,  LOG_INFO,   LOG_DEBUG, LOG_DEBUG};
const int PRIORITY_COUNT = static_cast<int>(sizeof(SYSLOG_PRIORITIES) / sizeof(SYSLOG_PRIORITIES[0]));

}  // namespace

AppSysLogger::AppSysLogger(const char* ident, APPLOG_SEVERITY threshold, const char* lockName)
    : AppLogger(lockName, threshold),
      identity(ident != nullptr && *ident != '\0' ? ident : "gridwarden") {
    openlog(identity.c_str(), LOG_PID, LOG_LOCAL5);
    syslog(LOG_INFO, "%s", "Starting new instance");
}

AppSysLogger::~AppSysLogger() {
    syslog(LOG_DEBUG, "%s", "Terminated");
    closelog();
}

int AppSysLogger::shutdown() {
    return 1;
}

int AppSysLogger::handleMessage(APPLOG_SEVERITY severity, const std::string& /*timestamp*/,
                                const std::string& text) {
    ScopedLock<AppSysLogger> guard(*this);
    // The text goes in as the argument of "%s", so percent signs in it are never read as a format.
    syslog(syslogPriority(severity), "%s", text.c_str());
    return 1;
}

int AppSysLogger::syslogPriority(APPLOG_SEVERITY severity) {
    const int index = static_cast<int>(severity);
    if (index < 0) {
        return LOG_EMERG;
    }
    // For example, severity 8 gives index 8, the last slot (LOG_DEBUG), and 12 falls past
    // PRIORITY_COUNT to LOG_DEBUG.
    return index < PRIORITY_COUNT ? SYSLOG_PRIORITIES[index] : LOG_DEBUG;
}
