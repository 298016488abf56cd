/*
 * Exercises the three concrete sinks (file, stream and syslog) and the local time stamp, mostly by
 * calling a sink's handleMessage directly and sometimes by routing messages through a
 * logtest::TestLog. The file sink tests cover the written line shape "stamp [SEVERITY] text",
 * threshold filtering, truncation of an existing file on open, a sink whose file cannot be opened,
 * and rotation once a line limit is reached, with and without a backup file. The stream sink tests
 * check output to an ostringstream and the farewell line that shutdown writes. The syslog tests
 * check the severity-to-priority table and that message text is never used as a format.
 */
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/AppFileLogger.h"
#include "support/LogTestSupport.h"
#include "foundation/AppStreamLogger.h"
#include "foundation/AppSysLogger.h"
#include "foundation/DateTime.h"

using logtest::readLines;
using logtest::TempDir;
using logtest::textsOf;

namespace {

// Matches a written line: group 1 is the severity word and group 2 the text, so "07/04/2010
// 14:03:59 [ERROR] exact" yields "ERROR" and "exact".
const std::regex LINE_SHAPE(R"(^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2} \[([A-Z]+)\] (.*)$)");

// Writes "line 1" ... "line n" (from first) at ERROR straight into a sink.
void writeLines(AppLogger& sink, int first, int last) {
    for (int i = first; i <= last; ++i) {
        // ASSERT_EQ in a void helper returns only from writeLines, not from the calling test. The
        // fixed stamp keeps the written lines identical from run to run.
        ASSERT_EQ(1, sink.handleMessage(APPLOG_ERROR, "07/04/2010 14:03:59", "line " + std::to_string(i)));
    }
}

std::vector<std::string> numbered(int first, int last) {
    std::vector<std::string> lines;
    for (int i = first; i <= last; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    return lines;
}

}  // namespace

// ------------------------------------------------------------ time stamp

TEST(AppLogSinksTimeStamp, LocalTimeStampShape) {
    std::string stamp;
    DateTime::LocalTimeStamp(stamp);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})"))) << stamp;
    // 19 characters: a 10-character date, one space and an 8-character time.
    EXPECT_EQ(19u, stamp.size());
}

// ------------------------------------------------------------ file sink

TEST(AppLogFileSink, WritesStampedLinesAtItsThreshold) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    {
        // Leaves older content in the file so that the two-line count below shows that
        // constructing the sink emptied it.
        std::ofstream old(path);
        old << "left from an earlier run\n";
    }
    logtest::TestLog log(true);
    // Heap-allocated and removed from the log before it is deleted. A log deletes the sinks still
    // registered when it is destroyed, as AppLog_test shows.
    AppFileLogger* sink = new AppFileLogger(path.c_str(), "AppFileLogger");
    EXPECT_TRUE(sink->isFileOpen());
    EXPECT_EQ(path, sink->getFilePath());
    EXPECT_EQ(APPLOG_ERROR, sink->getMinimumSeverity());
    // A limit of 0 leaves rotation off. The short-file test below writes four lines with this
    // default and nothing is dropped.
    EXPECT_EQ(0u, sink->getMaxLinesInFile());
    EXPECT_TRUE(sink->isKeepBackup());
    EXPECT_STREQ("AppFileLogger_MUTEX", sink->getName());
    log.addAppLogger(sink);

    log.log(APPLOG_ERROR, "text");
    // WARNING is less severe than the ERROR threshold, so it is skipped. CRITICAL has a smaller
    // severity value and passes.
    log.log(APPLOG_WARNING, "not admitted");
    log.log(APPLOG_CRITICAL, "more severe");

    const std::vector<std::string> lines = readLines(path);
    ASSERT_EQ(2u, lines.size());  // opening emptied the old file
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, LINE_SHAPE)) << lines[0];
    EXPECT_EQ("ERROR", match[1]);
    EXPECT_EQ("text", match[2]);
    ASSERT_TRUE(std::regex_match(lines[1], match, LINE_SHAPE)) << lines[1];
    EXPECT_EQ("CRITICAL", match[1]);

    // The stamp passed to handleMessage is written verbatim ahead of the bracketed severity.
    EXPECT_EQ(1, sink->handleMessage(APPLOG_ERROR, "07/04/2010 14:03:59", "exact"));
    EXPECT_EQ("07/04/2010 14:03:59 [ERROR] exact", readLines(path).back());
    log.removeAppLogger(sink);
    delete sink;
}

