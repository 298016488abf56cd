// A SET request whose last varbind fails leaves none of its varbinds
// applied, end to end: the running daemon with a scripted peer engine, and
// requests that pair one change of each kind the engine saves (an engine
// setting, flags sharing one word, an active SNMP manager's name, a console
// setting, an active remote engine's community, a mirrored device's name, a
// new remote-engine row) with a contact-table create, which the engine
// always refuses. Each change is gone at once and after a restart. Where
// the engine stores what a GET does not answer (a default, a value its SET
// rule would not take, a text cut at a NUL byte, a filter a GET answers as
// 0) or a SET changes more than its value, the user data file and the
// console file are as they were, byte for byte. A mirrored device comes
// back as stored: its device file byte for byte, an unset name unset. The
// SNMP manager and remote-engine rows come back as stored, each in its own
// record wherever the request's destroys moved it, and a remote row is
// activated (and the update notification sent) only by a request that
// succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "engine/settings/DeviceEngineTable.h"
#include "engine/settings/UserDataFixture.h"
#include "support/PeerEngine.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;

const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kPeerMac = "00:11:22:33:44:55";
const std::string kManagers = kZw + ".14.2.2.1";
const std::string kRemote = kZw + ".10.6.2.1";
const std::string kDeviceName = kZw + ".10.2.2.1.10.1";
const std::string kDevice = kZw + ".10.2.2.1";
const std::string kEvent = kZw + ".10.2.3.2.1";
const std::string kEngine = kZw + ".10.1";
const std::string kEngineLog = kZw + ".10.4";
const std::string kConsole = kZw + ".11";
const std::string kDataDir = "/var/zelvoware/gridwarden/data/";
const std::string kUserFile = kDataDir + "gwusrext.dat";
const std::string kConsoleFile = kDataDir + "gwcnsext.dat";
const std::string kDeviceFile = kDataDir + "gwdvcext.dat";
const std::string kConfigFile = "/var/zelvoware/gridwarden/gwconfig.ini";
// Refused in the commit phase, after the varbinds before it were applied.
const std::vector<std::string> kFailsLast = {kZw + ".14.1.2.1.2.1", "i", "4"};

void setOrFail(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    const CommandResult result = daemon.snmpset(kWriter, args);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
}

// A manager adds the scripted peer as remote engine 1, active; its device
// is mirrored as device 1.
void mirrorPeer(SandboxedDaemon& daemon) {
    setOrFail(daemon, {kRemote + ".2.1", "i", "5"});
    setOrFail(daemon, {kRemote + ".3.1", "s", kPeer, kRemote + ".5.1", "s", "harborkey", kRemote + ".6.1", "i",
                       kPeerPort, kRemote + ".10.1", "s", kPeerMac});
    setOrFail(daemon, {kRemote + ".2.1", "i", "1"});
    // Mirrored, and the activation's change ended: until then the device
    // file is held, and a device SET, which must be saved, is refused.
    ASSERT_TRUE(gwtest::waitUntil(
        [&] { return value(daemon, kNumDevices) == "1" && value(daemon, kDirtyMarks) == "0"; }, gwtest::kPatience,
        std::chrono::milliseconds(200)))
        << daemon.log();
}

struct Change {
    const char* name;
    std::vector<std::string> varbinds;
    std::string oid;     // what the request would have changed
    std::string before;  // its answer before, after the refusal and after a restart
    bool sameFiles;      // the user data and console files stay as they were, byte for byte
};

// The engine property record in the user data file with the home shutdown
// type `type` (bits 28-31 of its flag word), which no SET can store.
void storeHomeShutdownType(SandboxedDaemon& daemon, uint32_t type) {
    const std::string text = daemon.sandboxFile(kUserFile);
    userdata::Bytes file(text.begin(), text.end());
    const size_t flags = userdata::blockStart(file, ENGINE_PROPERTY_BLOCK_KEY) + offsetof(DeviceEngineTable, dwFlags);
    ASSERT_GT(flags, offsetof(DeviceEngineTable, dwFlags));
    const uint32_t word = userdata::wordAt(file, flags);
    userdata::putWordAt(file, flags, (word & ~ENGINE_FLAG_HOME_SHUTDOWN_MASK) | type << ENGINE_FLAG_HOME_SHUTDOWN_SHIFT);
    ASSERT_TRUE(daemon.putFile(kUserFile, std::string(file.begin(), file.end())));
}

