/*
 * Checks the application object: the directories its configuration reports, the path it gives for
 * every file type with and without the backup flag, the debug lines it logs when constructed, and
 * its start, change and stop controls for the file and console logs. Path and directory checks go
 * through ZelvoApp::instance(). Lifecycle and log-control checks build short-lived TestApp objects
 * instead. All log output from either kind of object passes through the shared AppLog instance.
 * Each log test therefore stops or removes what it started, so that later tests see the log as it
 * was.
 */
#include "foundation/ZelvoApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/LogTestSupport.h"

using logtest::readLines;
using logtest::RecordingSink;
using logtest::TempDir;
using logtest::textsOf;

namespace {

// A separate application object (the product uses ZelvoApp::instance()).
class TestApp : public ZelvoApp {
public:
    // Constructed and destroyed inside single tests, so its construction messages can be counted
    // and its log settings end with the test.
    TestApp() = default;
};

// Each directory ends in a slash, and the expected file paths are built by appending a file name
// to it.
const std::string DATA = "/var/zelvoware/gridwarden/data/";
const std::string LOG = "/var/zelvoware/gridwarden/log/";
const std::string CONFIG = "/var/zelvoware/gridwarden/";
const std::string DRIVER = "/var/zelvoware/gridwarden/engine/";

struct FileCase {
    GW_FILE_TYPE type;
    const char* name;
    std::string normal;
    std::string backup;
};

// The order must match the order in which construction announces the files, since the lifecycle
// test compares those lines index by index. The device-event and e-mail event logs name the same
// path for both the normal and the backup file.
const std::vector<FileCase> FILE_CASES = {
    {GW_FILE_CONFIG, "GW_FILE_CONFIG", CONFIG + "gwconfig.ini", CONFIG + "gwconfig.bak"},
    {GW_FILE_DRIVER, "GW_FILE_DRIVER", DRIVER + "gridwrdn.dat", DRIVER + "gridwrdn.bak"},
    {GW_FILE_DATA_DEVICE_TEMPLATE, "GW_FILE_DATA_DEVICE_TEMPLATE", DATA + "gwdvctpl.dat", DATA + "gwdvctpl.bak"},
    {GW_FILE_DATA_REMOTE_TEMPLATE, "GW_FILE_DATA_REMOTE_TEMPLATE", DATA + "gwrmttpl.dat", DATA + "gwrmttpl.bak"},
    {GW_FILE_DATA_USER_TEMPLATE, "GW_FILE_DATA_USER_TEMPLATE", DATA + "gwusrtpl.dat", DATA + "gwusrtpl.bak"},
    {GW_FILE_EXT_CONSOLE, "GW_FILE_EXT_CONSOLE", DATA + "gwcnsext.dat", DATA + "gwcnsext.bak"},
    {GW_FILE_EXT_DEVICE, "GW_FILE_EXT_DEVICE", DATA + "gwdvcext.dat", DATA + "gwdvcext.bak"},
    {GW_FILE_EXT_REMOTE, "GW_FILE_EXT_REMOTE", DATA + "gwrmtext.dat", DATA + "gwrmtext.bak"},
    {GW_FILE_EXT_USER, "GW_FILE_EXT_USER", DATA + "gwusrext.dat", DATA + "gwusrext.bak"},
    {GW_FILE_LOG_APP, "GW_FILE_LOG_APP", LOG + "gridwarden.log", LOG + "gridwarden.bak"},
    {GW_FILE_LOG_DEVICE_EVENT, "GW_FILE_LOG_DEVICE_EVENT", DATA + "gwdlog", DATA + "gwdlog"},
    {GW_FILE_LOG_EVENT, "GW_FILE_LOG_EVENT", DATA + "gwlog.dat", DATA + "gwlog.bak"},
    {GW_FILE_LOG_EVENT_TXT, "GW_FILE_LOG_EVENT_TXT", DATA + "gwelog.txt", DATA + "gwelog.bak"},
    {GW_FILE_LOG_EVENT_EMAIL, "GW_FILE_LOG_EVENT_EMAIL", LOG + "eventlog.txt", LOG + "eventlog.txt"},
    {GW_FILE_LOG_NETEVENT, "GW_FILE_LOG_NETEVENT", DATA + "gwnlog.dat", DATA + "gwnlog.bak"},
    {GW_FILE_LOG_NETEVENT_TXT, "GW_FILE_LOG_NETEVENT_TXT", DATA + "gwnelog.txt", DATA + "gwnelog.bak"},
};

}  // namespace

