/*
 * Unit tests of the engine server, in four groups. The first group checks event logging, which is
 * refused until start-up completes. The second checks small setters and time and date text checks.
 * The third checks keyed GET and SET dispatch, including naming and restoring the record behind a
 * SET. The fourth checks the system queue's order, pacing and teardown, data-file backup and
 * restore (including copies that fail), and the running of scripts and broadcasts without a shell.
 * RecordingServer captures the events passed to the logging hook, and ServerTest attaches a
 * recording sink to the application log so logged texts can be checked. Tests that point global
 * paths into a temporary directory reset them to "" before they end, so later tests do not reach a
 * removed directory.
 */
#include "engine/server/ServerEx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/EngineGlobals.h"
#include "engine/settings/ConfigFileInterface.h"
#include "foundation/FileUtility.h"
#include "support/LogTestSupport.h"
#include "support/Process.h"
#include "support/WaitUntil.h"

namespace {

// A server whose events are recorded.
class RecordingServer : public CServerEx {
public:
    RecordingServer() : CServerEx("CServer#") {}
    // Records only the event text and answers 1 for every event.
    int OnLogEvent(uint32_t, uint32_t, uint32_t, const char* text, const char*, const char*, uint32_t) override {
        events.push_back(text);
        return 1;
    }
    // Filled in call order; the tests read it after their calls, on the same thread.
    std::vector<std::string> events;
};

class ServerTest : public testing::Test {
protected:
    // The sink is removed in TearDown, so no test leaves it attached to the process-wide log.
    void SetUp() override { AppLog::instance()->addAppLogger(&sink); }
    void TearDown() override { AppLog::instance()->removeAppLogger(&sink); }
    // Whole-text match: a logged line that only contains the text does not count.
    bool logged(const std::string& text) {
        for (const std::string& t : sink.texts()) {
            if (t == text) return true;
        }
        return false;
    }
    logtest::RecordingSink sink;
};

TEST_F(ServerTest, EventsAreRefusedBeforeStartUpCompletes) {
    RecordingServer server;
    // The refused event never reaches OnLogEvent, which is why only one event is recorded below.
    EXPECT_FALSE(server.LogEvent(0, 3, 1, "early", nullptr, nullptr, 0));
    EXPECT_TRUE(logged("Cannot log events before the server is initialized."));
    server.SetInitialized();
    EXPECT_TRUE(server.IsInitialized());
    EXPECT_TRUE(server.LogToFileAllowed());
    // The single event is the start-up event that SetInitialized itself logs. The later accepted
    // event is checked by its return value only, after this count.
    ASSERT_EQ(server.events.size(), 1u);
    EXPECT_EQ(server.events[0], "Gridwarden Agent started");
    EXPECT_TRUE(server.LogEvent(0, 3, 1, "later", nullptr, nullptr, 0));
}

TEST_F(ServerTest, SmallContracts) {
    RecordingServer server;
    // The default version is 0x0C043500. In these cases, 0x0C000000 (lower) leaves the version as
    // it is, while 0x0D000000 (higher) replaces it.
    EXPECT_EQ(server.GetFileVersion(), 0x0C043500u);
    server.SetFileVersion(0x0C000000);
    EXPECT_EQ(server.GetFileVersion(), 0x0C043500u);
    server.SetFileVersion(0x0D000000);
    EXPECT_EQ(server.GetFileVersion(), 0x0D000000u);

    // With no shutdown engine configured, both calls return false and log a line naming the
    // method.
    EXPECT_FALSE(server.ShutdownOS());
    EXPECT_TRUE(logged("[CServerEx::ShutdownOS] invoked, but there is no ShutdownEngine configured"));
    EXPECT_FALSE(server.ShutdownRestart());
    EXPECT_TRUE(logged("[CServerEx::ShutdownRestart] invoked, but there is no ShutdownEngine configured"));

    // Setting false while already false is refused.
    EXPECT_FALSE(server.SetLogToFileAllowed(false));
    // The return tells whether the value changed: true after false is accepted, and false after
    // true is accepted.
    EXPECT_TRUE(server.SetLogToFileAllowed(true));
    EXPECT_TRUE(server.SetLogToFileAllowed(false));

    // Only the return values of a lock and unlock pair are checked here.
    EXPECT_TRUE(server.LockDataTables());
    EXPECT_TRUE(server.UnlockDataTables());
}

// Times are six digits up to 235959, so "126000" fails on the minute and "120060" on the second.
// Dates are eight digits from 19900101 to 20381231, with month 1–12 and day 1–31. Spaces, signs
// and wrong lengths are all refused.
TEST(ServerTimeTexts, DigitsAndRanges) {
    struct Case {
        const char* text;
        bool time;
        bool valid;
    };
    for (const Case& c : {Case{"235959", true, true}, Case{"000000", true, true}, Case{"240000", true, false},
                          Case{"126000", true, false}, Case{"120060", true, false}, Case{"12 000", true, false},
                          Case{"1200+1", true, false}, Case{"12000", true, false}, Case{"1200000", true, false},
                          Case{"19900101", false, true}, Case{"20381231", false, true}, Case{"19891231", false, false},
                          Case{"20390101", false, false}, Case{"20001301", false, false}, Case{"20000100", false, false},
                          Case{"20000132", false, false}, Case{"2000-1-1", false, false}, Case{" 2000101", false, false}}) {
        // The length comes from strlen, so five- and seven-character texts reach the check with
        // their true length.
        const size_t length = strlen(c.text);
        const BOOL result = c.time ? CServer::IsValidTime(c.text, length) : CServer::IsValidDate(c.text, length);
        EXPECT_EQ(result != 0, c.valid) << c.text;
    }
    // A null text is refused even with a plausible length of 6.
    EXPECT_FALSE(CServer::IsValidTime(nullptr, 6));
}

// A case row: preset is the type passed in, answered is the expected return, and type is the
// expected type out. When text is non-null the value is read as text; otherwise it is read as an
// integer.
struct KeyCase {
    const char* name;
    uint32_t key;
    uint32_t preset;
    bool answered;
    uint32_t type;
    int32_t integer;
    const char* text;
};

TEST(KeyedDispatch, RoutesByGroup) {
    RecordingServer server;
    // The shutdown is 100 s ahead, so key 19 below reads about 100.
    server.SetShutdownTime(time(nullptr) + 100);
    const std::vector<KeyCase> cases = {
        {"id 1", 1, KEYED_INTEGER, true, KEYED_INTEGER, 0, nullptr},
        {"id 3", 3, KEYED_INTEGER, true, KEYED_INTEGER, 0, nullptr},
        {"id 67", 67, KEYED_INTEGER, true, KEYED_INTEGER, 0, nullptr},
        {"hibernation not allowed", 6, KEYED_INTEGER, true, KEYED_INTEGER, 2, nullptr},
        {"MAC text", 20, KEYED_OCTET_STRING, true, KEYED_OCTET_STRING, 0, "00.00.00.00.00.00"},
        {"driver version", 42, KEYED_OCTET_STRING, true, KEYED_OCTET_STRING, 0, "00.00.0000.00"},
        {"engine version", 0x85010003, KEYED_OCTET_STRING, true, KEYED_OCTET_STRING, 0, "12.04.0053"},
        {"engine information zero", 0x83010002, KEYED_INTEGER, true, KEYED_INTEGER, 0, nullptr},
        {"other engine information", 0x85010099, KEYED_INTEGER, true, KEYED_INTEGER, 0, nullptr},
        {"constant row", 0x000D0105, KEYED_INTEGER, true, KEYED_INTEGER, 5, nullptr},
        {"constant text", 0x000D0205, KEYED_INTEGER, true, KEYED_OCTET_STRING, 0, ""},
        {"constant other column", 0x000D0305, KEYED_INTEGER, true, KEYED_INTEGER, 0, nullptr},
        {"empty group as text", 0x000E0101, KEYED_OCTET_STRING, true, KEYED_OCTET_STRING, 0, ""},
        {"empty group as integer", 0x00300101, KEYED_INTEGER, true, KEYED_INTEGER, 0, nullptr},
    };
    for (const KeyCase& c : cases) {
        // The type goes in and out: "constant text" passes an integer type and must get the
        // octet-string type back.
        uint32_t type = c.preset;
        KeyedSlot value = 0;
        // Preset to 99 so that a length left unset fails the check of strlen or 4.
        uint32_t length = 99;
        EXPECT_EQ(server.SnmpGetValByKey(c.key, 0, &type, &value, &length) != 0, c.answered) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        if (c.text != nullptr) {
            EXPECT_STREQ(EngineKey::textOf(value), c.text) << c.name;
            EXPECT_EQ(length, strlen(c.text)) << c.name;
        } else {
            EXPECT_EQ(EngineKey::integerOf(value), c.integer) << c.name;
            EXPECT_EQ(length, 4u) << c.name;
        }
    }
    // Seconds until the shutdown, never negative.
    EXPECT_NEAR(server.SnmpGetLongValByKey(19, 0, 0), 100, 2);
    // A shutdown 100 s in the past reads 0, not -100.
    server.SetShutdownTime(time(nullptr) - 100);
    EXPECT_EQ(server.SnmpGetLongValByKey(19, 0, 0), 0);
    // The wrappers answer 0 or the empty text for what nobody answers.
    EXPECT_STREQ(server.SnmpGetStrValByKey(0x000E0101, 0, 0), "");
    EXPECT_EQ(server.SnmpGetLongValByKey(0x000E0101, 0, 0), 0);
    EXPECT_STREQ(server.SnmpGetStrValByKey(0x00200101, 0, 0), "");
    EXPECT_EQ(server.SnmpAddRow(0x00050000), 0xFFFFFFFFu);
    EXPECT_EQ(server.SnmpDeleteRow(0x00020001), 0);
    // A set of key 67 rewrites the configuration file at once, whatever its
    // value, and answers what came of it; nothing is queued.
    logtest::TempDir dir;
    // Points the global configuration path at the temporary directory, so the rewrite lands there.
    setPath(g_szCfgFile, dir.file("gwconfig.ini").c_str());
    EXPECT_EQ(server.SnmpSetLongValByKey(67, 0, 12345), KeyedSetResult::Done);
    EXPECT_NE(gwtest::readFile(g_szCfgFile).find("[GW_Engine]\n"), std::string::npos);
    setPath(g_szCfgFile, dir.path.c_str());  // a directory cannot be replaced
    // The failed rewrite is answered as Failed rather than left for a retry.
    EXPECT_EQ(server.SnmpSetLongValByKey(67, 0, 1), KeyedSetResult::Failed);
    setPath(g_szCfgFile, "");
    // An empty system queue shows that the key-67 SETs above ran inline.
    EXPECT_EQ(server.GetSystemQueue().GetCount(), 0u);
}

// The record behind a SET, named and copied by the route the SET takes:
// none for SETs that are ignored, final, or reach no record (here: no user
// data loaded); the file version name's text, NULs and all, put back.
TEST(KeyedDispatch, NamesTheRecordBehindASet) {
    // For each case, RecordOfKey reports whether a record is named. An unnamed case must also give
    // no copy.
    RecordingServer server;
    struct Case {
        const char* name;
        uint32_t key;
        uint32_t manager;
        bool named;
    };
    const std::vector<Case> cases = {
        {"an engine property without a record", 8, 0, false},
        {"a final engine property", 54, 0, false},
        {"an ignored engine property", 30, 0, false},
        {"the configuration rewrite", 67, 0, false},
        {"an id nobody serves", 3, 0, false},
        {"a device control", 0x82030001, 0, false},
        {"a device value", 0x85030014, 0, false},
        {"an SNMP manager cell", 0xA40C0401, 0, false},
        {"a remote engine cell", 0xA8100501, 0, false},
        {"a console setting", 0x85020011, 0x0100007F, true},
        {"a console setting without a manager", 0x85020011, 0, false},
        {"a console gauge", 0x8502000F, 0x0100007F, false},
        {"the file version name", 82, 0, true},
    };
    for (const Case& c : cases) {
        RecordName name;
        // A console setting is named only with a non-zero manager, and a console gauge is never
        // named.
        EXPECT_EQ(server.RecordOfKey(c.key, c.manager, name), c.named) << c.name;
        if (!c.named) {
            EXPECT_EQ(server.CopyRecordOfKey(c.key, c.manager), nullptr) << c.name;
        }
    }

    // Eight bytes with a NUL inside: the length constructor keeps "beta", so the restore must
    // bring back bytes past the NUL.
    const std::string old("v12\0beta", 8);
    ConfigTimeStamps::set(ConfigTimeStamps::FILE_VERSION_NAME, old);
    // The copy is taken before the SET, so Restore returns the stamp to the eight-byte value, not
    // to "v13".
    std::unique_ptr<CRecordCopy> copy = server.CopyRecordOfKey(82, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(server.SnmpSetValByKey(82, 0, KEYED_OCTET_STRING, "v13", 3), KeyedSetResult::Done);
    EXPECT_EQ(ConfigTimeStamps::get(ConfigTimeStamps::FILE_VERSION_NAME), "v13");
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(ConfigTimeStamps::get(ConfigTimeStamps::FILE_VERSION_NAME), old);
    // Clears the stamp so it does not carry into other tests.
    ConfigTimeStamps::clearAll();
}

TEST(SystemQueue, RunsActivitiesInOrderPacedAndFreesTheRest) {
    CSystemQueue queue;
    std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> ran;
    // The handlers run on the queue's thread, so each push and each read of ran holds this mutex.
    Mutex ranMutex("ran");
    for (uint32_t type : {1u, 5u}) {
        queue.SetHandler(type, [&, type](const SystemQueueData&) {
            ScopedLock<Mutex> guard(ranMutex);
            ran.push_back({type, std::chrono::steady_clock::now()});
        });
    }
    // A null entry is refused with 0; each queued activity answers 1.
    EXPECT_EQ(queue.Add(nullptr), 0);
    ASSERT_EQ(queue.AddActivity(5, 0), 1);
    // Type 7 sits between types 5 and 1, so type 1 runs two entries after type 5.
    ASSERT_EQ(queue.AddActivity(7, 0), 1);  // no handler: freed unrun
    ASSERT_EQ(queue.AddActivity(1, 0), 1);
    // The activities were queued before Initialize and wait until it is called.
    queue.Initialize();
    // Type 1, queued last, runs last.
    EXPECT_TRUE(gwtest::waitUntil([&] {
        ScopedLock<Mutex> guard(ranMutex);
        return !ran.empty() && ran.back().first == 1u;
    }));
    // Destroy stops the queue before ran is read, so no handler can append during the checks.
    queue.Destroy();
    ScopedLock<Mutex> guard(ranMutex);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].first, 5u);
    EXPECT_EQ(ran[1].first, 1u);
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(ran[1].second - ran[0].second).count();
    EXPECT_GE(gap, 350) << "two entries apart, each paced by 200 ms";
}

