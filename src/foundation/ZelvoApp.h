// The application object: knows where every file of the system lives and
// offers start, stop and threshold controls for a file sink and a console
// sink of the application log.
//
// Thread safety: instance() may be called from any thread. getAppConfig and
// getApplicationFile read data fixed at construction. The log controls take
// the object's mutex ("ZelvoAppMutex"), then (inside AppLog) the log's.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/AppLog.h"
#include "foundation/Mutex.h"

class AppFileLogger;
class AppStreamLogger;

// The application's directories; each ends with "/".
class AppConfig {
public:
    AppConfig();

    // A hook for configurations that must be prepared; changes nothing.
    int initialize() { return 1; }

    const std::string& getDataDirectory() const { return dataDirectory; }
    const std::string& getLogDirectory() const { return logDirectory; }
    const std::string& getConfigurationDirectory() const { return configurationDirectory; }
    const std::string& getDriverDirectory() const { return driverDirectory; }

private:
    std::string dataDirectory;
    std::string logDirectory;
    std::string configurationDirectory;
    std::string driverDirectory;
};

// The files of the system; see getApplicationFile.
enum GW_FILE_TYPE : int32_t {
    GW_FILE_CONFIG = 0,
    GW_FILE_DRIVER = 1,
    GW_FILE_DATA_DEVICE_TEMPLATE = 2,
    GW_FILE_DATA_REMOTE_TEMPLATE = 3,
    GW_FILE_DATA_USER_TEMPLATE = 4,
    GW_FILE_EXT_CONSOLE = 5,
    GW_FILE_EXT_DEVICE = 6,
    GW_FILE_EXT_REMOTE = 7,
    GW_FILE_EXT_USER = 8,
    GW_FILE_LOG_APP = 9,
    GW_FILE_LOG_DEVICE_EVENT = 10,
    GW_FILE_LOG_EVENT = 11,
    GW_FILE_LOG_EVENT_TXT = 12,
    GW_FILE_LOG_EVENT_EMAIL = 13,
    GW_FILE_LOG_NETEVENT = 14,
    GW_FILE_LOG_NETEVENT_TXT = 15
};

class ZelvoApp : public Lockable {
public:
    static constexpr int FILE_TYPE_COUNT = 16;

    // The process's application object, created by the first call and
    // destroyed at exit.
    static ZelvoApp* instance();

    // Deletes the AppConfig only: registered sinks belong to the log.
    virtual ~ZelvoApp();

    AppConfig* getAppConfig() { return appConfig; }

    // Fills path with directory + base name + extension of the type, the
    // extension replaced by ".bak" when backup is not 0 (types without an
    // extension ignore backup). Returns 0; for a type outside 0 to 15 clears
    // path and returns 1.
    int getApplicationFile(std::string& path, GW_FILE_TYPE type, int backup);

    // Creates, sets up and registers a file sink named "AppFileLogger" on
    // path (emptying the file) unless one exists; an existing one is left
    // unchanged and the result is 1. 0 when the file cannot be opened (no
    // sink is kept then).
    int startFileLog(const char* path, APPLOG_SEVERITY threshold);
    // The same for a console sink on standard output; 1.
    int startConsoleLog(APPLOG_SEVERITY threshold);
    // Shuts down, unregisters and deletes the sink, if it exists.
    void stopFileLog();
    void stopConsoleLog();

    void changeFileLogMinimumSeverity(APPLOG_SEVERITY threshold);
    void changeConsoleLogMinimumSeverity(APPLOG_SEVERITY threshold);
    // The sink's threshold, APPLOG_EMERGENCY when there is no sink.
    APPLOG_SEVERITY getFileLogMinimumSeverity();
    APPLOG_SEVERITY getConsoleLogMinimumSeverity();

protected:
    // The product uses instance(); a separate object is made only by tests.
    ZelvoApp();

private:
    AppConfig* appConfig;
    AppFileLogger* fileLogger;
    AppStreamLogger* streamLogger;
};
