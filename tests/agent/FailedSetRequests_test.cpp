// A SET request whose last varbind fails leaves none of its varbinds
// applied, end to end: the running daemon with a scripted peer engine, and
// requests that pair one change of each kind the engine saves (an engine
// setting, flags sharing one word, an active SNMP manager's name, a console
// setting, an active remote engine's community, a mirrored device's name, a
// new remote-engine row) with a contact-table create, which the engine
// always refuses. Each change is gone at once and after a restart. A
// mirrored device comes back as stored: its device file byte for byte, an
// unset name unset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
const std::string kDeviceFile = "/var/zelvoware/gridwarden/data/gwdvcext.dat";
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
};

TEST(FailedSetRequests, LeaveNoVarbindAppliedNowOrAfterARestart) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peertest::peerObjects("12.04.0045"))) << peer.dump();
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

    const std::vector<Change> changes = {
        {"an engine setting", {kZw + ".10.1.6.1.0", "s", "lost.example"}, kZw + ".10.1.6.1.0", "\"kept.example\""},
        {"two flags of one word",
         {kZw + ".10.1.2.7.1.0", "i", "1", kZw + ".10.1.2.7.2.0", "i", "1"},
         kZw + ".10.1.2.7.2.0",
         "2"},
        {"an active manager's name", {kManagers + ".4.1", "s", "Lost"}, kManagers + ".4.1", "\"Desk\""},
        {"an active manager's status", {kManagers + ".2.1", "i", "2"}, kManagers + ".2.1", "1"},
        {"a console setting", {kZw + ".11.4.0", "i", "4000"}, kZw + ".11.4.0", "3665"},
        {"an active remote engine's community", {kRemote + ".5.1", "s", "nonsense"}, kRemote + ".5.1",
         "\"harborkey\""},
        {"a mirrored device's name", {kDeviceName, "s", "Lost UPS"}, kDeviceName, deviceName},
        {"a new remote-engine row", {kRemote + ".2.2", "i", "5"}, kZw + ".10.6.1.0", "1"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value(daemon, c.oid), c.before);
        std::vector<std::string> args = c.varbinds;
        args.insert(args.end(), kFailsLast.begin(), kFailsLast.end());
        const CommandResult result = daemon.snmpset(kWriter, args);
        EXPECT_NE(result.status, 0) << result.out;
        EXPECT_NE(result.err.find("commitFailed"), std::string::npos) << result.out << result.err;
        EXPECT_EQ(value(daemon, c.oid), c.before);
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
