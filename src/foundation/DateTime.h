// Date and time helpers: a point in time in seconds since the epoch and the
// local time stamp that begins every log line.
//
// Thread safety: LocalTimeStamp may be called from any thread (it uses the
// re-entrant localtime_r). A DateTime object is not shared between threads.
#pragma once

#include <ctime>
#include <string>

class DateTime {
public:
    // The current time.
    DateTime() : m_time(time(nullptr)) {}
    explicit DateTime(time_t when) : m_time(when) {}

    // The current local time as "%m/%d/%Y %H:%M:%S", for example
    // "07/04/2010 14:03:59" (19 characters).
    static void LocalTimeStamp(std::string& out);

    time_t m_time;
};
