// Date and time helpers: a point in time in seconds since the epoch, the
// local time stamp that begins every log line, and millisecond sleeps.
//
// Thread safety: every function may be called from any thread (formatting
// uses the re-entrant localtime_r and gmtime_r). A DateTime object is not
// shared between threads.
#pragma once

#include <ctime>
#include <string>

#include "foundation/Types.h"

class DateTime {
public:
    // The format of the log's time stamp, for example "07/04/2010 14:03:59"
    // (19 characters).
    static constexpr const char* TIMESTAMP_FORMAT = "%m/%d/%Y %H:%M:%S";

    // The current time.
    DateTime() : m_time(time(nullptr)) {}
    explicit DateTime(time_t when) : m_time(when) {}

    // The current local time as TIMESTAMP_FORMAT; empty when the time
    // cannot be converted.
    static void LocalTimeStamp(std::string& out);
    // The same for a given time.
    static void LocalTimeStamp(time_t when, std::string& out);

    // m_time as local time (or UTC) in a strftime format. FALSE, with out
    // emptied, for a null or empty format, a time that cannot be converted
    // or a result longer than 255 characters.
    BOOL Format(const char* format, std::string& out) const;
    BOOL FormatUtc(const char* format, std::string& out) const;

    time_t m_time;
};

// Sleeps ms milliseconds; a signal that interrupts the sleep does not end
// it early. A zero or negative time returns at once.
void Sleep(int ms);

// Sleeps ms modulo 65536 milliseconds (the delay is a 16-bit count).
void ForceDelay(unsigned int ms);
