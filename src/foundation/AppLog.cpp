/*
 * Implements the process-wide log. Messages are formatted, stamped and handed to every registered
 * sink under the log's lock. While no sink is registered they are kept in a bounded backlog, which
 * the first sink added receives. A global limit, recomputed whenever sinks are added or removed or
 * change their threshold, is compared with each message before formatting; each sink then applies
 * its own check. AppLogSeverity maps severities to the words written in lines and parses severity
 * names from requests.
 */
#include "foundation/AppLog.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/DateTime.h"
#include "foundation/ProcessSingleton.h"

namespace {

// Separates the severity, the time stamp and the text of a backlog entry.
const char BACKLOG_SEPARATOR = '\x08';

struct SeverityWord {
    APPLOG_SEVERITY severity;
    const char* word;
};

const SeverityWord SEVERITY_WORDS[] = {
    {APPLOG_EMERGENCY, "EMERGENCY"}, {APPLOG_ALERT, "ALERT"},   {APPLOG_CRITICAL, "CRITICAL"},
    {APPLOG_ERROR, "ERROR"},         {APPLOG_WARNING, "WARNING"}, {APPLOG_NOTICE, "NOTICE"},
    {APPLOG_INFO, "INFO"},           {APPLOG_DEBUG, "DEBUG"},   {APPLOG_TRACE, "TRACE"},
};

const std::string EMPTY_TEXT;

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits on the separator, dropping empty pieces.
std::vector<std::string> splitEntry(const std::string& entry) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The loop runs while start is at most the size, and empty pieces are skipped, so an entry
    // with an empty stamp or text gives fewer than three pieces.
    while (start <= entry.size()) {
        size_t end = entry.find(BACKLOG_SEPARATOR, start);
        if (end == std::string::npos) {
            end = entry.size();
        }
        if (end > start) {
            pieces.push_back(entry.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

bool parseDecimal(const std::string& text, long& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = strtol(text.c_str(), &end, 10);
    // Rejects trailing characters and values outside the range of long (errno is set); an empty
    // text is refused before strtol is called.
    return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

// ---------------------------------------------------------------- AppLogSeverity

const std::string& AppLogSeverity::getText(APPLOG_SEVERITY severity) const {
    const auto found = words.find(severity);
    // An unknown severity gets a shared empty string, so the returned reference stays valid for
    // the caller.
    return found == words.end() ? EMPTY_TEXT : found->second;
}

int AppLogSeverity::setText(APPLOG_SEVERITY severity, const char* text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    // Replaces the word for that severity only; reset() brings back the built-in words.
    words[severity] = text;
    return 1;
}

void AppLogSeverity::reset() {
    words.clear();
    for (const SeverityWord& row : SEVERITY_WORDS) {
        words[row.severity] = row.word;
    }
}

APPLOG_SEVERITY AppLogSeverity::parseLogSeverityRequest(const char* text, APPLOG_SEVERITY fallback) {
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    std::string request(text);
    size_t first = 0;
    while (first < request.size() && isTrimmed(request[first])) {
        ++first;
    }
    size_t last = request.size();
    while (last > first && isTrimmed(request[last - 1])) {
        --last;
    }
    // Trims blanks and line ends, then compares without regard to case: " warning" followed by a
    // carriage return gives APPLOG_WARNING, and any word not in the table gives the fallback.
    request = request.substr(first, last - first);
    for (const SeverityWord& row : SEVERITY_WORDS) {
        if (strcasecmp(request.c_str(), row.word) == 0) {
            return row.severity;
        }
    }
    return fallback;
}

// ---------------------------------------------------------------- AppLogEntry

void AppLogEntry::setHeader(const char* header) {
    // A null or empty header leaves the old one in place; logEntry refuses entries whose header is
    // empty.
    if (header != nullptr && *header != '\0') {
        m_header = header;
    }
}

void AppLogEntry::addExtraLine(const std::string& line) {
    if (!line.empty()) {
        m_extraLines.push_back(line);
    }
}

void AppLogEntry::addExtraLine(const char* line) {
    if (line != nullptr && *line != '\0') {
        m_extraLines.emplace_back(line);
    }
}

// ---------------------------------------------------------------- AppLogger

AppLogger::AppLogger(const char* lockName, APPLOG_SEVERITY threshold)
    : Lockable(lockName), severity(threshold), owner(nullptr) {}

AppLogger::~AppLogger() {
    // A sink deleted while still registered would leave a dangling pointer
    // in the log's list; take it out.
    AppLog* log = owner.load();
    if (log != nullptr) {
        log->removeAppLogger(this);
    }
}

void AppLogger::setMinimumSeverity(APPLOG_SEVERITY threshold) {
    severity.store(threshold, std::memory_order_relaxed);
    AppLog* log = owner.load();
    if (log != nullptr) {
        // The limit is recomputed under the log's lock because it walks the sink list.
        ScopedLock<AppLog> guard(*log);
        log->refreshLoggingLimit();
    }
}

void AppLogger::writeLine(std::ostream& os, const std::string& timestamp, const std::string& word,
                          const std::string& text) {
    os << timestamp << " [" << word << "] " << text << '\n';
    os.flush();
}

// ---------------------------------------------------------------- AppLog

AppLog* AppLog::instance() {
    static ProcessSingleton<AppLog> holder("AppLogCreationMutex");
    return holder.get([] { return new AppLog(); });
}

AppLog::AppLog() : Lockable("AppLogMutex"), loggingLimit(INT32_MAX) {}

AppLog::~AppLog() {
    ScopedLock<AppLog> guard(*this);
    for (AppLogger* logger : loggers) {
        // The owner is cleared before delete so that the sink's destructor does not call
        // removeAppLogger and erase from the list being walked.
        logger->owner.store(nullptr);
        logger->shutdown();
        delete logger;
    }
    loggers.clear();
    refreshLoggingLimit();
}

void AppLog::takeTimestamp(std::string& out) {
    DateTime::LocalTimeStamp(out);
}

int AppLog::log(APPLOG_SEVERITY severity, const char* text) {
    if (!isLogging(severity) || text == nullptr || *text == '\0') {
        return 0;
    }
    return handleMessage(severity, text);
}

int AppLog::logFormatted(APPLOG_SEVERITY severity, const char* format, ...) {
    if (!isLogging(severity) || format == nullptr || *format == '\0') {
        return 0;
    }
    // On the heap: threads may run with small stacks.
    std::unique_ptr<char[]> buffer(new char[FORMAT_BUFFER_SIZE]);
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer.get(), FORMAT_BUFFER_SIZE, format, args);
    va_end(args);
    // vsnprintf returns the full length it needed; a message that did not fit is dropped (0)
    // rather than logged cut short.
    if (length < 0 || static_cast<size_t>(length) >= FORMAT_BUFFER_SIZE) {
        return 0;
    }
    return handleMessage(severity, std::string(buffer.get(), static_cast<size_t>(length)));
}

int AppLog::logBytes(APPLOG_SEVERITY severity, const char* label, const unsigned char* data,
                     unsigned int count) {
    if (!isLogging(severity) || label == nullptr || *label == '\0' || data == nullptr || count == 0) {
        return 0;
    }
    char piece[32];
    snprintf(piece, sizeof(piece), " (%u) bytes: ", count);
    std::string text(label);
    text += piece;
    // Reserves about five characters per byte, the width of each formatted byte piece.
    text.reserve(text.size() + static_cast<size_t>(count) * 5);
    for (unsigned int i = 0; i < count; ++i) {
        snprintf(piece, sizeof(piece), "Ox%02X ", data[i]);
        text += piece;
    }
    return handleMessage(severity, text);
}

int AppLog::logEntry(APPLOG_SEVERITY severity, const AppLogEntry& entry) {
    if (entry.getHeader().empty() || !isLogging(severity)) {
        return 0;
    }
    std::string timestamp;
    // The stamp is taken once, before the lock, and shared by the header and every extra line.
    takeTimestamp(timestamp);
    ScopedLock<AppLog> guard(*this);
    if (loggers.empty()) {
        // With no sink, only the header goes to the backlog; the extra lines are not kept.
        appendToBacklog(severity, timestamp, entry.getHeader());
        return 1;
    }
    for (AppLogger* logger : loggers) {
        logger->handleMessage(severity, timestamp, entry.getHeader());
        for (const std::string& line : entry.getExtraLines()) {
            logger->handleMessage(severity, timestamp, line);
        }
    }
    return 1;
}

int AppLog::handleMessage(APPLOG_SEVERITY severity, const std::string& text) {
    if (!isLogging(severity)) {
        return 0;
    }
    std::string timestamp;
    takeTimestamp(timestamp);
    ScopedLock<AppLog> guard(*this);
    if (loggers.empty()) {
        appendToBacklog(severity, timestamp, text);
        return 1;
    }
    for (AppLogger* logger : loggers) {
        logger->handleMessage(severity, timestamp, text);
    }
    return 1;
}

void AppLog::appendToBacklog(APPLOG_SEVERITY severity, const std::string& timestamp,
                             const std::string& text) {
    if (backlog.size() >= MAX_BACKLOG) {
        // Drops the oldest entries so that the backlog holds at most MAX_BACKLOG after the push:
        // at MAX_BACKLOG entries, one is erased.
        backlog.erase(backlog.begin(), backlog.begin() + (backlog.size() - MAX_BACKLOG + 1));
    }
    // Stored as the severity number, a separator, the stamp, a separator and the text;
    // replayBacklog splits it apart again.
    std::string entry = std::to_string(static_cast<int32_t>(severity));
    entry += BACKLOG_SEPARATOR;
    entry += timestamp;
    entry += BACKLOG_SEPARATOR;
    entry += text;
    backlog.push_back(std::move(entry));
}

void AppLog::replayBacklog(AppLogger* logger) {
    for (const std::string& entry : backlog) {
        const std::vector<std::string> pieces = splitEntry(entry);
        long severity = 0;
        // A text holding the separator itself gives more pieces and is skipped.
        if (pieces.size() != 3 || !parseDecimal(pieces[0], severity) || severity < INT32_MIN ||
            severity > INT32_MAX) {
            continue;
        }
        logger->handleMessage(static_cast<APPLOG_SEVERITY>(severity), pieces[1], pieces[2]);
    }
    // Each entry is replayed once, with its own stamp and to this sink only; entries that were
    // skipped are gone as well.
    backlog.clear();
}

int AppLog::addAppLogger(AppLogger* logger) {
    if (logger == nullptr) {
        return 0;
    }
    ScopedLock<AppLog> guard(*this);
    // A sink belongs to at most one log.
    AppLog* expected = nullptr;
    // Claims the sink only if it has no owner, so a sink already registered with any log,
    // including this one, is refused with 0.
    if (!logger->owner.compare_exchange_strong(expected, this)) {
        return 0;
    }
    loggers.push_back(logger);
    if (!backlog.empty()) {
        // Only the first sink added after messages were backlogged receives them, through its own
        // handleMessage, before the limit is recomputed.
        replayBacklog(logger);
    }
    refreshLoggingLimit();
    return 1;
}

int AppLog::removeAppLogger(AppLogger* logger) {
    if (logger == nullptr) {
        return 0;
    }
    ScopedLock<AppLog> guard(*this);
    for (auto it = loggers.begin(); it != loggers.end(); ++it) {
        if (*it == logger) {
            loggers.erase(it);
            // Cleared so that the sink's destructor does not try to remove it a second time.
            logger->owner.store(nullptr);
            refreshLoggingLimit();
            return 1;
        }
    }
    return 0;
}

void AppLog::refreshLoggingLimit() {
    if (loggers.empty()) {
        // With no sink the limit is INT32_MAX, so that messages can still be taken into the
        // backlog.
        loggingLimit.store(INT32_MAX, std::memory_order_relaxed);
        return;
    }
    // Otherwise the limit becomes the largest threshold among the registered sinks: thresholds of
    // 3 and 7 give 7.
    int32_t limit = INT32_MIN;
    for (const AppLogger* logger : loggers) {
        const int32_t threshold = logger->severity.load(std::memory_order_relaxed);
        if (threshold > limit) {
            limit = threshold;
        }
    }
    loggingLimit.store(limit, std::memory_order_relaxed);
}
