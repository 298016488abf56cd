/*
 * Writes log messages that pass the sink's threshold as stamped lines to a borrowed stream, under
 * the sink's mutex. shutdown stamps a farewell line with the local time and sends it through the
 * same path.
 */
#include "foundation/AppStreamLogger.h"

#include "foundation/DateTime.h"

AppStreamLogger::AppStreamLogger(std::ostream& stream)
    : AppLogger("AppStreamLogger", APPLOG_INFO), os(stream) {}

int AppStreamLogger::shutdown() {
    std::string timestamp;
    DateTime::LocalTimeStamp(timestamp);
    handleMessage(APPLOG_INFO, timestamp, "Stream Logger Shutdown");
    return 1;
}

int AppStreamLogger::handleMessage(APPLOG_SEVERITY severity, const std::string& timestamp,
                                   const std::string& text) {
    ScopedLock<AppStreamLogger> guard(*this);
    // AppLog leaves filtering to each sink, so the threshold is tested here.
    if (isLogging(severity)) {
        writeLine(os, timestamp, severityStrings.getText(severity), text);
    }
    return 1;
}
