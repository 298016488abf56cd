// Log sink that writes lines to an output stream (the console's standard
// output in the daemon). Each line is "<stamp> [<WORD>] <text>".
//
// Thread safety: handleMessage takes the sink's mutex. The stream must
// outlive the sink.
#pragma once

#include <ostream>
#include <string>

#include "foundation/AppLog.h"

class AppStreamLogger : public AppLogger {
public:
    // Lock name "AppStreamLogger", threshold APPLOG_INFO.
    explicit AppStreamLogger(std::ostream& stream);

    // Writes "Stream Logger Shutdown" at APPLOG_INFO (when admitted); 1.
    int shutdown() override;
    // Writes the line if admitted; always 1.
    int handleMessage(APPLOG_SEVERITY severity, const std::string& timestamp,
                      const std::string& text) override;

private:
    AppLogSeverity severityStrings;
    std::ostream& os;
};
