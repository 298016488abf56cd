#include "daemon/ConfigurationFile.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/DaemonGlobals.h"
#include "engine/server/ShutdownEngine.h"
#include "foundation/AppFileLogger.h"
#include "support/LogTestSupport.h"
#include "support/Process.h"

namespace {

// Resets the daemon settings and captures what the reader logs; the
// recording sink and any sink or shutdown engine the reader made are
// released at the end.
class ConfigurationFileTest : public testing::Test {
protected:
    // The null pointers let a test tell whether the reader made a shutdown engine or a file
    // logger; TearDown deletes whatever it made.
    void SetUp() override {
        runningInBackground = 1;
        appSysLoggerLevel = APPLOG_INFO;
        appConsoleLoggerLevel = APPLOG_DEBUG;
        appFileLoggerLevel = APPLOG_INFO;
        confPath.clear();
        shutdownEngine = nullptr;
        appFileLogger = nullptr;
        // Every message logged from here on reaches the sink, which is where logged() looks.
        AppLog::instance()->addAppLogger(&sink);
        // The recording stand-in is the shutdown command the search finds.
        savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (std::string(GW_SUPPORT_DIR) + "/bin").c_str(), 1);
    }
    // The file logger is removed from AppLog before it is deleted, and both pointers are nulled so
    // the next SetUp starts without them.
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        AppLog::instance()->removeAppLogger(&sink);
        if (appFileLogger != nullptr) {
            AppLog::instance()->removeAppLogger(appFileLogger);
            delete appFileLogger;
            appFileLogger = nullptr;
        }
        delete shutdownEngine;
        shutdownEngine = nullptr;
    }

    // Each call overwrites the same file in the temporary directory and returns the reader's
    // result.
    int readText(const std::string& text) {
        confPath = dir.file("gridwarden.conf");
        gwtest::writeFile(confPath, text);
        return processConfigurationFile();
    }
    // The whole message must match one recorded text exactly; a substring does not count.
    bool logged(const std::string& text) {
        const std::vector<std::string> texts = sink.texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    logtest::RecordingSink sink;
    logtest::TempDir dir;
    std::string savedPath;
};

// Expected state after reading text; the five shutdown strings are checked only when engine says a
// shutdown engine should exist.
struct Case {
    const char* name;
    std::string text;
    int background;
    int syslogLevel;
    int consoleLevel;
    bool engine;
    std::string shutdownTime;
    std::string shutdownMessage;
    std::string shutdownOption;
    std::string rebootOption;
    std::string rebootMessage;
};

TEST_F(ConfigurationFileTest, KeysSetTheDaemonAndTheShutdownEngine) {
    // Every file with at least one key leaves syslog at error and the console at info unless it
    // sets them itself, and makes an engine. Files with no keys keep SetUp's info and debug levels
    // and make no engine.
    const std::vector<Case> cases = {
        {"daemonize only", "daemonize = false\n", 0, APPLOG_ERROR, APPLOG_INFO, true, "+1", "SYSTEM SHUTDOWN", "",
         "-r", "HALT"},
        {"upper-case FALSE", "daemonize=FALSE\n", 0, APPLOG_ERROR, APPLOG_INFO, true, "+1", "SYSTEM SHUTDOWN", "",
         "-r", "HALT"},
        {"no detaches", "daemonize = no\n", 1, APPLOG_ERROR, APPLOG_INFO, true, "+1", "SYSTEM SHUTDOWN", "", "-r",
         "HALT"},
        {"syslog NONE", "syslog.level = NONE\n", 1, -1, APPLOG_INFO, true, "+1", "SYSTEM SHUTDOWN", "", "-r", "HALT"},
        {"syslog none is a level word", "syslog.level = none\n", 1, APPLOG_ERROR, APPLOG_INFO, true, "+1",
         "SYSTEM SHUTDOWN", "", "-r", "HALT"},
        {"unknown level words", "syslog.level = loud\nconsolelog.level = loud\n", 1, APPLOG_ERROR, APPLOG_DEBUG, true,
         "+1", "SYSTEM SHUTDOWN", "", "-r", "HALT"},
        {"known level words", "syslog.level = Warning \nconsolelog.level = TRACE\n", 1, APPLOG_WARNING, APPLOG_TRACE,
         true, "+1", "SYSTEM SHUTDOWN", "", "-r", "HALT"},
        {"empty time keeps the preset", "shutdown.time =\nshutdown.message =\n", 1, APPLOG_ERROR, APPLOG_INFO, true,
         "now", "Gridwarden beginning system shutdown", "", "-r", "HALT"},
        {"shutdown keys",
         "shutdown.option = halt\nshutdown.time = 12:05\nshutdown.message = Bye\nreboot.option = SKIPFSCK\n"
         "reboot.message = Back soon\n",
         1, APPLOG_ERROR, APPLOG_INFO, true, "12:5", "Bye", "-h", "-f", "Back soon"},
        {"rejected values keep the preset", "shutdown.option = sideways\nshutdown.time = 25:00\nreboot.option = x\n",
         1, APPLOG_ERROR, APPLOG_INFO, true, "now", "SYSTEM SHUTDOWN", "", "-r", "HALT"},
        {"last line wins", "daemonize = false\ndaemonize = true\n", 1, APPLOG_ERROR, APPLOG_INFO, true, "+1",
         "SYSTEM SHUTDOWN", "", "-r", "HALT"},
        {"comments only", "# nothing here\n   # nor here\n", 1, APPLOG_INFO, APPLOG_DEBUG, false, "", "", "", "", ""},
        {"empty file", "", 1, APPLOG_INFO, APPLOG_DEBUG, false, "", "", "", "", ""},
    };
    // Runs TearDown then SetUp by hand, so each case starts with fresh globals, a fresh PATH and
    // no engine or file logger left from the case before.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(readText(c.text), 1) << c.name;
        EXPECT_EQ(runningInBackground, c.background) << c.name;
        EXPECT_EQ(appSysLoggerLevel, c.syslogLevel) << c.name;
        EXPECT_EQ(appConsoleLoggerLevel, c.consoleLevel) << c.name;
        ASSERT_EQ(shutdownEngine != nullptr, c.engine) << c.name;
        if (c.engine) {
            // Found through the PATH set in SetUp, which is why it is the support directory's
            // command.
            EXPECT_EQ(shutdownEngine->getShutdownExecutable(), std::string(GW_SUPPORT_DIR) + "/bin/shutdown");
            EXPECT_EQ(shutdownEngine->getShutdownTime(), c.shutdownTime) << c.name;
            EXPECT_EQ(shutdownEngine->getShutdownMessage(), c.shutdownMessage) << c.name;
            EXPECT_EQ(shutdownEngine->getShutdownOption(), c.shutdownOption) << c.name;
            EXPECT_EQ(shutdownEngine->getRebootOption(), c.rebootOption) << c.name;
            // No case sets a reboot time, so every engine keeps the same value.
            EXPECT_EQ(shutdownEngine->getRebootTime(), "+1") << c.name;
            EXPECT_EQ(shutdownEngine->getRebootMessage(), c.rebootMessage) << c.name;
        } else {
            // With no engine to inspect, the log message is the proof that the file was read and
            // found empty of keys.
            EXPECT_TRUE(logged("Configuration file '" + confPath + "' contains no variable overrides.")) << c.name;
        }
    }
}