TEST(ZelvoAppFiles, DirectoriesOfTheConfiguration) {
    AppConfig* config = ZelvoApp::instance()->getAppConfig();
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(DATA, config->getDataDirectory());
    EXPECT_EQ(LOG, config->getLogDirectory());
    EXPECT_EQ(CONFIG, config->getConfigurationDirectory());
    EXPECT_EQ(DRIVER, config->getDriverDirectory());
    // The call returns 1, and the data directory stays what it was before the call.
    EXPECT_EQ(1, config->initialize());
    EXPECT_EQ(DATA, config->getDataDirectory());
}

TEST(ZelvoAppFiles, EveryTypeWithAndWithoutBackup) {
    // Ties the table to the enum, so a new file type cannot go untested.
    ASSERT_EQ(static_cast<size_t>(ZelvoApp::FILE_TYPE_COUNT), FILE_CASES.size());
    ZelvoApp* app = ZelvoApp::instance();
    for (const FileCase& c : FILE_CASES) {
        SCOPED_TRACE(c.name);
        std::string path = "stale";
        EXPECT_EQ(0, app->getApplicationFile(path, c.type, 0));
        EXPECT_EQ(c.normal, path);
        EXPECT_EQ(0, app->getApplicationFile(path, c.type, 1));
        EXPECT_EQ(c.backup, path);
        EXPECT_EQ(0, app->getApplicationFile(path, c.type, 7));  // any non-zero flag
        EXPECT_EQ(c.backup, path);
    }
    // 16 is one past the last of the sixteen types. For each of these values the lookup returns 1
    // and empties the path instead of leaving the stale text.
    for (int outside : {16, -1, 1000}) {
        SCOPED_TRACE(outside);
        std::string path = "stale";
        EXPECT_EQ(1, app->getApplicationFile(path, static_cast<GW_FILE_TYPE>(outside), 0));
        EXPECT_EQ("", path);
    }
}

TEST(ZelvoAppLifecycle, ConstructionAnnouncesEveryFileWhenDebugIsLogged) {
    RecordingSink sink(APPLOG_DEBUG);
    ASSERT_EQ(1, AppLog::instance()->addAppLogger(&sink));
    // The sink first receives the messages already waiting in the backlog when it is added. They
    // are counted here and dropped below, so only the construction messages are compared.
    const size_t replayed = sink.count();  // whatever waited in the backlog
    { TestApp app; }
    std::vector<std::string> texts = sink.texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(replayed));
    // One creation line, then one "name = normal path" line per file type.
    ASSERT_EQ(1u + FILE_CASES.size(), texts.size());
    EXPECT_EQ("ZelvoApp instance created", texts[0]);
    for (size_t i = 0; i < FILE_CASES.size(); ++i) {
        EXPECT_EQ(std::string(FILE_CASES[i].name) + " = " + FILE_CASES[i].normal, texts[i + 1]);
    }

    // With no sink admitting DEBUG, nothing is built or handed on.
    sink.setMinimumSeverity(APPLOG_INFO);
    const size_t before = sink.count();
    { TestApp app; }
    EXPECT_EQ(before, sink.count());
    AppLog::instance()->removeAppLogger(&sink);
}

TEST(ZelvoAppLifecycle, InstanceIsOneObject) {
    EXPECT_EQ(ZelvoApp::instance(), ZelvoApp::instance());
    EXPECT_STREQ("ZelvoAppMutex_MUTEX", ZelvoApp::instance()->getName());
}