// A sink that cannot open its file reports an empty path, and every write, rotate and open attempt
// returns 0. Shutdown still returns 1.
TEST(AppLogFileSink, UnopenableFileLeavesAQuietClosedSink) {
    TempDir dir;
    const std::string missing = dir.file("no/such/dir/app.log");
    AppFileLogger sink(missing.c_str(), "AppFileLogger");
    EXPECT_FALSE(sink.isFileOpen());
    EXPECT_EQ("", sink.getFilePath());
    EXPECT_EQ(0, sink.handleMessage(APPLOG_EMERGENCY, "stamp", "lost"));
    EXPECT_EQ(0, sink.rotateFile());
    EXPECT_EQ(0, sink.openFile(nullptr));
    EXPECT_EQ(0, sink.openFile(""));
    EXPECT_EQ(0, sink.openFile(missing.c_str()));
    EXPECT_EQ(1, sink.shutdown());

    // Through the log: nothing crashes, the message is simply not written.
    logtest::TestLog log;
    log.addAppLogger(&sink);
    // The log reports 1 because its gate admitted the message. The result does not show that a
    // sink wrote it.
    EXPECT_EQ(1, log.log(APPLOG_ERROR, "handed to a closed sink"));
    log.removeAppLogger(&sink);

    // A later openFile brings it back.
    EXPECT_EQ(1, sink.openFile(dir.file("late.log").c_str()));
    EXPECT_EQ(1, sink.handleMessage(APPLOG_ERROR, "stamp", "found"));
    EXPECT_EQ(std::vector<std::string>{"found"}, textsOf(readLines(dir.file("late.log"))));
}

TEST(AppLogFileSink, ShutdownClosesTheFile) {
    TempDir dir;
    AppFileLogger sink(dir.file("app.log").c_str(), "AppFileLogger");
    EXPECT_EQ(1, sink.shutdown());
    EXPECT_FALSE(sink.isFileOpen());
    EXPECT_EQ(0, sink.handleMessage(APPLOG_ERROR, "stamp", "after shutdown"));
    EXPECT_TRUE(readLines(dir.file("app.log")).empty());
}

TEST(AppLogFileSink, RotationToBackup) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    {
        std::ofstream stale(path + ".bak");
        stale << "stale backup\n";
    }
    AppFileLogger sink(path.c_str(), "AppFileLogger");
    sink.setMaxLinesInFile(3);
    writeLines(sink, 1, 3);
    EXPECT_EQ(numbered(1, 3), textsOf(readLines(path + ".bak")));
    EXPECT_TRUE(readLines(path).empty());
    writeLines(sink, 4, 7);
    EXPECT_EQ(numbered(4, 6), textsOf(readLines(path + ".bak")));
    EXPECT_EQ(numbered(7, 7), textsOf(readLines(path)));
}

TEST(AppLogFileSink, RotationWithoutBackupDropsTheOldestHalf) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    AppFileLogger sink(path.c_str(), "AppFileLogger");
    sink.setKeepBackup(FALSE);
    sink.setMaxLinesInFile(5);
    writeLines(sink, 1, 5);  // 5 lines: drop 2
    EXPECT_EQ(numbered(3, 5), textsOf(readLines(path)));
    writeLines(sink, 6, 7);  // 5 lines again: drop 2
    EXPECT_EQ(numbered(5, 7), textsOf(readLines(path)));
    writeLines(sink, 8, 8);
    EXPECT_EQ(numbered(5, 8), textsOf(readLines(path)));
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));

    // Never more lines are dropped than the file holds: here the file was
    // replaced under the sink by one of a single line.
    const std::string shortPath = dir.file("short.log");
    AppFileLogger shortFile(shortPath.c_str(), "AppFileLogger");
    shortFile.setKeepBackup(FALSE);
    writeLines(shortFile, 1, 4);
    {
        std::ofstream replacement(shortPath + ".new");
        replacement << "only line\n";
    }
    // The sink's count reaches 5 with the fifth write, but the file at the path now holds only one
    // line. The drop is clamped to that one line, so the file ends empty and the sink keeps
    // writing there.
    std::filesystem::rename(shortPath + ".new", shortPath);
    shortFile.setMaxLinesInFile(5);
    writeLines(shortFile, 5, 5);  // count 5: drop 2, but the file holds 1
    EXPECT_TRUE(shortFile.isFileOpen());
    EXPECT_TRUE(readLines(shortPath).empty());
    writeLines(shortFile, 6, 6);
    EXPECT_EQ(numbered(6, 6), textsOf(readLines(shortPath)));
}

