#include "engine/server/ShutdownEngine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppLog.h"
#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using Args = std::vector<std::string>;
using logtest::RecordingSink;
using logtest::TempDir;

// Counts the self-signals instead of sending SIGTERM to the test runner.
class TestEngine : public ShutdownEngine {
public:
    // Incremented by each signalOwnProcess call; the run tests expect 1 after shutdown or reboot,
    // and 0 after cancel or after a spawn that failed.
    int signals = 0;

protected:
    void signalOwnProcess() override { ++signals; }
};

// Indexes the word table by the severity's numeric value, so the table order must follow the enum;
// any value outside 0..APPLOG_TRACE gives "?".
std::string severityWord(APPLOG_SEVERITY severity) {
    static const char* const words[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING",
                                        "NOTICE",    "INFO",  "DEBUG",    "TRACE"};
    return severity >= 0 && severity <= APPLOG_TRACE ? words[severity] : "?";
}

// Overwrites the file with text and then sets mode; tests pass 0644 to get a file with no execute
// bit, and the results of both steps go unchecked.
void writeExecutable(const std::string& path, const std::string& text, mode_t mode = 0755) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Registers a recording sink with the process log; lines() gives what was
// logged since the last clearLog(), as "WORD text".
class ShutdownEngineTest : public ::testing::Test {
protected:
    // addAppLogger must answer 1 for the sink to count as registered; clearLog then sets the
    // starting point for lines().
    void SetUp() override {
        sink.reset(new RecordingSink());
        ASSERT_EQ(AppLog::instance()->addAppLogger(sink.get()), 1);
        clearLog();
    }
    void TearDown() override {
        AppLog::instance()->removeAppLogger(sink.get());
        sink.reset();
    }

    // Stores how many records the sink already holds; lines() skips exactly that many, so later
    // expectations see only what was logged after this call.
    void clearLog() { seen = sink->count(); }
    // Renders every record after the mark as severity word, one space, then text, e.g. "ERROR
    // [ShutdownEngine::parseAndSetTime] ...".
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        std::vector<logtest::Record> records = sink->taken();
        for (size_t i = seen; i < records.size(); ++i) {
            result.push_back(severityWord(records[i].severity) + " " + records[i].text);
        }
        return result;
    }
    // Needs an exact whole-line match against the lines logged since the last clearLog.
    bool logged(const std::string& line) {
        for (const std::string& candidate : lines()) {
            if (candidate == line) {
                return true;
            }
        }
        return false;
    }

    // Owned by the fixture and removed from AppLog in TearDown before being destroyed, so the log
    // never holds a dangling sink.
    std::unique_ptr<RecordingSink> sink;
    // Number of sink records to skip in lines().
    size_t seen = 0;
};

// A new engine has no executable and no shutdown option, "now" for both times, zero init waits,
// and "-r" as the reboot option.
TEST_F(ShutdownEngineTest, DefaultsAfterConstruction) {
    ShutdownEngine engine;
    EXPECT_EQ(engine.getShutdownExecutable(), "");
    EXPECT_EQ(engine.getShutdownOption(), "");
    EXPECT_EQ(engine.getShutdownTime(), "now");
    EXPECT_EQ(engine.getShutdownMessage(), "Gridwarden invoking system shutdown");
    EXPECT_EQ(engine.getShutdownInitWait(), 0u);
    EXPECT_EQ(engine.getRebootOption(), "-r");
    EXPECT_EQ(engine.getRebootTime(), "now");
    EXPECT_EQ(engine.getRebootMessage(), "Gridwarden invoking system reboot");
    EXPECT_EQ(engine.getRebootInitWait(), 0u);
}

// An expected value of null means: refused, the previous value stays.
struct OptionCase {
    const char* input;
    const char* expected;
};