TEST(ZelvoAppLogControls, SecondFileLogKeepsTheFirst) {
    TempDir dir;
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");
    TestApp app;
    // With no file log running, the reported minimum severity is APPLOG_EMERGENCY.
    EXPECT_EQ(APPLOG_EMERGENCY, app.getFileLogMinimumSeverity());
    EXPECT_EQ(1, app.startFileLog(first.c_str(), APPLOG_DEBUG));
    // A second start still returns 1, but it opens no file and keeps the first file's severity.
    EXPECT_EQ(1, app.startFileLog(second.c_str(), APPLOG_ERROR));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(APPLOG_DEBUG, app.getFileLogMinimumSeverity());
    // A running sink that admits DEBUG makes the shared log report debug logging as on.
    EXPECT_TRUE(AppLog::instance()->isLoggingDebug());

    AppLog::instance()->log(APPLOG_DEBUG, "into the first file");
    // Once the threshold is raised to WARNING, the INFO line below is not written. The ERROR line
    // after the stop is not written either, so the DEBUG line stays last in the file.
    app.changeFileLogMinimumSeverity(APPLOG_WARNING);
    EXPECT_EQ(APPLOG_WARNING, app.getFileLogMinimumSeverity());
    AppLog::instance()->log(APPLOG_INFO, "below the new threshold");
    app.stopFileLog();
    EXPECT_EQ(APPLOG_EMERGENCY, app.getFileLogMinimumSeverity());
    // A second stop with no file log running does nothing.
    app.stopFileLog();  // nothing left to stop
    AppLog::instance()->log(APPLOG_ERROR, "after the file stop");

    const std::vector<std::string> texts = textsOf(readLines(first));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("into the first file", texts.back());
}

TEST(ZelvoAppLogControls, FileLogThatCannotOpenIsNotKept) {
    TempDir dir;
    TestApp app;
    // When the file cannot be opened, the start returns 0, records no file log, and does not block
    // a later start that succeeds.
    EXPECT_EQ(0, app.startFileLog(dir.file("missing/dir/app.log").c_str(), APPLOG_DEBUG));
    EXPECT_EQ(APPLOG_EMERGENCY, app.getFileLogMinimumSeverity());
    EXPECT_EQ(1, app.startFileLog(dir.file("app.log").c_str(), APPLOG_DEBUG));
    EXPECT_EQ(APPLOG_DEBUG, app.getFileLogMinimumSeverity());
    app.stopFileLog();
}

TEST(ZelvoAppLogControls, ConsoleLogOnStandardOutput) {
    TestApp app;
    EXPECT_EQ(APPLOG_EMERGENCY, app.getConsoleLogMinimumSeverity());
    // Capture begins before the console log starts, so everything it writes, up to its closing
    // line, is recorded.
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, app.startConsoleLog(APPLOG_INFO));
    // As with the file log, a second start keeps the first severity.
    EXPECT_EQ(1, app.startConsoleLog(APPLOG_TRACE));
    EXPECT_EQ(APPLOG_INFO, app.getConsoleLogMinimumSeverity());
    AppLog::instance()->log(APPLOG_INFO, "console line");
    AppLog::instance()->log(APPLOG_DEBUG, "hidden line");
    app.changeConsoleLogMinimumSeverity(APPLOG_DEBUG);
    EXPECT_EQ(APPLOG_DEBUG, app.getConsoleLogMinimumSeverity());
    AppLog::instance()->log(APPLOG_DEBUG, "debug line");
    app.stopConsoleLog();
    AppLog::instance()->log(APPLOG_ERROR, "after the console stop");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("[INFO] console line\n"));
    EXPECT_EQ(std::string::npos, out.find("hidden line"));
    EXPECT_NE(std::string::npos, out.find("[DEBUG] debug line\n"));
    // The farewell is the last line: nothing reaches the console after the stop.
    const std::string farewell = "[INFO] Stream Logger Shutdown\n";
    // The guard keeps the substr call below from going out of range when the output is shorter
    // than the farewell line.
    ASSERT_GE(out.size(), farewell.size());
    EXPECT_EQ(farewell, out.substr(out.size() - farewell.size()));
    EXPECT_EQ(APPLOG_EMERGENCY, app.getConsoleLogMinimumSeverity());
}