// Without Initialize nothing runs: Destroy frees both entries, the count drops from 2 to 0, and
// runs stays 0.
TEST(SystemQueue, DestroyFreesQueuedEntriesWithoutRunningThem) {
    CSystemQueue queue;
    int runs = 0;
    queue.SetHandler(1, [&](const SystemQueueData&) { ++runs; });
    queue.AddActivity(1, 0);
    queue.AddActivity(1, 0);
    EXPECT_EQ(queue.GetCount(), 2u);
    queue.Destroy();
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(runs, 0);
}

// The server's configuration rewrite stays a system-queue activity for any
// caller that queues it (a manager's SET runs the rewrite itself).
TEST(SystemQueue, TheServersConfigurationRewriteActivityRewritesTheFile) {
    logtest::TempDir dir;
    setPath(g_szCfgFile, dir.file("gwconfig.ini").c_str());
    {
        CServerEx server("CServer#");
        ASSERT_EQ(server.GetSystemQueue().AddActivity(SYSTEM_ACTIVITY_WRITE_CONFIG, 0), 1);
        server.GetSystemQueue().Initialize();
        EXPECT_TRUE(gwtest::waitUntil(
            [&] { return gwtest::readFile(g_szCfgFile).find("[ConfigFileVersion]\n") != std::string::npos; }));
        server.GetSystemQueue().Destroy();
    }
    setPath(g_szCfgFile, "");
}

