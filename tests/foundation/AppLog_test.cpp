/*
 * Tests AppLog, the process-wide dispatcher: it checks a message's severity against a gate and
 * then hands it to the registered AppLogger sinks, here mostly logtest::RecordingSink instances
 * that record what they receive. The areas covered are the backlog kept while no sink is
 * registered and its replay to the first sink, the gate following the most permissive registered
 * threshold, argument validation and size limits of log, logFormatted, logBytes and logEntry,
 * registration ownership rules, the singleton, parsing of severity words, and concurrent logging
 * while sinks and thresholds change.
 */
#include "foundation/AppLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppFileLogger.h"
#include "foundation/AppStreamLogger.h"
#include "support/LogTestSupport.h"

using logtest::RecordingSink;
using logtest::TestLog;

// ------------------------------------------------------------ backlog

TEST(AppLogBacklog, FirstSinkGetsNewest64WithStoredStampsSecondSinkNone) {
    TestLog log;
    // 70 messages with no sink registered, alternating ERROR for odd i and TRACE for even i. With
    // no sinks the gate admits everything, so all 70 return 1.
    for (int i = 1; i <= 70; ++i) {
        ASSERT_EQ(1, log.logFormatted(i % 2 ? APPLOG_ERROR : APPLOG_TRACE, "message %d", i));
    }
    RecordingSink first;
    RecordingSink second;
    ASSERT_EQ(1, log.addAppLogger(&first));
    const std::vector<logtest::Record> replayed = first.taken();
    // Only the newest 64 are kept: 70 - 64 + 1 = 7, so the replay runs from message 7 to message
    // 70.
    ASSERT_EQ(64u, replayed.size());
    for (size_t k = 0; k < replayed.size(); ++k) {
        // Replay keeps logging order, so k = 0 is message 7, replayed with the stamp stored when
        // it was logged, "T7".
        const int i = static_cast<int>(k) + 7;
        SCOPED_TRACE(i);
        EXPECT_EQ("message " + std::to_string(i), replayed[k].text);
        EXPECT_EQ("T" + std::to_string(i), replayed[k].timestamp);
        EXPECT_EQ(i % 2 ? APPLOG_ERROR : APPLOG_TRACE, replayed[k].severity);
    }

    // The backlog is replayed only to the first sink. A second sink added later receives nothing
    // from it.
    ASSERT_EQ(1, log.addAppLogger(&second));
    EXPECT_EQ(0u, second.count());

    // Once sinks exist, messages go to all of them and not to a backlog.
    log.log(APPLOG_ERROR, "live");
    EXPECT_EQ("live", first.taken().back().text);
    EXPECT_EQ(std::vector<std::string>{"live"}, second.texts());

    log.removeAppLogger(&first);
    log.removeAppLogger(&second);
}

TEST(AppLogBacklog, OnlyWellFormedEntriesAreReplayed) {
    TestLog log;
    log.log(APPLOG_INFO, "before");
    // Texts containing byte 0x08, even alone, are not replayed. Of an entry, only its header is
    // kept in the backlog.
    log.log(APPLOG_INFO, "holds \x08 the separator");
    log.log(APPLOG_INFO, "\x08");
    AppLogEntry entry;
    entry.setHeader("entry header");
    entry.addExtraLine("extra line kept out of the backlog");
    EXPECT_EQ(1, log.logEntry(APPLOG_WARNING, entry));
    log.log(APPLOG_INFO, "after");

    RecordingSink sink;
    log.addAppLogger(&sink);
    EXPECT_EQ((std::vector<std::string>{"before", "entry header", "after"}), sink.texts());
    log.removeAppLogger(&sink);
}

// ------------------------------------------------------------ the gate

