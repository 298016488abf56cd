// The process-wide application log and the base class of its sinks.
//
// Every component writes messages with a severity to the one AppLog
// (AppLog::instance()). AppLog stamps each message with the local time and
// hands it to every registered sink (AppLogger) in registration order; each
// sink applies its own threshold. Messages written before the first sink is
// registered wait in a small backlog (the newest 64) and are replayed into
// that first sink only.
//
// Thread safety: any thread may log. AppLog holds its mutex ("AppLogMutex")
// while it appends to the backlog or calls the sinks, so all sinks see the
// messages in one order; a sink takes its own mutex inside handleMessage.
// Lock order: the log's mutex, then a sink's mutex. All mutexes are
// recursive, so a sink may log from inside its own handling.
// isLogging() takes no lock: the log keeps the most permissive threshold of
// its sinks in an atomic that registration, removal and every sink's
// setMinimumSeverity keep current. Callers test it (or isLoggingDebug() and
// friends) before building expensive messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/Types.h"

// Lower number = more severe.
enum APPLOG_SEVERITY : int32_t {
    APPLOG_EMERGENCY = 0,
    APPLOG_ALERT = 1,
    APPLOG_CRITICAL = 2,
    APPLOG_ERROR = 3,
    APPLOG_WARNING = 4,
    APPLOG_NOTICE = 5,
    APPLOG_INFO = 6,
    APPLOG_DEBUG = 7,
    APPLOG_TRACE = 8
};

// The words of the severities ("EMERGENCY" ... "TRACE"). Each sink holds its
// own copy, so a sink may change its words without touching the others.
// Not synchronised: guarded by the owning sink.
class AppLogSeverity {
public:
    AppLogSeverity() { reset(); }

    // The word of a severity; an empty string for a value without a word.
    const std::string& getText(APPLOG_SEVERITY severity) const;
    // Replaces a word; 0 (refused) for a null or empty text.
    int setText(APPLOG_SEVERITY severity, const char* text);
    // Restores the nine standard words.
    void reset();

    // A severity word of the configuration file ("error", " Debug\r\n", ...):
    // trimmed of blanks, tabs, CR and LF at both ends and compared without
    // case. A null, empty or unknown text gives the fallback.
    static APPLOG_SEVERITY parseLogSeverityRequest(const char* text, APPLOG_SEVERITY fallback);

private:
    std::map<int32_t, std::string> words;
};

// A message of several lines: a header and extra lines, logged with one time
// stamp. Not synchronised.
class AppLogEntry {
public:
    AppLogEntry() = default;

    // A null or empty header is ignored.
    void setHeader(const char* header);
    // Empty lines are ignored.
    void addExtraLine(const std::string& line);
    void addExtraLine(const char* line);

    const std::string& getHeader() const { return m_header; }
    const std::vector<std::string>& getExtraLines() const { return m_extraLines; }

private:
    std::string m_header;
    std::vector<std::string> m_extraLines;
};

class AppLog;

// Base class of the sinks. A sink admits a message when its severity number
// is less than or equal to the sink's threshold.
//
// A registered sink belongs to the log, which shuts it down and deletes it
// at exit; a sink removed with removeAppLogger belongs to whoever removed it.
// Remove a sink from the log before deleting it.
class AppLogger : public Lockable {
public:
    AppLogger(const char* lockName, APPLOG_SEVERITY threshold);
    virtual ~AppLogger();

    // Ends the sink's output (closes a file, writes a farewell line, ...).
    virtual int shutdown() = 0;
    // Writes one message if the sink's threshold admits it. Called by AppLog
    // under the log's mutex.
    virtual int handleMessage(APPLOG_SEVERITY severity, const std::string& timestamp,
                              const std::string& text) = 0;

    APPLOG_SEVERITY getMinimumSeverity() const {
        return static_cast<APPLOG_SEVERITY>(severity.load(std::memory_order_relaxed));
    }
    // Sets the threshold and, when the sink is registered, updates the log's
    // gate. Takes the log's mutex: do not call it while holding this sink's
    // mutex.
    void setMinimumSeverity(APPLOG_SEVERITY threshold);

