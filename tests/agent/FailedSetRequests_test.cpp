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
// back as stored: its device file byte for byte, an unset name unset.
#include <gtest/gtest.h>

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
    ASSERT_TRUE(gwtest::waitUntil([&] { return value(daemon, kZw + ".10.2.1.0") == "1"; }, gwtest::kPatience,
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
        {"an active manager's name", {kManagers + ".4.1", "s", "Lost"}, kManagers + ".4.1", "\"Desk\"", false},
        {"an active manager's status", {kManagers + ".2.1", "i", "2"}, kManagers + ".2.1", "1", false},
        {"a console setting", {kZw + ".11.4.0", "i", "4000"}, kZw + ".11.4.0", "3665", true},
        {"an active remote engine's community", {kRemote + ".5.1", "s", "nonsense"}, kRemote + ".5.1",
         "\"harborkey\"", false},
        {"a mirrored device's name", {kDeviceName, "s", "Lost UPS"}, kDeviceName, deviceName, false},
        {"a new remote-engine row", {kRemote + ".2.2", "i", "5"}, kZw + ".10.6.1.0", "1", false},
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

}  // namespace