TEST(FailedSetRequests, LeaveNoVarbindAppliedNowOrAfterARestart) {
    // Limits the SET rules would not take, as a configuration can seed them.
    gwtest::DaemonOptions options;
    options.files = {{kConfigFile, "[GW_Engine]\nEventLogMaxSize=50\nDataLogDuration=5\n"}};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peertest::peerObjects("12.04.0045"))) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000)) << daemon.log();
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    storeHomeShutdownType(daemon, 5);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000)) << daemon.log();

    // The state every request below would change.
    setOrFail(daemon, {kZw + ".10.1.6.1.0", "s", "kept.example"});
    setOrFail(daemon, {kZw + ".10.1.2.7.1.0", "i", "2", kZw + ".10.1.2.7.2.0", "i", "2"});
    setOrFail(daemon, {kZw + ".11.4.0", "i", "3665"});
    setOrFail(daemon, {kManagers + ".2.1", "i", "5"});
    setOrFail(daemon, {kManagers + ".3.1", "a", "127.0.0.7", kManagers + ".4.1", "s", "Desk", kManagers + ".5.1",
                       "s", "public", kManagers + ".6.1", "i", "162"});
    setOrFail(daemon, {kManagers + ".2.1", "i", "1"});
    ASSERT_NO_FATAL_FAILURE(mirrorPeer(daemon));
    setOrFail(daemon, {kDeviceName, "s", "Rack UPS"});
    const std::string deviceName = value(daemon, kDeviceName);
    ASSERT_NE(deviceName.find("Rack UPS"), std::string::npos) << deviceName;

    // The engine's settings and this manager's console where a GET does
    // not answer what is stored. The business power scheme keeps the engine
    // itself from switching broadcasting off meanwhile (a mirrored device).
    setOrFail(daemon, {kEngine + ".3.1.0", "i", "3"});
    setOrFail(daemon, {kEngine + ".2.7.5.0", "i", "1"});
    setOrFail(daemon, {kEngine + ".4.2.0", "i", "1"});  // stored, though a GET answers 2 on this host
    setOrFail(daemon, {kEngine + ".6.2.0", "x", "6B6500706421"});  // "ke", a NUL, "pd!"
    setOrFail(daemon, {kConsole + ".2.1.3.1.0", "i", "18"});
    const std::string cutText = value(daemon, kEngine + ".6.2.0");
    ASSERT_EQ(cutText, "\"ke\"");

    const std::vector<Change> changes = {
        {"an engine setting", {kZw + ".10.1.6.1.0", "s", "lost.example"}, kZw + ".10.1.6.1.0", "\"kept.example\"",
         true},
        {"two flags of one word",
         {kZw + ".10.1.2.7.1.0", "i", "1", kZw + ".10.1.2.7.2.0", "i", "1"},
         kZw + ".10.1.2.7.2.0",
         "2",
         true},
        {"an active manager's name", {kManagers + ".4.1", "s", "Lost"}, kManagers + ".4.1", "\"Desk\"", true},
        {"an active manager's status", {kManagers + ".2.1", "i", "2"}, kManagers + ".2.1", "1", true},
        {"a console setting", {kZw + ".11.4.0", "i", "4000"}, kZw + ".11.4.0", "3665", true},
        {"an active remote engine's community", {kRemote + ".5.1", "s", "nonsense"}, kRemote + ".5.1",
         "\"harborkey\"", true},
        {"a mirrored device's name", {kDeviceName, "s", "Lost UPS"}, kDeviceName, deviceName, false},
        {"a new remote-engine row", {kRemote + ".2.2", "i", "5"}, kZw + ".10.6.1.0", "1", true},
        {"the power scheme, whose SET switches broadcasting off", {kEngine + ".3.1.0", "i", "3"},
         kEngine + ".2.7.5.0", "1", true},
        {"hibernation, which a GET answers 2 here", {kEngine + ".4.2.0", "i", "2"}, kEngine + ".4.2.0", "2", true},
        {"an event-log limit below the SET's range", {kEngineLog + ".2.1.0", "i", "500"}, kEngineLog + ".2.1.0", "50",
         true},
        {"a data-log duration the SET refuses", {kEngineLog + ".1.3.0", "i", "30"}, kEngineLog + ".1.3.0", "5", true},
        {"a home shutdown type the SET refuses", {kEngine + ".3.2.1.0", "i", "1"}, kEngine + ".3.2.1.0", "5", true},
        {"a text with a NUL byte", {kEngine + ".6.2.0", "s", "other"}, kEngine + ".6.2.0", cutText, true},
        {"engine flags, a text and the power scheme at once",
         {kEngine + ".2.7.5.0", "i", "2", kEngine + ".6.1.0", "s", "lost.example", kEngine + ".3.1.0", "i", "3",
          kEngine + ".2.7.1.0", "i", "1"},
         kEngine + ".2.7.5.0",
         "1",
         true},
        {"an unset event-log start date", {kConsole + ".2.2.3.3.0", "s", "20240101"}, kConsole + ".2.2.3.3.0",
         "\"\"", true},
        {"the data-log filter mask, which a GET answers 0", {kConsole + ".2.1.3.1.0", "i", "52"},
         kConsole + ".2.1.3.1.0", "0", true},
        {"the data-log limit and start date",
         {kConsole + ".2.1.3.2.0", "i", "200", kConsole + ".2.1.3.3.0", "s", "20230505"},
         kConsole + ".2.1.3.3.0",
         "\"\"",
         true},
        {"an unset console community", {kConsole + ".3.2.4.0", "s", "other"}, kConsole + ".3.2.4.0",
         "\"harborkey\"", true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value(daemon, c.oid), c.before);
        const std::string userFile = daemon.sandboxFile(kUserFile);
        const std::string consoleFile = daemon.sandboxFile(kConsoleFile);
        std::vector<std::string> args = c.varbinds;
        args.insert(args.end(), kFailsLast.begin(), kFailsLast.end());
        const CommandResult result = daemon.snmpset(kWriter, args);
        EXPECT_NE(result.status, 0) << result.out;
        EXPECT_NE(result.err.find("commitFailed"), std::string::npos) << result.out << result.err;
        EXPECT_EQ(value(daemon, c.oid), c.before);
        if (c.sameFiles) {
            EXPECT_TRUE(daemon.sandboxFile(kUserFile) == userFile) << "the user data file changed";
            EXPECT_TRUE(daemon.sandboxFile(kConsoleFile) == consoleFile) << "the console file changed";
        }
    }
    EXPECT_EQ(value(daemon, kZw + ".10.1.2.7.1.0"), "2");
    EXPECT_EQ(value(daemon, kRemote + ".2.2"), value(daemon, kRemote + ".2.3")) << "no row 2";

    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    for (const Change& c : changes) {
        EXPECT_EQ(value(daemon, c.oid), c.before) << c.name << " after the restart";
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Each writable cell of a mirrored device, alone, all together and with
// the cells the device ignores, in a request that then fails: the device
// answers as before, and its device file is byte for byte what it was
// (texts written meanwhile and dropped by a save come back under their
// keys; the unset name stays unset rather than becoming the name a GET
// answers for it), now and after a restart.
TEST(FailedSetRequests, LeaveAMirroredDeviceAsStoredByteForByte) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::ScriptedPeer peer;
    const std::string event = kZw + ".10.2.3.2.1.4.1.1 string Overload\n";
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peertest::peerObjects("12.04.0045") + event)) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000)) << daemon.log();
    ASSERT_NO_FATAL_FAILURE(mirrorPeer(daemon));
    ASSERT_TRUE(gwtest::waitUntil([&] { return value(daemon, kDevice + ".18.1") == "1"; }, gwtest::kPatience,
                                  std::chrono::milliseconds(200)))
        << "the device's event\n" << daemon.log();
    setOrFail(daemon, {kDevice + ".12.1", "s", "Room 4", kEvent + ".8.1.1", "s", "/opt/on.sh", kEvent + ".19.1.1",
                       "i", "30"});

    const std::vector<std::string> cells = {kDevice + ".10.1", kDevice + ".12.1", kDevice + ".13.1",
                                            kEvent + ".7.1.1",  kEvent + ".8.1.1",  kEvent + ".9.1.1",
                                            kEvent + ".18.1.1", kEvent + ".19.1.1"};
    const auto answers = [&] { return daemon.snmpget(kWriter, cells).out; };
    const std::string before = answers();
    ASSERT_NE(before.find("@127.0.0.2\""), std::string::npos) << "the unset name\n" << before;
    const std::string stored = daemon.sandboxFile(kDeviceFile);
    ASSERT_FALSE(stored.empty());

    const std::vector<std::string> all = {kDevice + ".10.1", "s", "Lost UPS",  kDevice + ".12.1", "s", "Room 5",
                                          kDevice + ".13.1", "s", "South",     kEvent + ".7.1.1",  "i", "8",
                                          kEvent + ".8.1.1", "s", "/opt/x.sh", kEvent + ".9.1.1",  "s", "/opt/y.sh",
                                          kEvent + ".18.1.1", "i", "9",       kEvent + ".19.1.1", "i", "45"};
    const std::vector<std::pair<const char*, std::vector<std::string>>> requests = {
        {"the unset name", {kDevice + ".10.1", "s", "Lost UPS"}},
        {"the location", {kDevice + ".12.1", "s", "Room 5"}},
        {"the region", {kDevice + ".13.1", "s", "South"}},
        {"the event's actions", {kEvent + ".7.1.1", "i", "8"}},
        {"the event's scripts", {kEvent + ".8.1.1", "s", "/opt/x.sh", kEvent + ".9.1.1", "s", "/opt/y.sh"}},
        {"the event's delays", {kEvent + ".18.1.1", "i", "9", kEvent + ".19.1.1", "i", "45"}},
        {"every cell at once", all},
        {"a cell twice", {kDevice + ".12.1", "s", "Room 5", kDevice + ".12.1", "s", "Room 6"}},
        {"what the device ignores",
         {kDevice + ".2.1", "i", "2", kDevice + ".11.1", "s", "x", kDevice + ".16.1", "s", "x", kZw + ".10.2.4.1.3.1",
          "i", "5", kEvent + ".10.1.1", "s", "x", kZw + ".100.1.8.3.2.0", "i", "1", kZw + ".100.1.9.1.0", "s",
          "20240101", kDevice + ".12.1", "s", "Room 5"}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.first);
        std::vector<std::string> args = request.second;
        args.insert(args.end(), kFailsLast.begin(), kFailsLast.end());
        const CommandResult result = daemon.snmpset(kWriter, args);
        EXPECT_NE(result.err.find("commitFailed"), std::string::npos) << result.out << result.err;
        EXPECT_EQ(answers(), before);
        EXPECT_TRUE(daemon.sandboxFile(kDeviceFile) == stored) << "the device file changed";
    }

    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(gwtest::waitUntil([&] { return answers() == before; }, gwtest::kPatience,
                                  std::chrono::milliseconds(200)))
        << answers() << "\nafter the restart, not\n" << before;
    EXPECT_TRUE(daemon.sandboxFile(kDeviceFile) == stored) << "the device file changed at the restart";
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// The row tables whose rows move (SNMP managers, remote engines): the undo
// writes each record back as it was stored, and only into that record,
// wherever the request's destroys moved it; a remote row's activation and
// a manager's update notification happen only once the whole request has
// succeeded.