// Keywords match with case ignored and surrounding whitespace trimmed (" poweroff " gives -P).
// Null and "" are accepted as no option, yet whitespace-only "   " is refused, as are raw flags
// such as "-h".
TEST_F(ShutdownEngineTest, ShutdownOptionTable) {
    const std::vector<OptionCase> cases = {
        {"HALT", "-h"},          {"POWEROFF", "-P"}, {"BOOTMONITOR", "-H"}, {"NO_SHUTDOWN", "-k"},
        {"DEFAULT", ""},         {" poweroff ", "-P"}, {"\tHalt\r\n", "-h"},
        {nullptr, ""},           {"", ""},  // no option at all: the command's default
        {"   ", nullptr},        {"REBOOT", nullptr}, {"HALTX", nullptr}, {"-h", nullptr},
    };
    // Two different previous values show that a refusal keeps whichever was set.
    for (const char* previous : {"HALT", "BOOTMONITOR"}) {
        // A fresh engine for each case, seeded with the previous keyword, so each refusal is
        // checked against a known earlier value.
        for (const OptionCase& c : cases) {
            ShutdownEngine engine;
            ASSERT_TRUE(engine.setShutdownOption(previous));
            const std::string before = engine.getShutdownOption();
            SCOPED_TRACE(std::string("input '") + (c.input ? c.input : "(null)") + "' after " + previous);
            // A null expected value means the setter answers FALSE and the getter still returns
            // the value captured before the call.
            EXPECT_EQ(engine.setShutdownOption(c.input), c.expected != nullptr ? TRUE : FALSE);
            EXPECT_EQ(engine.getShutdownOption(), c.expected != nullptr ? std::string(c.expected) : before);
        }
    }
}

// Unlike the shutdown option, the reboot option has no empty form: null, "", whitespace-only and
// DEFAULT are all refused, while lower-case keywords such as " skipfsck " are accepted.
TEST_F(ShutdownEngineTest, RebootOptionTable) {
    const std::vector<OptionCase> cases = {
        {"REBOOT", "-r"},   {"FORCEFSCK", "-F"}, {"SKIPFSCK", "-f"}, {"NO_SHUTDOWN", "-k"},
        {" skipfsck ", "-f"}, {nullptr, nullptr}, {"", nullptr},      {" \t", nullptr},
        {"HALT", nullptr},  {"DEFAULT", nullptr},
    };
    for (const char* previous : {"FORCEFSCK", "NO_SHUTDOWN"}) {
        for (const OptionCase& c : cases) {
            ShutdownEngine engine;
            ASSERT_TRUE(engine.setRebootOption(previous));
            const std::string before = engine.getRebootOption();
            SCOPED_TRACE(std::string("input '") + (c.input ? c.input : "(null)") + "' after " + previous);
            EXPECT_EQ(engine.setRebootOption(c.input), c.expected != nullptr ? TRUE : FALSE);
            EXPECT_EQ(engine.getRebootOption(), c.expected != nullptr ? std::string(c.expected) : before);
        }
    }
}