// Backups copy the four data files; a backup of a file that is gone is
// removed rather than restored later over newer data.
TEST(DataFileBackups, BackupAndRestore) {
    logtest::TempDir dir;
    struct File {
        // References to the global path arrays, so setPath writes the globals themselves.
        char (&path)[GW_PATH_SIZE];
        char (&backup)[GW_PATH_SIZE];
        const char* name;
    };
    std::vector<File> files = {{g_szCnsFile, g_szCnsBackup, "cns"},
                               {g_szExtFile, g_szExtBackup, "dvc"},
                               {g_szRmtFile, g_szRmtBackup, "rmt"},
                               {g_szUsrFile, g_szUsrBackup, "usr"}};
    for (File& f : files) {
        setPath(f.path, dir.file(std::string(f.name) + ".dat").c_str());
        setPath(f.backup, dir.file(std::string(f.name) + ".bak").c_str());
    }
    // Only the console and user files exist. The remote file is missing but has a stale backup,
    // and the device file has neither.
    gwtest::writeFile(g_szCnsFile, "consoles v1");
    gwtest::writeFile(g_szUsrFile, "user v1");
    gwtest::writeFile(g_szRmtBackup, "stale remote backup");
    RecordingServer server;
    EXPECT_TRUE(server.BackupDataFiles());
    EXPECT_EQ(gwtest::readFile(g_szCnsBackup), "consoles v1");
    EXPECT_EQ(gwtest::readFile(g_szUsrBackup), "user v1");
    EXPECT_FALSE(FileUtility::fileExists(g_szRmtBackup)) << "stale backup removed";
    EXPECT_FALSE(FileUtility::fileExists(g_szExtBackup));

    gwtest::writeFile(g_szCnsFile, "consoles v2, half written");
    gwtest::writeFile(g_szRmtFile, "remote written after the backup");
    gwtest::writeFile(g_szUsrFile, "user v2");
    // Only the device and remote files are ever restored. The remote backup was removed above, so
    // the newer remote file stays as it is.
    EXPECT_TRUE(server.RestoreDataFiles());
    EXPECT_EQ(gwtest::readFile(g_szCnsFile), "consoles v2, half written") << "the console file is never restored";
    EXPECT_EQ(gwtest::readFile(g_szUsrFile), "user v2") << "the user file is never restored";
    EXPECT_EQ(gwtest::readFile(g_szRmtFile), "remote written after the backup");
    for (File& f : files) {
        setPath(f.path, "");
        setPath(f.backup, "");
    }
}