const std::string kNumManagers = kZw + ".14.2.1.0";
const std::string kNotification = kZw + ".10.6.3.1.0";
const std::vector<std::string> kDataFiles = {"gwusrext.dat", "gwcnsext.dat", "gwdvcext.dat", "gwrmtext.dat"};

std::string cell(const std::string& entry, int column, int row) {
    return entry + "." + std::to_string(column) + "." + std::to_string(row);
}

// The varbinds, then the refused create; the error the request answers
// ("" when it succeeded).
std::string failedRequest(SandboxedDaemon& daemon, std::vector<std::string> args) {
    args.insert(args.end(), kFailsLast.begin(), kFailsLast.end());
    const CommandResult result = daemon.snmpset(kWriter, args);
    if (result.status == 0) {
        return "";
    }
    for (const char* error : {"undoFailed", "commitFailed"}) {
        if (result.err.find(error) != std::string::npos) {
            return error;
        }
    }
    return result.err;
}

// Every data file and backup there is, by name: its bytes, or "absent".
std::map<std::string, std::string> dataFiles(SandboxedDaemon& daemon) {
    std::map<std::string, std::string> files;
    for (const std::string& name : kDataFiles) {
        for (const std::string& file : {name, name.substr(0, name.size() - 3) + "bak"}) {
            files[file] = daemon.sh("test -e " + kDataDir + file).status != 0
                              ? std::string("absent")
                              : "bytes " + daemon.sandboxFile(kDataDir + file);
        }
    }
    return files;
}