TEST_F(ConfigurationFileTest, MissingFilesEndTheStart) {
    // A missing file gives 0, the result that ends the start, and is reported in the log.
    confPath = "/nonexistent/gridwarden.conf";
    EXPECT_EQ(processConfigurationFile(), 0);
    EXPECT_TRUE(logged("Requested configuration file '/nonexistent/gridwarden.conf' does not exist!"));
}

TEST_F(ConfigurationFileTest, NoShutdownEngineWithoutAShutdownCommand) {
    // The temporary directory holds no shutdown command, so the search must fall back to
    // /sbin/shutdown.
    setenv("PATH", dir.path.c_str(), 1);
    // The fallback /sbin/shutdown is hidden from a child process by an
    // empty file system mounted over /sbin in a mount namespace of its own.
    const int cannotHide = 77;
    // The mount changes happen only in the child, so the parent's view of /sbin is untouched.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making / recursively private keeps the tmpfs mount from spreading out of the new
        // namespace; if /sbin/shutdown is still visible afterwards, hiding failed.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/sbin", "tmpfs", 0, nullptr) != 0 || access("/sbin/shutdown", F_OK) == 0) {
            _exit(cannotHide);
        }
        // The child reports through its exit status, since expectations failing in a forked child
        // would not reach the parent's results.
        const bool refused = readText("daemonize = false\n") == 1 && shutdownEngine == nullptr &&
                             logged("Failed to locate system shutdown executable; shutdown not possible");
        // _exit skips atexit handlers and static destructors, so the child does not run the test
        // framework's end-of-run work a second time.
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(gwtest::reapChild(child, &status), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Without root or mount namespaces the check cannot be made, so the test is skipped instead of
    // failed.
    if (WEXITSTATUS(status) == cannotHide) {
        GTEST_SKIP() << "cannot hide /sbin/shutdown here (needs root and mount namespaces)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a shutdown engine was made, or the message is missing";
}

TEST_F(ConfigurationFileTest, FileLogSinkAtItsLevelAndUnopenableFileReported) {
    const std::string logPath = dir.file("gw.log");
    EXPECT_EQ(readText("filelog.file = " + logPath + "\n"), 1);
    ASSERT_NE(appFileLogger, nullptr);
    // With no filelog.level key, the sink takes the info level that SetUp put in
    // appFileLoggerLevel.
    EXPECT_EQ(appFileLogger->getMinimumSeverity(), APPLOG_INFO);
    EXPECT_EQ(static_cast<AppFileLogger*>(appFileLogger)->getFilePath(), logPath);

    // A second read replaces the sink; a debug level is taken.
    EXPECT_EQ(readText("filelog.file = " + logPath + "\nfilelog.level = debug\n"), 1);
    // The level key updates both the new sink and the global it is read from.
    EXPECT_EQ(appFileLogger->getMinimumSeverity(), APPLOG_DEBUG);
    EXPECT_EQ(appFileLoggerLevel, APPLOG_DEBUG);

    // An unopenable log path does not stop the start: the result is still 1, and the failure is
    // only logged.
    EXPECT_EQ(readText("filelog.file = /nonexistent/dir/gw.log\n"), 1);
    EXPECT_TRUE(logged("[processConfigurationFile] Cannot open log file '/nonexistent/dir/gw.log'"));
}

}  // namespace
