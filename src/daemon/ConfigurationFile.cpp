/*
 * Reads the configuration file into a MessageTable once and copies its keys into the daemon
 * globals. It sets daemonizing, the syslog, file and console log levels, and builds a
 * ShutdownEngine that is left in shutdownEngine for the daemon main to attach. The file given on
 * the command line is used, else gridwarden.conf in the application's configuration directory;
 * only a missing file is an error. The file sink is opened here at once, so the file-creation mask
 * set earlier applies to it.
 */
#include "daemon/ConfigurationFile.h"

#include <string>

#include "agent/DaemonGlobals.h"
#include "engine/server/ShutdownEngine.h"
#include "foundation/AppFileLogger.h"
#include "foundation/AppLog.h"
#include "foundation/FileUtility.h"
#include "foundation/MessageTable.h"
#include "foundation/StringUtility.h"
#include "foundation/ZelvoApp.h"

namespace {

// The key's text, or `absent` when the key is missing, is parsed as a severity; `fallback` goes to
// the parser along with it.
int levelOf(const MessageTable& table, const char* key, const char* absent, APPLOG_SEVERITY fallback) {
    const std::string text = table.getMessage(key, absent);
    return AppLogSeverity::parseLogSeverityRequest(text.c_str(), fallback);
}

// Replaces any earlier file sink by one on `path` at the configured level.
void startFileSink(const std::string& path) {
    AppLog* log = AppLog::instance();
    // The old sink is taken off the log before it is deleted, so the log never holds a freed
    // logger.
    if (appFileLogger != nullptr) {
        log->removeAppLogger(appFileLogger);
        delete appFileLogger;
        appFileLogger = nullptr;
    }
    AppFileLogger* sink = new AppFileLogger(path.c_str(), "AppFileLogger");
    // appFileLoggerLevel must already be set; processConfigurationFile assigns it just before this
    // call.
    sink->setMinimumSeverity(static_cast<APPLOG_SEVERITY>(appFileLoggerLevel));
    appFileLogger = sink;
    log->addAppLogger(sink);
    // The sink stays registered even when its file did not open; the error goes out through the
    // log's other sinks.
    if (!sink->isFileOpen()) {
        log->logFormatted(APPLOG_ERROR, "[processConfigurationFile] Cannot open log file '%s'", path.c_str());
    }
}

typedef BOOL (ShutdownEngine::*TextSetter)(const char*);

// Passes a key's text to a setter when it is not empty.
void applyText(const MessageTable& table, const char* key, const char* absent, ShutdownEngine* engine,
               TextSetter setter) {
    const std::string value = table.getMessage(key, absent);
    if (!value.empty()) {
        (engine->*setter)(value.c_str());
    }
}

// Passes a key's value to a setter when it reads as an unsigned number.
void applyNumber(const MessageTable& table, const char* key, ShutdownEngine* engine,
                 void (ShutdownEngine::*setter)(unsigned int)) {
    unsigned int seconds = 0;
    // A missing key reads as "0" and so sets 0. Text that is not a number leaves the built-in
    // value.
    if (StringUtility::fromString(seconds, table.getMessage(key, "0"))) {
        (engine->*setter)(seconds);
    }
}

void buildShutdownEngine(const MessageTable& table) {
    ShutdownEngine* engine = new ShutdownEngine();
    std::string executable;
    // Without a shutdown executable no engine exists at all: shutdownEngine stays null and the
    // daemon attaches none.
    if (!engine->findShutdownExecutable(executable)) {
        delete engine;
        shutdownEngine = nullptr;
        return;
    }
    // These are built-in values; the keys below override them.
    engine->setShutdownExecutable(executable.c_str());
    engine->setShutdownOption("");
    engine->setShutdownTime("now");
    engine->setShutdownMessage("Gridwarden beginning system shutdown");
    engine->setShutdownInitWait(0);
    engine->setRebootOption("REBOOT");
    engine->setRebootTime("now");
    engine->setRebootMessage("Gridwarden beginning system reboot");
    engine->setRebootInitWait(0);

    // The options are set even when the key is missing, so a missing "reboot.option" replaces
    // "REBOOT" with an empty option.
    engine->setShutdownOption(table.getMessage("shutdown.option", "").c_str());
    // A missing key yields the absent text "+1", which is not empty, so it replaces "now". Only a
    // key present with an empty value keeps "now". The messages behave the same way with their own
    // absent texts.
    applyText(table, "shutdown.time", "+1", engine, &ShutdownEngine::setShutdownTime);
    applyText(table, "shutdown.message", "SYSTEM SHUTDOWN", engine, &ShutdownEngine::setShutdownMessage);
    applyNumber(table, "shutdown.initwait", engine, &ShutdownEngine::setShutdownInitWait);
    engine->setRebootOption(table.getMessage("reboot.option", "").c_str());
    applyText(table, "reboot.time", "+1", engine, &ShutdownEngine::setRebootTime);
    applyText(table, "reboot.message", "HALT", engine, &ShutdownEngine::setRebootMessage);
    applyNumber(table, "reboot.initwait", engine, &ShutdownEngine::setRebootInitWait);
    shutdownEngine = engine;
}

}  // namespace

int processConfigurationFile() {
    AppLog* log = AppLog::instance();
    log->log(APPLOG_DEBUG, "Parsing Configuration File");

    if (!confPath.empty()) {
        if (!FileUtility::fileExists(confPath.c_str())) {
            log->logFormatted(APPLOG_ERROR, "Requested configuration file '%s' does not exist!", confPath.c_str());
            return 0;
        }
    } else {
        // The path found is stored in confPath and kept for later use.
        confPath = ZelvoApp::instance()->getAppConfig()->getConfigurationDirectory() + "gridwarden.conf";
        if (!FileUtility::fileExists(confPath.c_str())) {
            log->logFormatted(APPLOG_ERROR, "Failed to find global configuration file '%s'", confPath.c_str());
            return 0;
        }
    }

    const MessageTable table(confPath.c_str());
    // A file with no entries is not an error. Every setting keeps its earlier value, including a
    // console mode chosen on the command line, and no shutdown engine is built.
    if (table.size() == 0) {
        log->logFormatted(APPLOG_INFO, "Configuration file '%s' contains no variable overrides.", confPath.c_str());
        return 1;
    }
    log->logFormatted(APPLOG_DEBUG, "Parsing configuration file '%s'", confPath.c_str());

    // Only "false", in any letter case, turns daemonizing off. Any other text, or a missing key,
    // turns it on.
    std::string daemonizeValue = table.getMessage("daemonize", "TRUE");
    StringUtility::toLower(daemonizeValue);
    runningInBackground = daemonizeValue == "false" ? 0 : 1;

    const std::string syslogLevel = table.getMessage("syslog.level", "ERROR");
    // Only the exact text "NONE" stores -1, which main uses to remove the syslog sink. "none"
    // instead goes to the severity parser.
    appSysLoggerLevel = syslogLevel == "NONE" ? -1 : levelOf(table, "syslog.level", "ERROR", APPLOG_ERROR);

    const std::string logFile = table.getMessage("filelog.file", "");
    if (!logFile.empty()) {
        appFileLoggerLevel = levelOf(table, "filelog.level", "INFO", APPLOG_INFO);
        startFileSink(logFile);
    }
    // A missing key reads as "INFO"; the DEBUG fallback is only handed to the parser.
    appConsoleLoggerLevel = levelOf(table, "consolelog.level", "INFO", APPLOG_DEBUG);

    buildShutdownEngine(table);
    return 1;
}
