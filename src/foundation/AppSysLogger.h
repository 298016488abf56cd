// Log sink that passes messages to the system log (facility LOCAL5, with the
// process id). The text alone is written, without stamp or severity word.
//
// The sink applies no threshold of its own: it writes every message the log
// hands it; its threshold only counts in AppLog::isLogging.
//
// Thread safety: handleMessage may be called from any thread. openlog is
// process-wide: the identity of the last sink created is the one used.
#pragma once

#include <string>

#include "foundation/AppLog.h"

class AppSysLogger : public AppLogger {
public:
    // Opens the system log under ident ("gridwarden" when null or empty) and
    // writes "Starting new instance".
    AppSysLogger(const char* ident, APPLOG_SEVERITY threshold, const char* lockName);
    // Writes "Terminated" and closes the system log.
    ~AppSysLogger() override;

    // Nothing to do; 1.
    int shutdown() override;
    // Writes the text; always 1.
    int handleMessage(APPLOG_SEVERITY severity, const std::string& timestamp,
                      const std::string& text) override;

    // The syslog priority of a severity: EMERGENCY..INFO to LOG_EMERG..LOG_INFO,
    // DEBUG and TRACE (and anything beyond) to LOG_DEBUG, below 0 to LOG_EMERG.
    static int syslogPriority(APPLOG_SEVERITY severity);

private:
    AppLogSeverity severityStrings;
    // openlog keeps the pointer it is given, so the text lives here.
    std::string identity;
};
