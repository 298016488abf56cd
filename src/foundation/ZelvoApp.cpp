/*
 * Provides the process-wide application object, created on the first instance() call. It owns the
 * directory configuration and the optional file and console loggers it registers with the AppLog
 * singleton. Application file paths come from a table indexed by GW_FILE_TYPE: a configured
 * directory, a base name, and either the row's extension or a backup suffix. Each logger start,
 * stop and severity call holds the object's own lock, so callers see a logger either fully
 * registered or absent. The constructor builds appConfig before listing paths because
 * getApplicationFile dereferences it.
 */
#include "foundation/ZelvoApp.h"

#include <atomic>
#include <iostream>

#include "foundation/AppFileLogger.h"
#include "foundation/AppStreamLogger.h"
#include "foundation/ProcessSingleton.h"

namespace {

enum DirectoryKind { DIR_CONFIGURATION, DIR_DRIVER, DIR_DATA, DIR_LOG };

// The path is directory + baseName + extension, so a row with a null extension gives baseName
// unchanged. name is printed only in the constructor's debug listing.
struct ApplicationFileRow {
    const char* name;
    DirectoryKind directory;
    const char* baseName;
    const char* extension;  // null: none, and no backup name either
    // When false, a backup request still gets the normal extension.
    bool hasBackup;
};

// Indexed by GW_FILE_TYPE.
const ApplicationFileRow APPLICATION_FILES[ZelvoApp::FILE_TYPE_COUNT] = {
    {"GW_FILE_CONFIG", DIR_CONFIGURATION, "gwconfig", ".ini", true},
    {"GW_FILE_DRIVER", DIR_DRIVER, "gridwrdn", ".dat", true},
    {"GW_FILE_DATA_DEVICE_TEMPLATE", DIR_DATA, "gwdvctpl", ".dat", true},
    {"GW_FILE_DATA_REMOTE_TEMPLATE", DIR_DATA, "gwrmttpl", ".dat", true},
    {"GW_FILE_DATA_USER_TEMPLATE", DIR_DATA, "gwusrtpl", ".dat", true},
    {"GW_FILE_EXT_CONSOLE", DIR_DATA, "gwcnsext", ".dat", true},
    {"GW_FILE_EXT_DEVICE", DIR_DATA, "gwdvcext", ".dat", true},
    {"GW_FILE_EXT_REMOTE", DIR_DATA, "gwrmtext", ".dat", true},
    {"GW_FILE_EXT_USER", DIR_DATA, "gwusrext", ".dat", true},
    {"GW_FILE_LOG_APP", DIR_LOG, "gridwarden", ".log", true},
    {"GW_FILE_LOG_DEVICE_EVENT", DIR_DATA, "gwdlog", nullptr, false},
    {"GW_FILE_LOG_EVENT", DIR_DATA, "gwlog", ".dat", true},
    {"GW_FILE_LOG_EVENT_TXT", DIR_DATA, "gwelog", ".txt", true},
    {"GW_FILE_LOG_EVENT_EMAIL", DIR_LOG, "eventlog.txt", nullptr, false},
    {"GW_FILE_LOG_NETEVENT", DIR_DATA, "gwnlog", ".dat", true},
    {"GW_FILE_LOG_NETEVENT_TXT", DIR_DATA, "gwnelog", ".txt", true},
};

// Unknown kinds fall back to the data directory. Directories are joined to base names with no
// separator added, so each must end in one, as the defaults do.
const std::string& directoryOf(const AppConfig& config, DirectoryKind kind) {
    switch (kind) {
        case DIR_CONFIGURATION:
            return config.getConfigurationDirectory();
        case DIR_DRIVER:
            return config.getDriverDirectory();
        case DIR_LOG:
            return config.getLogDirectory();
        case DIR_DATA:
        default:
            return config.getDataDirectory();
    }
}

}  // namespace

AppConfig::AppConfig()
    : dataDirectory("/var/zelvoware/gridwarden/data/"),
      logDirectory("/var/zelvoware/gridwarden/log/"),
      configurationDirectory("/var/zelvoware/gridwarden/"),
      driverDirectory("/var/zelvoware/gridwarden/engine/") {}

ZelvoApp* ZelvoApp::instance() {
    // As a function-local static, the holder is constructed once even when first calls race
    // (C++11). The lambda serves holder.get as the factory for the instance.
    static ProcessSingleton<ZelvoApp> holder("ZelvoAppCreationMutex");
    return holder.get([] { return new ZelvoApp(); });
}