// The time setters: a refused text keeps the previous time and logs exactly
// one ERROR line; an accepted one logs nothing.
TEST_F(ShutdownEngineTest, TimeTable) {
    struct Case {
        const char* input;
        const char* expected;  // null: refused
        std::string error;
    };
    // Every refusal logs at ERROR, with the parsing function's name in brackets ahead of the
    // message.
    const std::string prefix = "ERROR [ShutdownEngine::parseAndSetTime] ";
    // "now" matches with case ignored. Clock times are stored without leading zeros ("12:05"
    // becomes "12:5") and need hours below 24 and minutes below 60. "24:60" reports minutes, so
    // minutes are checked before hours. Offsets take an optional '+', lose leading zeros ("+015"
    // becomes "+15"), and a zero offset becomes "now".
    const std::vector<Case> cases = {
        {"now", "now", ""},
        {"NOW", "now", ""},
        {"12:5", "12:5", ""},
        {"12:05", "12:5", ""},
        {"0:00", "0:0", ""},
        {"23:59", "23:59", ""},
        {"24:00", nullptr, prefix + "parsing '24:00' yields an invalid number of hours"},
        {"12:60", nullptr, prefix + "parsing '12:60' yields an invalid number of minutes"},
        {"24:60", nullptr, prefix + "parsing '24:60' yields an invalid number of minutes"},
        {"12:", nullptr, prefix + "failed to parse '12:' into an absolute time (hh:mm)"},
        {":30", nullptr, prefix + "failed to parse ':30' into an absolute time (hh:mm)"},
        {"99999999999:00", nullptr, prefix + "failed to parse '99999999999:00' into an absolute time (hh:mm)"},
        {"+", nullptr, prefix + "cannot convert '+' into an offset of minutes"},
        {"+0", "now", ""},
        {"0", "now", ""},
        {"+15", "+15", ""},
        {"15", "+15", ""},
        {"+015", "+15", ""},
        {"abc", nullptr, prefix + "failed to parse 'abc' into an offset of minutes"},
        {"-5", nullptr, prefix + "failed to parse '-5' into an offset of minutes"},
        {"99999999999", nullptr, prefix + "failed to parse '99999999999' into an offset of minutes"},
        {nullptr, nullptr, prefix + "passed an invalid time"},
        {"", nullptr, prefix + "passed an invalid time"},
    };
    using Setter = BOOL (ShutdownEngine::*)(const char*);
    using Getter = const std::string& (ShutdownEngine::*)() const;
    const std::vector<std::pair<Setter, Getter>> targets = {
        {&ShutdownEngine::setShutdownTime, &ShutdownEngine::getShutdownTime},
        {&ShutdownEngine::setRebootTime, &ShutdownEngine::getRebootTime},
    };
    for (const auto& target : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("input '") + (c.input ? c.input : "(null)") + "'");
            ShutdownEngine engine;
            // Seeding "+7" gives a value distinct from the default "now", so a refused input is
            // seen to leave the seed in place.
            ASSERT_TRUE((engine.*target.first)("+7"));
            // The mark is taken after seeding so that only the line caused by the tested input is
            // compared.
            clearLog();
            EXPECT_EQ((engine.*target.first)(c.input), c.expected != nullptr ? TRUE : FALSE);
            EXPECT_EQ((engine.*target.second)(), c.expected != nullptr ? c.expected : "+7");
            // An accepted time logs nothing at all, and a refused one logs exactly one line.
            EXPECT_EQ(lines(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        }
    }
}

// parseAndSetTime is static and sets an empty target to "now" before parsing, so even a refused
// text leaves "now" in it.
TEST_F(ShutdownEngineTest, EmptyTimeTargetBecomesNowEvenWhenRefused) {
    std::string target;
    EXPECT_FALSE(ShutdownEngine::parseAndSetTime("abc", target));
    EXPECT_EQ(target, "now");
}

// Messages are trimmed of surrounding whitespace, and '%' is stored unchanged; null, empty and
// whitespace-only messages are refused.
TEST_F(ShutdownEngineTest, MessageSetterTable) {
    struct Case {
        const char* input;
        const char* expected;  // null: refused
    };
    const std::vector<Case> cases = {
        {"  Going down \r\n", "Going down"}, {"x", "x"}, {"100% done", "100% done"},
        {nullptr, nullptr},                  {"", nullptr}, {" \t\r\n", nullptr},
    };
    using Setter = BOOL (ShutdownEngine::*)(const char*);
    using Getter = const std::string& (ShutdownEngine::*)() const;
    const std::vector<std::pair<Setter, Getter>> targets = {
        {&ShutdownEngine::setShutdownMessage, &ShutdownEngine::getShutdownMessage},
        {&ShutdownEngine::setRebootMessage, &ShutdownEngine::getRebootMessage},
    };
    for (const auto& target : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.input ? c.input : "(null)");
            ShutdownEngine engine;
            ASSERT_TRUE((engine.*target.first)("previous"));
            EXPECT_EQ((engine.*target.first)(c.input), c.expected != nullptr ? TRUE : FALSE);
            EXPECT_EQ((engine.*target.second)(), c.expected != nullptr ? c.expected : "previous");
        }
    }
}