void expectSameFiles(const std::map<std::string, std::string>& before,
                     const std::map<std::string, std::string>& after) {
    for (const auto& file : before) {
        EXPECT_TRUE(after.at(file.first) == file.second) << file.first << " changed";
    }
}

// Manager rows at 127.0.0.<first>... named name1..., all active.
void addManagers(SandboxedDaemon& daemon, int count, int first) {
    for (int row = 1; row <= count; ++row) {
        setOrFail(daemon, {cell(kManagers, 2, row), "i", "5"});
        setOrFail(daemon, {cell(kManagers, 3, row), "a", "127.0.0." + std::to_string(first + row - 1),
                           cell(kManagers, 4, row), "s", "name" + std::to_string(row), cell(kManagers, 5, row), "s",
                           "public", cell(kManagers, 6, row), "i", "162"});
        setOrFail(daemon, {cell(kManagers, 2, row), "i", "1"});
    }
}

// Each manager row as "address name status".
std::vector<std::string> managerRows(SandboxedDaemon& daemon) {
    std::vector<std::string> rows;
    const int count = std::stoi(value(daemon, kNumManagers));
    for (int row = 1; row <= count; ++row) {
        rows.push_back(value(daemon, cell(kManagers, 3, row)) + " " + value(daemon, cell(kManagers, 4, row)) + " " +
                       value(daemon, cell(kManagers, 2, row)));
    }
    return rows;
}