    BOOL isLogging(APPLOG_SEVERITY level) const {
        return static_cast<int32_t>(level) <= severity.load(std::memory_order_relaxed);
    }
    BOOL isLoggingEmergency() const { return isLogging(APPLOG_EMERGENCY); }
    BOOL isLoggingAlert() const { return isLogging(APPLOG_ALERT); }
    BOOL isLoggingCritical() const { return isLogging(APPLOG_CRITICAL); }
    BOOL isLoggingError() const { return isLogging(APPLOG_ERROR); }
    BOOL isLoggingWarning() const { return isLogging(APPLOG_WARNING); }
    BOOL isLoggingNotice() const { return isLogging(APPLOG_NOTICE); }
    BOOL isLoggingInfo() const { return isLogging(APPLOG_INFO); }
    BOOL isLoggingDebug() const { return isLogging(APPLOG_DEBUG); }
    BOOL isTracing() const { return isLogging(APPLOG_TRACE); }

protected:
    // One log line: the time stamp, " [", the word, "] ", the text, a line
    // end; then the stream is flushed.
    static void writeLine(std::ostream& os, const std::string& timestamp, const std::string& word,
                          const std::string& text);

private:
    friend class AppLog;

    std::atomic<int32_t> severity;
    // The log this sink is registered with, or null.
    std::atomic<AppLog*> owner;
};

class AppLog : public Lockable {
public:
    // Entries kept while no sink is registered.
    static constexpr size_t MAX_BACKLOG = 64;
    // Size of the buffer of logFormatted; results of this many characters or
    // more are dropped.
    static constexpr size_t FORMAT_BUFFER_SIZE = 4096;

    // The process's log, created by the first call and destroyed at exit.
    static AppLog* instance();

    // Shuts down and deletes every registered sink.
    virtual ~AppLog();

    // All of these return 1 when the message was handed on, 0 when not.
    int log(APPLOG_SEVERITY severity, const char* text);
    int logFormatted(APPLOG_SEVERITY severity, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Logs "<label> (<count>) bytes: " followed by "OxHH " for every byte.
    int logBytes(APPLOG_SEVERITY severity, const char* label, const unsigned char* data,
                 unsigned int count);
    // The header and then each extra line, as separate messages with one
    // time stamp; with no sink only the header goes to the backlog.
    int logEntry(APPLOG_SEVERITY severity, const AppLogEntry& entry);

    // Registers a sink (replaying the backlog into it when it is the first).
    // 0 for null or a sink already registered.
    int addAppLogger(AppLogger* logger);
    // Unregisters a sink without deleting it. 0 for null or a sink that is
    // not registered.
    int removeAppLogger(AppLogger* logger);

    // True when no sink is registered or some sink admits the severity.
    // Lock-free.
    BOOL isLogging(APPLOG_SEVERITY severity) const {
        return static_cast<int32_t>(severity) <= loggingLimit.load(std::memory_order_relaxed);
    }
    BOOL isLoggingAlert() const { return isLogging(APPLOG_ALERT); }
    BOOL isLoggingCritical() const { return isLogging(APPLOG_CRITICAL); }
    BOOL isLoggingError() const { return isLogging(APPLOG_ERROR); }
    BOOL isLoggingWarning() const { return isLogging(APPLOG_WARNING); }
    BOOL isLoggingNotice() const { return isLogging(APPLOG_NOTICE); }
    BOOL isLoggingInfo() const { return isLogging(APPLOG_INFO); }
    BOOL isLoggingDebug() const { return isLogging(APPLOG_DEBUG); }
    BOOL isTracing() const { return isLogging(APPLOG_TRACE); }

protected:
    // The product uses instance(); a separate log is made only by tests.
    AppLog();
    // The stamp of a message: the local time (DateTime::LocalTimeStamp).
    virtual void takeTimestamp(std::string& out);

private:
    friend class AppLogger;

    // Stamps the message and hands it to the sinks (or the backlog).
    int handleMessage(APPLOG_SEVERITY severity, const std::string& text);
    // Caller holds the log's mutex.
    void appendToBacklog(APPLOG_SEVERITY severity, const std::string& timestamp,
                         const std::string& text);
    void replayBacklog(AppLogger* logger);
    void refreshLoggingLimit();

    std::vector<AppLogger*> loggers;
    std::vector<std::string> backlog;
    // The most permissive threshold of the registered sinks; INT32_MAX
    // (everything) while none is registered.
    std::atomic<int32_t> loggingLimit;
};