// Only a path to an existing file is accepted; null, empty and missing paths answer FALSE and keep
// the earlier executable.
TEST_F(ShutdownEngineTest, ExecutableSetterNeedsAnExistingFile) {
    TempDir dir;
    const std::string exe = dir.file("shutdown");
    writeExecutable(exe, "#!/bin/sh\n");
    ShutdownEngine engine;
    EXPECT_TRUE(engine.setShutdownExecutable(exe.c_str()));
    // The cast lets the initializer list deduce const char* rather than fail on the nullptr
    // element.
    for (const char* refused : {static_cast<const char*>(nullptr), "", "/nonexistent/gw/shutdown"}) {
        EXPECT_FALSE(engine.setShutdownExecutable(refused));
        EXPECT_EQ(engine.getShutdownExecutable(), exe);
    }
}

// Vectors are ordered as executable, then "-t" and the wait, then option, time and message. The
// wait is left out when zero and the option when empty, and cancel uses only the executable and
// "-c".
TEST_F(ShutdownEngineTest, ArgumentVectorTable) {
    struct Case {
        const char* name;
        std::function<void(ShutdownEngine&)> configure;
        std::vector<std::string> (ShutdownEngine::*build)() const;
        Args expected;
    };
    // /bin/true is used because the setter refuses any path that does not exist.
    const std::string exe = "/bin/true";
    const std::vector<Case> cases = {
        {"shutdown with wait, option and offset",
         [](ShutdownEngine& e) {
             e.setShutdownInitWait(30);
             e.setShutdownOption("HALT");
             e.setShutdownTime("+5");
             e.setShutdownMessage("Power failing");
         },
         &ShutdownEngine::buildShutdownArguments, {exe, "-t", "30", "-h", "+5", "Power failing"}},
        {"shutdown without option or wait", [](ShutdownEngine&) {}, &ShutdownEngine::buildShutdownArguments,
         {exe, "now", "Gridwarden invoking system shutdown"}},
        {"shutdown with DEFAULT option", [](ShutdownEngine& e) { e.setShutdownOption("DEFAULT"); },
         &ShutdownEngine::buildShutdownArguments, {exe, "now", "Gridwarden invoking system shutdown"}},
        {"reboot defaults", [](ShutdownEngine&) {}, &ShutdownEngine::buildRebootArguments,
         {exe, "-r", "now", "Gridwarden invoking system reboot"}},
        {"reboot with wait, option and clock time",
         [](ShutdownEngine& e) {
             e.setRebootInitWait(10);
             e.setRebootOption("skipfsck");
             e.setRebootTime("07:30");
             e.setRebootMessage("Back soon");
             // A shutdown wait of 99 must not appear in the reboot vector, which uses only its own
             // wait of 10.
             e.setShutdownInitWait(99);  // the shutdown settings do not leak into the reboot
         },
         &ShutdownEngine::buildRebootArguments, {exe, "-t", "10", "-f", "7:30", "Back soon"}},
        {"cancel ignores every setting",
         [](ShutdownEngine& e) {
             e.setShutdownInitWait(30);
             e.setShutdownOption("HALT");
         },
         &ShutdownEngine::buildCancelArguments, {exe, "-c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShutdownEngine engine;
        // The executable is set first, and every expected vector begins with it.
        ASSERT_TRUE(engine.setShutdownExecutable(exe.c_str()));
        c.configure(engine);
        EXPECT_EQ((engine.*c.build)(), c.expected);
    }
}

// PATH search over a sandbox of directories; PATH and the working directory
// are restored afterwards.
class ShutdownPathSearchTest : public ShutdownEngineTest {
protected:
    // PATH is saved together with whether it was set at all, so TearDown can restore an unset PATH
    // rather than an empty one.
    void SetUp() override {
        ShutdownEngineTest::SetUp();
        const char* path = std::getenv("PATH");
        hadPath = path != nullptr;
        savedPath = hadPath ? path : "";
        // getcwd fails on a path longer than the 4096-byte buffer, which aborts the setup.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        savedCwd = cwd;

        // "empty" has no shutdown file, "second" and "third" hold executable ones, "noexec" holds
        // a 0644 one, "dirnamed" holds a directory named shutdown, and the "cwd" tree holds files
        // reachable only through relative entries.
        for (const char* sub : {"empty", "second", "third", "noexec", "dirnamed", "cwd", "cwd/rel"}) {
            ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0) << sub;
        }
        const std::string script = "#!/bin/sh\nexit 0\n";
        writeExecutable(dir.file("second/shutdown"), script);
        writeExecutable(dir.file("third/shutdown"), script);
        writeExecutable(dir.file("noexec/shutdown"), script, 0644);
        ASSERT_EQ(mkdir(dir.file("dirnamed/shutdown").c_str(), 0755), 0);
        writeExecutable(dir.file("cwd/shutdown"), script);
        writeExecutable(dir.file("cwd/rel/shutdown"), script);
        // With the working directory set to cwd, the relative entries "." and "rel" would find an
        // executable if the search resolved them, so a hit there shows they were not skipped.
        ASSERT_EQ(chdir(dir.file("cwd").c_str()), 0);
    }
    // PATH and the working directory are restored before the base TearDown detaches the sink.
    void TearDown() override {
        if (hadPath) {
            setenv("PATH", savedPath.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
        EXPECT_EQ(chdir(savedCwd.c_str()), 0);
        ShutdownEngineTest::TearDown();
    }

    TempDir dir;
    bool hadPath = false;
    std::string savedPath;
    std::string savedCwd;
};

TEST_F(ShutdownPathSearchTest, SearchTable) {
    // The last resort depends on the host; the search itself never runs it.
    struct stat status;
    // The fallback counts only when /sbin/shutdown is a regular file with at least one execute
    // bit, which is the same test that skips noexec and dirnamed.
    const bool hostHasFallback = stat("/sbin/shutdown", &status) == 0 && S_ISREG(status.st_mode) &&
                                 (status.st_mode & 0111) != 0;
    const std::string fallback = hostHasFallback ? "/sbin/shutdown" : "";

    struct Case {
        const char* name;
        bool unset;
        std::string path;
        std::string expected;  // empty: not found
    };
    // The sandbox path with a trailing slash, used to build absolute PATH entries.
    const std::string d = dir.path + "/";
    const std::vector<Case> cases = {
        {"second of two directories", false, d + "empty:" + d + "second", d + "second/shutdown"},
        {"first hit wins", false, d + "third:" + d + "second", d + "third/shutdown"},
        {"empty and relative elements skipped", false, "::rel:.:cwd:" + d + "second", d + "second/shutdown"},
        {"file without execute bit skipped", false, d + "noexec:" + d + "second", d + "second/shutdown"},
        {"directory named shutdown skipped", false, d + "dirnamed:" + d + "second", d + "second/shutdown"},
        {"no hit falls back", false, d + "empty", fallback},
        {"only relative elements falls back", false, "rel:.:", fallback},
        {"empty PATH falls back", false, "", fallback},
        {"unset PATH falls back", true, "", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unset) {
            unsetenv("PATH");
        } else {
            setenv("PATH", c.path.c_str(), 1);
        }
        clearLog();
        ShutdownEngine engine;
        // "stale" shows that a failed search clears the output to empty rather than leaving it
        // untouched.
        std::string result = "stale";
        EXPECT_EQ(engine.findShutdownExecutable(result), c.expected.empty() ? FALSE : TRUE);
        EXPECT_EQ(result, c.expected);

        std::vector<std::string> expectedLog;
        // The line naming the searched PATH is expected only when PATH is non-empty; unset and
        // empty PATH skip straight to the result line.
        if (!c.path.empty()) {
            expectedLog.push_back("DEBUG Searching for shutdown executable on '" + c.path + "'");
        }
        expectedLog.push_back(c.expected.empty()
                                  ? "ERROR Failed to locate system shutdown executable; shutdown not possible"
                                  : "DEBUG Using '" + c.expected + "' as shutdown excutable");
        EXPECT_EQ(lines(), expectedLog);
    }
}

// A stand-in shutdown command that records, atomically, its pid, working
// directory, whether the probe descriptor reached it, and its arguments.
class ShutdownRunTest : public ShutdownEngineTest {
protected:
    void SetUp() override {
        ShutdownEngineTest::SetUp();
        const int opened = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
        ASSERT_GE(opened, 0);
        probeFd = fcntl(opened, F_DUPFD, 40);
        ::close(opened);
        ASSERT_GE(probeFd, 40);

        recorder = dir.file("shutdown");
        record = dir.file("record");
        writeExecutable(recorder, "#!/bin/sh\n"
                                  "fd=closed\n"
                                  "[ -e /proc/$$/fd/" + std::to_string(probeFd) + " ] && fd=open\n"
                                  "{\n"
                                  "  echo \"$$\"\n"
                                  "  pwd -P\n"
                                  "  echo \"$fd\"\n"
                                  "  for a in \"$@\"; do echo \"$a\"; done\n"
                                  "} > '" + record + ".tmp'\n"
                                  "mv '" + record + ".tmp' '" + record + "'\n");
    }
    // The probe descriptor is closed before the base TearDown.
    void TearDown() override {
        ::close(probeFd);
        ShutdownEngineTest::TearDown();
    }

    // The recorded lines, once the stand-in has written them.
    std::vector<std::string> waitForRecord() {
        // Polls until the record exists; because of the rename, existence means the contents are
        // whole.
        gwtest::waitUntil([&] { return access(record.c_str(), F_OK) == 0; });
        return logtest::readLines(record);
    }

    // True once the process is gone from /proc, i.e. it was reaped.
    static bool reapedWithin(const std::string& pid, int ms) {
        const std::string entry = "/proc/" + pid;
        return gwtest::waitUntil([&] { return access(entry.c_str(), F_OK) != 0; }, std::chrono::milliseconds(ms));
    }

    TempDir dir;
    int probeFd = -1;
    std::string recorder;
    std::string record;
};

// Both the shutdown and the reboot settings are configured so that each operation is seen to pick
// only its own. For example, the reboot gets -F and "12:5" with no "-t", because only the shutdown
// wait was set.
TEST_F(ShutdownRunTest, CommandsRunWithTheirArgumentsAndSignal) {
    struct Case {
        const char* name;
        BOOL (ShutdownEngine::*operation)();
        Args expectedArgs;
        int expectedSignals;
        std::vector<std::string> expectedLog;
    };
    const std::vector<Case> cases = {
        {"shutdown", &ShutdownEngine::shutdown, {"-t", "30", "-h", "+5", "Going down now"}, 1,
         {"INFO Processing system shutdown request", "INFO SYSTEM SHUTDOWN: 'Going down now'"}},
        {"reboot", &ShutdownEngine::reboot, {"-F", "12:5", "Back soon"}, 1,
         {"INFO Processing system rebot request", "INFO SYSTEM REBOOT: 'Back soon'"}},
        {"cancel", &ShutdownEngine::cancel, {"-c"}, 0, {"INFO Cancelling any active system shutdown request"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old record is removed so that waitForRecord waits for this case's run.
        unlink(record.c_str());
        TestEngine engine;
        ASSERT_TRUE(engine.setShutdownExecutable(recorder.c_str()));
        engine.setShutdownInitWait(30);
        engine.setShutdownOption("HALT");
        engine.setShutdownTime("+5");
        engine.setShutdownMessage("Going down now");
        engine.setRebootOption("FORCEFSCK");
        engine.setRebootTime("12:05");
        engine.setRebootMessage("Back soon");
        clearLog();

        EXPECT_EQ((engine.*c.operation)(), TRUE);
        EXPECT_EQ(engine.signals, c.expectedSignals);
        EXPECT_EQ(lines(), c.expectedLog);

        const std::vector<std::string> recorded = waitForRecord();
        // The first three lines are pid, working directory and descriptor state; the arguments
        // follow, without the executable itself, since "$@" omits it.
        ASSERT_GE(recorded.size(), 3u);
        EXPECT_EQ(recorded[1], "/") << "the command runs in the root directory";
        EXPECT_EQ(recorded[2], "closed") << "our descriptors stay with us";
        EXPECT_EQ(Args(recorded.begin() + 3, recorded.end()), c.expectedArgs);
        // The deadline is generous at 30 seconds, so a slow host does not cause a false zombie
        // report.
        EXPECT_TRUE(reapedWithin(recorded[0], 30000)) << "child " << recorded[0] << " left as a zombie";
    }
}

// "vanished" must exist while the setter runs and is then removed; it is rewritten after each
// operation so the next setter call accepts it again.
TEST_F(ShutdownRunTest, CommandThatCannotStartGivesErrorAndNoSignal) {
    const std::string missing = dir.file("vanished");
    writeExecutable(missing, "#!/bin/sh\n");
    const std::string notExecutable = dir.file("plain");
    writeExecutable(notExecutable, "#!/bin/sh\n", 0644);

    struct Case {
        const char* name;
        std::string executable;  // empty: never set
        bool removeBeforeRun;
        std::string expectedError;
    };
    const std::vector<Case> cases = {
        {"executable removed", missing, true, "ERROR [ShutdownEngine::spawn] failed to spawn '" + missing},
        {"executable without execute bit", notExecutable, false,
         "ERROR [ShutdownEngine::spawn] failed to spawn '" + notExecutable},
        {"no executable configured", "", false, "ERROR [ShutdownEngine::spawn] called with null or empty executable name"},
    };
    for (const Case& c : cases) {
        // Every case runs once for shutdown and once for reboot, and neither may signal when the
        // spawn fails.
        for (BOOL (ShutdownEngine::*operation)() : {&ShutdownEngine::shutdown, &ShutdownEngine::reboot}) {
            SCOPED_TRACE(c.name);
            TestEngine engine;
            if (!c.executable.empty()) {
                ASSERT_TRUE(engine.setShutdownExecutable(c.executable.c_str()));
            }
            if (c.removeBeforeRun) {
                unlink(c.executable.c_str());
            }
            clearLog();
            EXPECT_EQ((engine.*operation)(), FALSE);
            EXPECT_EQ(engine.signals, 0) << "the daemon must keep watching a host that is not going down";
            EXPECT_TRUE(logged(c.expectedError));
            if (c.removeBeforeRun) {
                writeExecutable(c.executable, "#!/bin/sh\n");
            }
        }
    }
}

// Calls spawn directly with a null and an empty name; each answers FALSE with one error line.
TEST_F(ShutdownRunTest, SpawnRefusesMissingExecutableName) {
    TestEngine engine;
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        clearLog();
        EXPECT_EQ(engine.spawn(name, {"x"}), FALSE);
        EXPECT_EQ(lines(), std::vector<std::string>{"ERROR [ShutdownEngine::spawn] called with null or empty executable name"});
    }
    EXPECT_EQ(access(record.c_str(), F_OK), -1);
}

}  // namespace