// A backup or restore that cannot be made says so, and leaves no file
// empty or partly written: each target holds its old bytes or its new ones.
// A restore (of the device and remote data files only) stops at the
// failure; the user data file, with the dirty mark, keeps its bytes.
TEST(DataFileBackups, ACopyThatFailsLeavesEveryFileWhole) {
    logtest::TempDir dir;
    // Pointers to the global arrays, so the pairs can be kept in a vector.
    std::vector<std::pair<char (*)[GW_PATH_SIZE], char (*)[GW_PATH_SIZE]>> files = {
        {&g_szCnsFile, &g_szCnsBackup}, {&g_szExtFile, &g_szExtBackup},
        {&g_szRmtFile, &g_szRmtBackup}, {&g_szUsrFile, &g_szUsrBackup}};
    const std::vector<std::string> names = {"cns", "dvc", "rmt", "usr"};
    for (size_t i = 0; i < files.size(); ++i) {
        setPath(*files[i].first, dir.file(names[i] + ".dat").c_str());
        setPath(*files[i].second, dir.file(names[i] + ".bak").c_str());
        // Each data file is over 70000 bytes, so a partly written copy would differ from both the
        // old and the new text.
        gwtest::writeFile(*files[i].first, names[i] + " new " + std::string(70000, 'n'));
        gwtest::writeFile(*files[i].second, names[i] + " old");
    }
    // A directory, not empty, cannot be replaced by a file.
    auto block = [&](const char* path) {
        ASSERT_TRUE(FileUtility::removeFile(path));
        ASSERT_EQ(mkdir(path, 0755), 0);
        ASSERT_TRUE(gwtest::writeFile(std::string(path) + "/entry", "x"));
    };
    auto unblock = [&](const char* path, const std::string& text) {
        ASSERT_TRUE(FileUtility::removeFile((std::string(path) + "/entry").c_str()));
        ASSERT_EQ(rmdir(path), 0);
        ASSERT_TRUE(gwtest::writeFile(path, text));
    };
    RecordingServer server;
    block(g_szExtBackup);
    EXPECT_FALSE(server.BackupDataFiles());
    for (size_t i = 0; i < files.size(); ++i) {
        // Every backup other than the blocked one holds its old text or the whole new file, never
        // a part of it.
        if (*files[i].second != std::string(g_szExtBackup)) {
            const std::string backup = gwtest::readFile(*files[i].second);
            EXPECT_TRUE(backup == names[i] + " old" || backup == gwtest::readFile(*files[i].first)) << names[i];
        }
    }
    unblock(g_szExtBackup, "dvc old");
    // A failed copy leaves no file ending in ".tmp" behind.
    EXPECT_TRUE(gwtest::filesIn(dir.path, ".tmp").empty());

    for (size_t i = 0; i < files.size(); ++i) {
        gwtest::writeFile(*files[i].second, names[i] + " old");
    }
    // The remote data file is blocked, so the restore fails after the device file has already been
    // restored.
    block(g_szRmtFile);
    EXPECT_FALSE(server.RestoreDataFiles());
    EXPECT_EQ(gwtest::readFile(g_szExtFile), "dvc old") << "restored before the failure";
    EXPECT_TRUE(gwtest::readFile(g_szUsrFile) == "usr new " + std::string(70000, 'n')) << "the mark's file is kept";
    EXPECT_TRUE(gwtest::filesIn(dir.path, ".tmp").empty());
    unblock(g_szRmtFile, "rmt new");
    // Once the remote file is a plain file again, the restore succeeds and the old remote text
    // returns.
    EXPECT_TRUE(server.RestoreDataFiles());
    EXPECT_EQ(gwtest::readFile(g_szRmtFile), "rmt old");
    // The user and console files hold answered SETs: never restored.
    EXPECT_TRUE(gwtest::readFile(g_szUsrFile) == "usr new " + std::string(70000, 'n'));
    EXPECT_TRUE(gwtest::readFile(g_szCnsFile) == "cns new " + std::string(70000, 'n'));
    for (auto& f : files) {
        setPath(*f.first, "");
        setPath(*f.second, "");
    }
}