// A destroy in the request moves the rows after it down one: the undo of
// an earlier change puts back the record it was noted for (now one row
// lower), and leaves the record now at that row number alone.
TEST(FailedSetRequests, TheUndoWritesOnlyTheRecordItWasNotedFor) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_EQ(value(daemon, kNumManagers), "0");
    addManagers(daemon, 4, 11);
    ASSERT_EQ(managerRows(daemon),
              (std::vector<std::string>{"127.0.0.11 \"name1\" 1", "127.0.0.12 \"name2\" 1", "127.0.0.13 \"name3\" 1",
                                        "127.0.0.14 \"name4\" 1"}));

    // The destroy cannot be taken back: undoFailed.
    EXPECT_EQ(failedRequest(daemon, {cell(kManagers, 4, 3), "s", "changed", cell(kManagers, 2, 2), "i", "6"}),
              "undoFailed");
    const std::vector<std::string> expected = {"127.0.0.11 \"name1\" 1", "127.0.0.13 \"name3\" 1",
                                               "127.0.0.14 \"name4\" 1"};
    EXPECT_EQ(managerRows(daemon), expected);

    // A status change noted before a destroy: the row goes back to active
    // where it is now.
    EXPECT_EQ(failedRequest(daemon, {cell(kManagers, 2, 3), "i", "2", cell(kManagers, 2, 1), "i", "6"}),
              "undoFailed");
    const std::vector<std::string> afterSecond = {"127.0.0.13 \"name3\" 1", "127.0.0.14 \"name4\" 1"};
    EXPECT_EQ(managerRows(daemon), afterSecond);

    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(managerRows(daemon), afterSecond) << "after a restart";
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// An active manager row comes back as stored: every data file byte for
// byte, also where the request stored texts (they go back under their own
// keys), now and after a restart. A row the request created goes again.
TEST(FailedSetRequests, AManagerRowComesBackAsStored) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    addManagers(daemon, 2, 21);
    setOrFail(daemon, {cell(kManagers, 7, 1), "i", "3", cell(kManagers, 8, 1), "s", "secret"});
    struct Case {
        const char* name;
        std::vector<std::string> varbinds;
    };
    const std::vector<Case> cases = {
        {"address, port and column 7",
         {cell(kManagers, 3, 1), "a", "10.9.9.9", cell(kManagers, 6, 1), "i", "999", cell(kManagers, 7, 1), "i",
          "9"}},
        {"texts", {cell(kManagers, 4, 1), "s", "other", cell(kManagers, 5, 1), "s", "x", cell(kManagers, 8, 1), "s", ""}},
        {"one text twice, then the row out of service",
         {cell(kManagers, 4, 2), "s", "first", cell(kManagers, 4, 2), "s", "second", cell(kManagers, 2, 2), "i",
          "2"}},
        {"a new row", {cell(kManagers, 2, 3), "i", "5"}},
    };
    const std::vector<std::string> rowsBefore = managerRows(daemon);
    const std::string table = daemon.snmpwalk(kWriter, {kManagers}).out;
    const std::map<std::string, std::string> filesBefore = dataFiles(daemon);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failedRequest(daemon, c.varbinds), "commitFailed");
        EXPECT_EQ(daemon.snmpwalk(kWriter, {kManagers}).out, table);
        expectSameFiles(filesBefore, dataFiles(daemon));
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(managerRows(daemon), rowsBefore) << "after a restart";
    EXPECT_EQ(value(daemon, cell(kManagers, 8, 1)), "\"secret\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A remote row made by a manager and never activated, activated in a
// request that fails: nothing happens, not even the engine's refusal of
// the activation (the row has no address), which is logged and told to
// the host's users. A row made with createAndGo in a request that fails
// goes again, never activated.
TEST(FailedSetRequests, ARemoteRowIsActivatedOnlyByARequestThatSucceeds) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    setOrFail(daemon, {cell(kRemote, 2, 1), "i", "5"});
    setOrFail(daemon, {cell(kRemote, 5, 1), "s", "mycommunity", cell(kRemote, 6, 1), "i", "1234"});
    const std::map<std::string, std::string> filesBefore = dataFiles(daemon);

    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 2, 1), "i", "1"}), "commitFailed");
    EXPECT_EQ(value(daemon, cell(kRemote, 5, 1)), "\"mycommunity\"");
    EXPECT_EQ(value(daemon, cell(kRemote, 6, 1)), "1234");
    EXPECT_EQ(value(daemon, cell(kRemote, 2, 1)), "2");
    // The row stays: no removal of it is pending. The wait's bound is the
    // behaviour.
    const auto rowGone = [&] { return value(daemon, kNumRemote) != "1"; };
    EXPECT_FALSE(gwtest::waitUntil(rowGone, std::chrono::seconds(16), std::chrono::milliseconds(500)));
    EXPECT_EQ(value(daemon, cell(kRemote, 5, 1)), "\"mycommunity\"");
    expectSameFiles(filesBefore, dataFiles(daemon));

    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 2, 2), "i", "4"}), "commitFailed");
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(daemon.log().find("Attempting to add new Remote Agent"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.log().find("Unable to connect to remote agent"), std::string::npos) << daemon.log();

    // These rows move too: row 2's community goes back into row 2's
    // record, which row 1's destroy made row 1.
    setOrFail(daemon, {cell(kRemote, 2, 2), "i", "5"});
    setOrFail(daemon, {cell(kRemote, 5, 2), "s", "two"});
    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 5, 2), "s", "changed", cell(kRemote, 2, 1), "i", "6"}),
              "undoFailed");
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, cell(kRemote, 5, 1)), "\"two\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A remote row the engine would accept: in a failed request no engine
// joins (no backups, no dirty mark, no file changes); alone, it joins at
// the request's commit. A new server address of a failed request brings
// the MAC address back with it. The update notification of a failed
// request is never queued, and no other one either.
TEST(FailedSetRequests, ARemoteEngineJoinsOnlyByARequestThatSucceeds) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    peertest::PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    setOrFail(daemon, {cell(kRemote, 2, 1), "i", "5"});
    setOrFail(daemon, {cell(kRemote, 3, 1), "s", kPeer, cell(kRemote, 5, 1), "s", "harborkey", cell(kRemote, 6, 1),
                       "i", kPeerPort, cell(kRemote, 10, 1), "s", kPeerMac});
    const std::map<std::string, std::string> filesBefore = dataFiles(daemon);

    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 2, 1), "i", "1"}), "commitFailed");
    EXPECT_EQ(value(daemon, cell(kRemote, 2, 1)), "2");
    EXPECT_EQ(value(daemon, kDirtyMarks), "0");
    EXPECT_EQ(daemon.log().find("Attempting to add new Remote Agent"), std::string::npos) << daemon.log();
    expectSameFiles(filesBefore, dataFiles(daemon));

    // The host finds a MAC address for its own address: the SET of the
    // server replaces the row's MAC address, and the undo puts it back.
    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 3, 1), "s", "127.0.0.1"}), "commitFailed");
    EXPECT_EQ(value(daemon, cell(kRemote, 3, 1)), "\"" + kPeer + "\"");
    EXPECT_EQ(value(daemon, cell(kRemote, 10, 1)), "\"" + kPeerMac + "\"");

    setOrFail(daemon, {cell(kRemote, 2, 1), "i", "1"});
    EXPECT_TRUE(peertest::waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    EXPECT_EQ(value(daemon, cell(kRemote, 2, 1)), "1");

    const std::string lost = "1.3.6.1.4.1.32473.0.77";
    const std::string sent = "1.3.6.1.4.1.32473.0.78";
    EXPECT_EQ(failedRequest(daemon, {kNotification, "s", lost + "|6|0"}), "commitFailed");
    setOrFail(daemon, {kNotification, "s", sent + "|6|0"});
    EXPECT_TRUE(daemon.waitForLog("OID=" + sent, 30000)) << daemon.log();
    EXPECT_EQ(daemon.log().find("OID=" + lost), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.log().find("OID=, "), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