TEST(AppLogGate, FollowsTheMostPermissiveRegisteredSink) {
    TestLog log;
    RecordingSink console(APPLOG_INFO);
    RecordingSink file(APPLOG_ERROR);

    struct Step {
        const char* what;
        std::function<void()> action;
        APPLOG_SEVERITY lastAdmitted;  // APPLOG_TRACE + 1 stands for "everything"
    };
    const int everything = APPLOG_TRACE + 1;
    const std::vector<Step> steps = {
        {"no sink", [] {}, static_cast<APPLOG_SEVERITY>(everything)},
        {"console at INFO", [&] { log.addAppLogger(&console); }, APPLOG_INFO},
        {"file at ERROR added", [&] { log.addAppLogger(&file); }, APPLOG_INFO},
        {"console raised to ALERT", [&] { console.setMinimumSeverity(APPLOG_ALERT); }, APPLOG_ERROR},
        {"file lowered to DEBUG", [&] { file.setMinimumSeverity(APPLOG_DEBUG); }, APPLOG_DEBUG},
        {"file removed", [&] { log.removeAppLogger(&file); }, APPLOG_ALERT},
        {"removed file changed", [&] { file.setMinimumSeverity(APPLOG_TRACE); }, APPLOG_ALERT},
        {"console removed", [&] { log.removeAppLogger(&console); },
         static_cast<APPLOG_SEVERITY>(everything)},
    };
    for (const Step& step : steps) {
        step.action();
        SCOPED_TRACE(step.what);
        for (int severity = APPLOG_EMERGENCY; severity <= APPLOG_TRACE; ++severity) {
            // Expects TRUE for each severity up to and including lastAdmitted, and FALSE for each
            // one after it.
            EXPECT_EQ(severity <= step.lastAdmitted ? TRUE : FALSE,
                      log.isLogging(static_cast<APPLOG_SEVERITY>(severity)))
                << "severity " << severity;
        }
    }
}

TEST(AppLogGate, ShorthandsMatchTheirSeverity) {
    TestLog log;
    RecordingSink sink(APPLOG_NOTICE);
    log.addAppLogger(&sink);
    EXPECT_TRUE(log.isLoggingAlert());
    EXPECT_TRUE(log.isLoggingCritical());
    EXPECT_TRUE(log.isLoggingError());
    EXPECT_TRUE(log.isLoggingWarning());
    EXPECT_TRUE(log.isLoggingNotice());
    EXPECT_FALSE(log.isLoggingInfo());
    EXPECT_FALSE(log.isLoggingDebug());
    EXPECT_FALSE(log.isTracing());
    // A sink answers the same shorthand questions against its own threshold.
    EXPECT_TRUE(sink.isLoggingNotice());
    EXPECT_FALSE(sink.isLoggingInfo());
    log.removeAppLogger(&sink);
}

TEST(AppLogGate, RefusedMessagesReachNoSink) {
    TestLog log;
    RecordingSink sink(APPLOG_ERROR);
    log.addAppLogger(&sink);
    unsigned char byte = 1;
    AppLogEntry entry;
    entry.setHeader("header");
    // Each of the four message paths returns 0 for a message the gate refuses, and the sink
    // receives nothing.
    EXPECT_EQ(0, log.log(APPLOG_DEBUG, "below the threshold"));
    EXPECT_EQ(0, log.logFormatted(APPLOG_DEBUG, "below %s", "the threshold"));
    EXPECT_EQ(0, log.logBytes(APPLOG_DEBUG, "below", &byte, 1));
    EXPECT_EQ(0, log.logEntry(APPLOG_DEBUG, entry));
    EXPECT_EQ(0u, sink.count());
    log.removeAppLogger(&sink);
}

// ------------------------------------------------------------ messages

TEST(AppLogMessages, InvalidArgumentsAreRefused) {
    TestLog log;
    RecordingSink sink;
    log.addAppLogger(&sink);
    unsigned char bytes[] = {1, 2};
    AppLogEntry noHeader;
    noHeader.addExtraLine("line");

    // Null or empty text, format or label, a null byte pointer, a zero byte count, and an entry
    // without a header are each refused with 0.
    EXPECT_EQ(0, log.log(APPLOG_ERROR, ""));
    EXPECT_EQ(0, log.log(APPLOG_ERROR, nullptr));
    EXPECT_EQ(0, log.logFormatted(APPLOG_ERROR, nullptr));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    EXPECT_EQ(0, log.logFormatted(APPLOG_ERROR, ""));
#pragma GCC diagnostic pop
    EXPECT_EQ(0, log.logBytes(APPLOG_ERROR, nullptr, bytes, 2));
    EXPECT_EQ(0, log.logBytes(APPLOG_ERROR, "", bytes, 2));
    EXPECT_EQ(0, log.logBytes(APPLOG_ERROR, "Frame", nullptr, 2));
    EXPECT_EQ(0, log.logBytes(APPLOG_ERROR, "Frame", bytes, 0));
    EXPECT_EQ(0, log.logEntry(APPLOG_ERROR, noHeader));
    EXPECT_EQ(0u, sink.count());
    log.removeAppLogger(&sink);
}