// Scripts and broadcasts run without a shell: the text is one argument.
TEST(ServerPrograms, ScriptsAndWallRunWithoutAShell) {
    logtest::TempDir dir;
    const std::string record = dir.file("record");
    const std::string script = dir.file("script.sh");
    // The script records its working directory, then its argument count and first argument.
    gwtest::writeFile(script, "#!/bin/sh\n{ pwd; echo \"$#:$1\"; } > " + record + "\n");
    chmod(script.c_str(), 0755);
    const std::string bin = dir.file("bin");
    mkdir(bin.c_str(), 0755);
    gwtest::writeFile(bin + "/wall", "#!/bin/sh\necho \"$#:$1\" > " + record + ".wall\n");
    chmod((bin + "/wall").c_str(), 0755);

    RecordingServer server;
    server.SpawnCommand(script.c_str());
    const std::string savedPath = getenv("PATH");
    // PATH holds only the fake wall's directory, so SendBroadcast finds that one.
    setenv("PATH", bin.c_str(), 1);
    // The quotes, semicolon and "$(...)" would run touch if a shell parsed the text. The file's
    // absence is checked at the end.
    EXPECT_TRUE(server.SendBroadcast("Power \"alarm\"; $(touch /tmp/gw-never)", 1, 1));
    setenv("PATH", savedPath.c_str(), 1);
    // An empty broadcast text is refused.
    EXPECT_FALSE(server.SendBroadcast("", 1, 1));
    // The script ran in "/" without arguments; wall got the text as one.
    const std::string scriptRan = "/\n0:\n";
    const std::string wallRan = "1:Power \"alarm\"; $(touch /tmp/gw-never)\n";
    // The wait's result is not checked; the EXPECTs after it report what the files hold.
    gwtest::waitUntil(
        [&] { return gwtest::readFile(record) == scriptRan && gwtest::readFile(record + ".wall") == wallRan; });
    EXPECT_EQ(gwtest::readFile(record), scriptRan);
    EXPECT_EQ(gwtest::readFile(record + ".wall"), wallRan);
    EXPECT_FALSE(FileUtility::fileExists("/tmp/gw-never"));
}

}  // namespace