// When the old file cannot be renamed or reread, the sink keeps logging into
// the log path instead of going silent.
TEST(AppLogFileSink, FailedRotationReopensForAppending) {
    const struct {
        const char* what;
        BOOL keepBackup;
        bool blockBackupName;  // a non-empty directory where the backup goes
        bool removeLogFile;    // the file disappears under the sink
        std::vector<std::string> expected;
    } cases[] = {
        {"rename refused", TRUE, true, false, numbered(1, 5)},
        {"log file gone, with backup", TRUE, false, true, numbered(4, 5)},
        {"log file gone, without backup", FALSE, false, true, numbered(4, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("app.log");
        if (c.blockBackupName) {
            std::filesystem::create_directories(path + ".bak/inside");
        }
        AppFileLogger sink(path.c_str(), "AppFileLogger");
        sink.setKeepBackup(c.keepBackup);
        sink.setMaxLinesInFile(3);
        writeLines(sink, 1, 2);
        if (c.removeLogFile) {
            ASSERT_EQ(0, unlink(path.c_str()));
        }
        writeLines(sink, 3, 3);  // the rotation fails here
        EXPECT_TRUE(sink.isFileOpen());
        writeLines(sink, 4, 5);
        EXPECT_EQ(c.expected, textsOf(readLines(path)));
        // A rotation requested explicitly afterwards reports 1 in every case.
        EXPECT_EQ(1, sink.rotateFile());
    }
}

// ------------------------------------------------------------ stream sink

TEST(AppLogStreamSink, WritesLinesAndAFarewell) {
    std::ostringstream out;
    AppStreamLogger sink(out);
    EXPECT_EQ(APPLOG_INFO, sink.getMinimumSeverity());
    EXPECT_STREQ("AppStreamLogger_MUTEX", sink.getName());
    EXPECT_EQ(1, sink.handleMessage(APPLOG_INFO, "07/04/2010 14:03:59", "shown"));
    // A message below the INFO threshold still returns 1 but writes nothing.
    EXPECT_EQ(1, sink.handleMessage(APPLOG_DEBUG, "07/04/2010 14:03:59", "hidden"));
    EXPECT_EQ("07/04/2010 14:03:59 [INFO] shown\n", out.str());

    // Shutdown writes a farewell line at INFO with the current stamp. The second getline reads
    // that line.
    EXPECT_EQ(1, sink.shutdown());
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, LINE_SHAPE)) << line;
    EXPECT_EQ("INFO", match[1]);
    EXPECT_EQ("Stream Logger Shutdown", match[2]);
}

TEST(AppLogStreamSink, FarewellFollowsTheThreshold) {
    std::ostringstream out;
    AppStreamLogger sink(out);
    sink.setMinimumSeverity(APPLOG_WARNING);
    // The farewell is an INFO message, so a WARNING threshold suppresses it and the stream stays
    // empty.
    EXPECT_EQ(1, sink.shutdown());
    EXPECT_EQ("", out.str());
}

// ------------------------------------------------------------ syslog sink

TEST(AppLogSysSink, PriorityTable) {
    // TRACE and values above it map to LOG_DEBUG, and a negative value maps to LOG_EMERG.
    const struct {
        int severity;
        int priority;
    } cases[] = {
        {APPLOG_EMERGENCY, LOG_EMERG}, {APPLOG_ALERT, LOG_ALERT},     {APPLOG_CRITICAL, LOG_CRIT},
        {APPLOG_ERROR, LOG_ERR},       {APPLOG_WARNING, LOG_WARNING}, {APPLOG_NOTICE, LOG_NOTICE},
        {APPLOG_INFO, LOG_INFO},       {APPLOG_DEBUG, LOG_DEBUG},     {APPLOG_TRACE, LOG_DEBUG},
        {9, LOG_DEBUG},                {-1, LOG_EMERG},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.priority, AppSysLogger::syslogPriority(static_cast<APPLOG_SEVERITY>(c.severity)))
            << c.severity;
    }
}

TEST(AppLogSysSink, WritesWhateverTheLogHandsIt) {
    AppSysLogger sink("gwlogtest", APPLOG_INFO, "AppSysLogger");
    EXPECT_EQ(APPLOG_INFO, sink.getMinimumSeverity());
    EXPECT_STREQ("AppSysLogger_MUTEX", sink.getName());
    // A text with conversion specifiers is data, not a format.
    EXPECT_EQ(1, sink.handleMessage(APPLOG_DEBUG, "stamp", "gwlogtest %s %n %d"));
    EXPECT_EQ(1, sink.shutdown());
}
