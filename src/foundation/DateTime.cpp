/*
 * Formats a stored epoch time as local or UTC text through one strftime helper, builds the log
 * time stamp from it, and sleeps for millisecond counts, going on after signal interruptions.
 */
#include "foundation/DateTime.h"

#include <cerrno>

namespace {

BOOL formatTime(const struct tm* broken, const char* format, std::string& out) {
    out.clear();
    if (broken == nullptr || format == nullptr || *format == '\0') {
        return FALSE;
    }
    char buffer[256];
    // strftime returns 0 both when the result does not fit the 256-byte buffer and when the result
    // is empty, so both cases give FALSE with out emptied.
    const size_t length = strftime(buffer, sizeof(buffer), format, broken);
    if (length == 0) {
        return FALSE;
    }
    out.assign(buffer, length);
    return TRUE;
}

}  // namespace

void DateTime::LocalTimeStamp(std::string& out) {
    LocalTimeStamp(time(nullptr), out);
}

void DateTime::LocalTimeStamp(time_t when, std::string& out) {
    DateTime(when).Format(TIMESTAMP_FORMAT, out);
}

BOOL DateTime::Format(const char* format, std::string& out) const {
    struct tm local;
    return formatTime(localtime_r(&m_time, &local), format, out);
}

BOOL DateTime::FormatUtc(const char* format, std::string& out) const {
    struct tm utc;
    return formatTime(gmtime_r(&m_time, &utc), format, out);
}

void Sleep(int ms) {
    if (ms <= 0) {
        return;
    }
    struct timespec remaining;
    remaining.tv_sec = ms / 1000;
    remaining.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep leaves the unslept time in its second argument when a signal
    // interrupts it; go on with that.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void ForceDelay(unsigned int ms) {
    // Masking keeps only the low 16 bits, so 70000 ms becomes 70000 - 65536 = 4464 ms.
    Sleep(static_cast<int>(ms & 0xFFFFu));
}