ZelvoApp::ZelvoApp()
    : Lockable("ZelvoAppMutex"), appConfig(nullptr), fileLogger(nullptr), streamLogger(nullptr) {
    AppLog* log = AppLog::instance();
    log->log(APPLOG_DEBUG, "ZelvoApp instance created");
    appConfig = new AppConfig();
    // Lists every type's primary path (backup 0). The loop index addresses both GW_FILE_TYPE and
    // APPLICATION_FILES, so each printed name matches its path.
    if (log->isLoggingDebug()) {
        std::string path;
        for (int type = 0; type < FILE_TYPE_COUNT; ++type) {
            getApplicationFile(path, static_cast<GW_FILE_TYPE>(type), 0);
            log->logFormatted(APPLOG_DEBUG, "%s = %s", APPLICATION_FILES[type].name, path.c_str());
        }
    }
}

ZelvoApp::~ZelvoApp() {
    delete appConfig;
}

// Returns 0 on success; an out-of-range type clears path and returns 1. Example: GW_FILE_CONFIG
// with backup 1 gives configuration directory + base name + ".bak" instead of ".ini".
// GW_FILE_LOG_DEVICE_EVENT gives data directory + base name whatever backup is.
int ZelvoApp::getApplicationFile(std::string& path, GW_FILE_TYPE type, int backup) {
    const int index = static_cast<int>(type);
    if (index < 0 || index >= FILE_TYPE_COUNT) {
        path.clear();
        return 1;
    }
    const ApplicationFileRow& row = APPLICATION_FILES[index];
    path = directoryOf(*appConfig, row.directory);
    path += row.baseName;
    if (row.extension != nullptr) {
        path += (backup != 0 && row.hasBackup) ? ".bak" : row.extension;
    }
    return 0;
}

// Returns 1 when a file logger already runs (path and threshold then ignored) or when the new one
// opened. Returns 0 when the file cannot be opened; that logger is deleted and nothing is
// registered.
int ZelvoApp::startFileLog(const char* path, APPLOG_SEVERITY threshold) {
    ScopedLock<ZelvoApp> guard(*this);
    if (fileLogger != nullptr) {
        return 1;
    }
    AppFileLogger* logger = new AppFileLogger(path, "AppFileLogger");
    if (!logger->isFileOpen()) {
        delete logger;
        return 0;
    }
    // The threshold is set before registration, so the logger takes no messages under its default
    // threshold.
    logger->setMinimumSeverity(threshold);
    AppLog::instance()->addAppLogger(logger);
    fileLogger = logger;
    return 1;
}

int ZelvoApp::startConsoleLog(APPLOG_SEVERITY threshold) {
    ScopedLock<ZelvoApp> guard(*this);
    if (streamLogger == nullptr) {
        // Creation is not checked, unlike the file logger. A later call keeps the existing logger
        // and its threshold and still returns 1.
        streamLogger = new AppStreamLogger(std::cout);
        streamLogger->setMinimumSeverity(threshold);
        AppLog::instance()->addAppLogger(streamLogger);
    }
    return 1;
}

void ZelvoApp::stopFileLog() {
    ScopedLock<ZelvoApp> guard(*this);
    if (fileLogger != nullptr) {
        // Shut down and unregistered before deletion, so AppLog no longer holds the pointer once
        // it is freed; fileLogger is reset so that a later start can create a new one.
        fileLogger->shutdown();
        AppLog::instance()->removeAppLogger(fileLogger);
        delete fileLogger;
        fileLogger = nullptr;
    }
}

void ZelvoApp::stopConsoleLog() {
    ScopedLock<ZelvoApp> guard(*this);
    if (streamLogger != nullptr) {
        // Same order as stopFileLog, for the same reason.
        streamLogger->shutdown();
        AppLog::instance()->removeAppLogger(streamLogger);
        delete streamLogger;
        streamLogger = nullptr;
    }
}

void ZelvoApp::changeFileLogMinimumSeverity(APPLOG_SEVERITY threshold) {
    ScopedLock<ZelvoApp> guard(*this);
    if (fileLogger != nullptr) {
        fileLogger->setMinimumSeverity(threshold);
    }
}

void ZelvoApp::changeConsoleLogMinimumSeverity(APPLOG_SEVERITY threshold) {
    ScopedLock<ZelvoApp> guard(*this);
    if (streamLogger != nullptr) {
        streamLogger->setMinimumSeverity(threshold);
    }
}

APPLOG_SEVERITY ZelvoApp::getFileLogMinimumSeverity() {
    ScopedLock<ZelvoApp> guard(*this);
    // APPLOG_EMERGENCY is reported when no file logger runs; the console getter below does the
    // same.
    return fileLogger != nullptr ? fileLogger->getMinimumSeverity() : APPLOG_EMERGENCY;
}

APPLOG_SEVERITY ZelvoApp::getConsoleLogMinimumSeverity() {
    ScopedLock<ZelvoApp> guard(*this);
    return streamLogger != nullptr ? streamLogger->getMinimumSeverity() : APPLOG_EMERGENCY;
}