TEST(AppLogMessages, FormattedResultOf4096OrMoreIsDropped) {
    TestLog log;
    RecordingSink sink;
    log.addAppLogger(&sink);
    const struct {
        size_t length;
        int result;
    } cases[] = {{1, 1}, {4094, 1}, {4095, 1}, {4096, 0}, {4097, 0}, {10000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        const size_t before = sink.count();
        EXPECT_EQ(c.result, log.logFormatted(APPLOG_ERROR, "%s", text.c_str()));
        ASSERT_EQ(before + static_cast<size_t>(c.result), sink.count());
        if (c.result == 1) {
            EXPECT_EQ(text, sink.taken().back().text);
        }
    }
    EXPECT_EQ(1, log.logFormatted(APPLOG_ERROR, "%d-%s-%u", -5, "ab", 7u));
    EXPECT_EQ("-5-ab-7", sink.taken().back().text);
    log.removeAppLogger(&sink);
}

TEST(AppLogMessages, LogBytesDumpsEveryByte) {
    TestLog log;
    RecordingSink sink;
    log.addAppLogger(&sink);
    const struct {
        std::vector<unsigned char> bytes;
        // Each byte is written as "Ox" plus two uppercase hex digits and a space, after "label
        // (count) bytes: ".
        const char* text;
    } cases[] = {
        {{0x00, 0xff}, "Frame (2) bytes: Ox00 OxFF "},
        {{0x1f, 0xa0}, "Frame (2) bytes: Ox1F OxA0 "},
        {{0x0a}, "Frame (1) bytes: Ox0A "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1, log.logBytes(APPLOG_ERROR, "Frame", c.bytes.data(),
                                  static_cast<unsigned int>(c.bytes.size())));
        EXPECT_EQ(c.text, sink.taken().back().text);
    }
    // A dump longer than the formatting buffer is still logged whole.
    const std::vector<unsigned char> big(2000, 0xab);
    EXPECT_EQ(1, log.logBytes(APPLOG_ERROR, "Big", big.data(), 2000));
    // "Big (2000) bytes: " is 18 characters and each byte adds 5, so the text is 18 + 10000 =
    // 10018 characters.
    EXPECT_EQ(std::string("Big (2000) bytes: ").size() + 2000 * 5, sink.taken().back().text.size());
    log.removeAppLogger(&sink);
}

TEST(AppLogMessages, EntryLinesShareOneStampAndGoToEachSinkInTurn) {
    TestLog log;
    RecordingSink first;
    RecordingSink second;
    log.addAppLogger(&first);
    log.addAppLogger(&second);

    AppLogEntry entry;
    entry.setHeader(nullptr);
    entry.setHeader("");
    // Setting the header to null or empty leaves the entry without a header, so it is refused.
    EXPECT_EQ(0, log.logEntry(APPLOG_ERROR, entry));
    entry.setHeader("header");
    entry.addExtraLine(std::string());
    entry.addExtraLine("");
    entry.addExtraLine(static_cast<const char*>(nullptr));
    entry.addExtraLine("line 1");
    entry.addExtraLine(std::string("line 2"));
    ASSERT_EQ(2u, entry.getExtraLines().size());

    EXPECT_EQ(1, log.logEntry(APPLOG_WARNING, entry));
    for (RecordingSink* sink : {&first, &second}) {
        const std::vector<logtest::Record> records = sink->taken();
        ASSERT_EQ(3u, records.size());
        EXPECT_EQ((std::vector<std::string>{"header", "line 1", "line 2"}), sink->texts());
        for (const logtest::Record& record : records) {
            EXPECT_EQ(APPLOG_WARNING, record.severity);
            // The header and the extra lines all carry the entry's severity and one shared stamp.
            EXPECT_EQ(records[0].timestamp, record.timestamp);
        }
    }
    log.removeAppLogger(&first);
    log.removeAppLogger(&second);
}

// The file sink at DEBUG opens the gate for DEBUG. The log then hands the message to the INFO sink
// as well, and a RecordingSink records everything it is handed.
TEST(AppLogMessages, EverySinkIsHandedEveryAdmittedMessageInOrder) {
    // Like a syslog sink at INFO beside a file sink at DEBUG: the log hands a
    // DEBUG message to both; each sink decides for itself.
    TestLog log(true);
    logtest::TempDir dir;
    AppFileLogger* file = new AppFileLogger(dir.file("app.log").c_str(), "AppFileLogger");
    file->setMinimumSeverity(APPLOG_DEBUG);
    RecordingSink syslogLike(APPLOG_INFO);
    ASSERT_EQ(1, log.addAppLogger(&syslogLike));
    ASSERT_EQ(1, log.addAppLogger(file));
    EXPECT_EQ(1, log.log(APPLOG_DEBUG, "debug text"));
    EXPECT_EQ(1, log.log(APPLOG_ERROR, "error text"));
    EXPECT_EQ(0, log.log(APPLOG_TRACE, "trace text"));  // admitted by neither
    EXPECT_EQ((std::vector<std::string>{"debug text", "error text"}), syslogLike.texts());
    EXPECT_EQ((std::vector<std::string>{"debug text", "error text"}),
              logtest::textsOf(logtest::readLines(dir.file("app.log"))));
    log.removeAppLogger(&syslogLike);
    log.removeAppLogger(file);
    delete file;
}

// ------------------------------------------------------------ registration

TEST(AppLogRegistration, AddAndRemoveResults) {
    TestLog log;
    TestLog otherLog;
    RecordingSink sink;
    RecordingSink stranger;
    // Null is refused. A sink can be registered once, to one log at a time. Removing a sink that
    // is not registered returns 0.
    EXPECT_EQ(0, log.addAppLogger(nullptr));
    EXPECT_EQ(0, log.removeAppLogger(nullptr));
    EXPECT_EQ(0, log.removeAppLogger(&sink));  // empty list
    EXPECT_EQ(1, log.addAppLogger(&sink));
    EXPECT_EQ(0, log.addAppLogger(&sink));      // twice
    EXPECT_EQ(0, otherLog.addAppLogger(&sink)); // a sink belongs to one log
    EXPECT_EQ(0, log.removeAppLogger(&stranger));

    EXPECT_EQ(1, log.log(APPLOG_ERROR, "once"));
    EXPECT_EQ(std::vector<std::string>{"once"}, sink.texts());

    EXPECT_EQ(1, log.removeAppLogger(&sink));
    EXPECT_EQ(0, log.removeAppLogger(&sink));
    // With no sink left, the message goes to the backlog, so the removed sink's count stays at 1.
    EXPECT_EQ(1, log.log(APPLOG_ERROR, "into the backlog"));
    EXPECT_EQ(1u, sink.count());
    // Once removed, a sink can be registered with another log.
    EXPECT_EQ(1, otherLog.addAppLogger(&sink));  // free again
    otherLog.removeAppLogger(&sink);
}

TEST(AppLogRegistration, LogShutsDownAndDeletesItsSinks) {
    bool firstGone = false;
    bool secondGone = false;
    bool removedGone = false;
    // The flag passed to the constructor is set when the sink is destroyed.
    RecordingSink* removed = new RecordingSink(APPLOG_TRACE, &removedGone);
    {
        TestLog log;
        RecordingSink* first = new RecordingSink(APPLOG_TRACE, &firstGone);
        RecordingSink* second = new RecordingSink(APPLOG_TRACE, &secondGone);
        log.addAppLogger(first);
        log.addAppLogger(second);
        log.addAppLogger(removed);
        log.removeAppLogger(removed);
    }
    EXPECT_TRUE(firstGone);
    EXPECT_TRUE(secondGone);
    EXPECT_FALSE(removedGone);  // belongs to whoever removed it
    EXPECT_EQ(0, removed->shutdowns.load());
    delete removed;
}

TEST(AppLogRegistration, DeletingARegisteredSinkUnregistersIt) {
    TestLog log;
    RecordingSink keeper(APPLOG_ERROR);
    log.addAppLogger(&keeper);
    RecordingSink* doomed = new RecordingSink(APPLOG_TRACE);
    log.addAppLogger(doomed);
    EXPECT_TRUE(log.isTracing());
    // Deleting a registered sink unregisters it and recomputes the gate, so TRACE is no longer
    // admitted.
    delete doomed;
    EXPECT_FALSE(log.isTracing());
    EXPECT_EQ(1, log.log(APPLOG_ERROR, "after"));
    EXPECT_EQ(std::vector<std::string>{"after"}, keeper.texts());
    log.removeAppLogger(&keeper);
}

TEST(AppLogRegistration, InstanceIsOneObjectForAllThreads) {
    std::vector<AppLog*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each of 8 threads fetches the instance concurrently, and all must see the same object.
        threads.emplace_back([&seen, i] { seen[i] = AppLog::instance(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (AppLog* log : seen) {
        EXPECT_EQ(AppLog::instance(), log);
    }
    EXPECT_STREQ("AppLogMutex_MUTEX", AppLog::instance()->getName());
}

// ------------------------------------------------------------ severity words

TEST(AppLogSeverity, ParseRequestTable) {
    const struct {
        const char* text;
        APPLOG_SEVERITY expected;
    } cases[] = {
        {nullptr, APPLOG_NOTICE},   {"", APPLOG_NOTICE},        {"emergency", APPLOG_EMERGENCY},
        {"alert", APPLOG_ALERT},    {"critical", APPLOG_CRITICAL}, {"error", APPLOG_ERROR},
        {"warning", APPLOG_WARNING}, {"notice", APPLOG_NOTICE},  {"info", APPLOG_INFO},
        {"debug", APPLOG_DEBUG},    {"trace", APPLOG_TRACE},     {"DEBUG", APPLOG_DEBUG},
        {" \tTrace\r\n", APPLOG_TRACE}, {"  Error  ", APPLOG_ERROR}, {"\r\n", APPLOG_NOTICE},
        {"warn", APPLOG_NOTICE},    {"errors", APPLOG_NOTICE},   {"de bug", APPLOG_NOTICE},
        {"3", APPLOG_NOTICE},       {"NONE", APPLOG_NOTICE},
    };
    // Words are matched without regard to case, after surrounding spaces, tabs and line breaks are
    // trimmed. Anything that is not exactly one of the nine words returns the given default,
    // NOTICE here.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, AppLogSeverity::parseLogSeverityRequest(c.text, APPLOG_NOTICE))
            << (c.text != nullptr ? c.text : "(null)");
    }
}

TEST(AppLogSeverity, WordsCanBeReplacedAndReset) {
    AppLogSeverity words;
    const char* expected[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING",
                              "NOTICE",    "INFO",  "DEBUG",    "TRACE"};
    for (int i = 0; i <= APPLOG_TRACE; ++i) {
        EXPECT_EQ(expected[i], words.getText(static_cast<APPLOG_SEVERITY>(i)));
    }
    // Values outside 0 to 8 have no word and give an empty string.
    EXPECT_EQ("", words.getText(static_cast<APPLOG_SEVERITY>(9)));
    EXPECT_EQ("", words.getText(static_cast<APPLOG_SEVERITY>(-1)));
    // A null or empty replacement is refused and leaves the current word. reset restores the
    // default words.
    EXPECT_EQ(0, words.setText(APPLOG_ERROR, nullptr));
    EXPECT_EQ(0, words.setText(APPLOG_ERROR, ""));
    EXPECT_EQ("ERROR", words.getText(APPLOG_ERROR));
    EXPECT_EQ(1, words.setText(APPLOG_ERROR, "ERR"));
    EXPECT_EQ("ERR", words.getText(APPLOG_ERROR));
    words.reset();
    EXPECT_EQ("ERROR", words.getText(APPLOG_ERROR));
}

// ------------------------------------------------------------ threads

// Several threads log while sinks come and go and thresholds change. Run
// under ThreadSanitizer too.
TEST(AppLogThreads, LoggingWhileSinksAndThresholdsChange) {
    TestLog log(true);
    logtest::TempDir dir;
    RecordingSink steady(APPLOG_DEBUG);
    ASSERT_EQ(1, log.addAppLogger(&steady));

    constexpr int LOGGERS = 4;
    constexpr int MESSAGES = 400;
    std::atomic<bool> churning{true};
    std::atomic<int> rounds{0};

    // Keeps adding and removing a stream sink and a file sink, changing thresholds while they are
    // registered, until every writer has finished.
    std::thread churn([&] {
        std::ostringstream console;
        AppStreamLogger stream(console);
        AppFileLogger file(dir.file("churn.log").c_str(), "AppFileLogger#");
        file.setMaxLinesInFile(50);
        int round = 0;
        while (churning.load()) {
            // Alternates between keeping and dropping a backup on each round, so both rotation
            // paths run during the churn.
            file.setKeepBackup(round % 2 ? TRUE : FALSE);
            log.addAppLogger(&stream);
            log.addAppLogger(&file);
            // round % 9 cycles the stream sink through all nine severities, and the file sink
            // follows four steps behind.
            stream.setMinimumSeverity(static_cast<APPLOG_SEVERITY>(round % 9));
            file.setMinimumSeverity(static_cast<APPLOG_SEVERITY>((round + 4) % 9));
            // The steady sink alternates between DEBUG and TRACE, and both admit DEBUG, so every
            // writer message always passes the gate.
            steady.setMinimumSeverity(round % 2 ? APPLOG_TRACE : APPLOG_DEBUG);
            log.removeAppLogger(&stream);
            log.removeAppLogger(&file);
            ++round;
            ++rounds;
        }
        file.shutdown();
    });

    std::vector<std::thread> writers;
    std::atomic<int> handedOn{0};
    for (int t = 0; t < LOGGERS; ++t) {
        writers.emplace_back([&, t] {
            // Writers wait for the first completed round so that their logging overlaps the churn.
            while (rounds.load() == 0) {
                std::this_thread::yield();
            }
            for (int i = 0; i < MESSAGES; ++i) {
                int done = 0;
                switch (i % 3) {
                    case 0:
                        done = log.logFormatted(APPLOG_DEBUG, "thread %d message %d", t, i);
                        break;
                    case 1:
                        done = log.log(APPLOG_ERROR, "plain error");
                        break;
                    default: {
                        unsigned char bytes[] = {static_cast<unsigned char>(t), static_cast<unsigned char>(i)};
                        done = log.logBytes(APPLOG_WARNING, "Frame", bytes, 2);
                        break;
                    }
                }
                // Each call returns 1 when the gate admitted the message.
                handedOn += done;
                (void)log.isLoggingDebug();
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // The churn stops only after every writer has finished.
    churning = false;
    churn.join();

    // The steady sink admits DEBUG at all times, so every message passed the
    // gate and reached it exactly once.
    EXPECT_EQ(LOGGERS * MESSAGES, handedOn.load());
    EXPECT_EQ(static_cast<size_t>(LOGGERS * MESSAGES), steady.count());
    std::set<std::string> formatted;
    for (const std::string& text : steady.texts()) {
        // rfind with position 0 tests whether the text starts with "thread ".
        if (text.rfind("thread ", 0) == 0) {
            formatted.insert(text);
        }
    }
    // Formatted messages come from i % 3 == 0, which is 134 values of i in 0 to 399, or (400 + 2)
    // / 3. Each thread's texts are distinct, giving 4 * 134 = 536.
    EXPECT_EQ(static_cast<size_t>(LOGGERS * ((MESSAGES + 2) / 3)), formatted.size());
    log.removeAppLogger(&steady);
}
