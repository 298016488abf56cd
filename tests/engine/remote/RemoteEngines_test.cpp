// Remote engines end to end: a scripted peer engine (Net-SNMP's snmpd at
// 127.0.0.2 with a pass_persist handler for the maker's subtree) and the
// daemon in one sandbox. A manager adds the peer through the remote-engine
// table of the MIB (1.3.6.1.4.1.32473.10.6); the daemon collects its
// details and configures it to send its traps here, in the way its
// software version asks for; the engine is stored, comes back after a
// restart (a silent one holding neither the start nor the stop), and goes
// when its row is destroyed. A flood of traps from senders that are no
// engine neither exhausts memory nor holds up the peer's traps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/remote/RemoteAgentTable.h"
#include "foundation/StringTable.h"
#include "engine/remote/StoredEngines.h"
#include "support/LogTestSupport.h"
#include "support/PeerEngine.h"
#include "support/Process.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;

const std::string kGroup = "1.3.6.1.4.1.32473.10.6";
const std::string kNumRemote = "." + kGroup + ".1.0";
const std::string kEntry = kGroup + ".2.1";
const std::string kNotification = "." + kGroup + ".3.1.0";
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::peerObjects;
using peertest::PeerEngine;
using peertest::value;
using peertest::waitForValue;
using peertest::kDirtyMarks;
using remotetest::storedEngines;

std::string cell(int column, int row) { return "." + kEntry + "." + std::to_string(column) + "." + std::to_string(row); }

CommandResult set(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    return daemon.snmpset(kWriter, args);
}

// A row made by a manager for a peer (row 1 for the peer at kPeer unless
// told otherwise), activated unless told otherwise.
void addPeer(SandboxedDaemon& daemon, bool activate = true, int row = 1, const std::string& address = kPeer,
             const std::string& mac = "00:11:22:33:44:55") {
    struct Step {
        const char* name;
        std::vector<std::string> args;
        bool succeeds;
    };
    const std::vector<Step> steps = {
        {"createAndWait the row", {cell(2, row), "i", "5"}, true},
        {"its address", {cell(3, row), "s", address}, true},
        {"its community and port", {cell(5, row), "s", "harborkey", cell(6, row), "i", kPeerPort}, true},
        {"its MAC address", {cell(10, row), "s", mac}, true},
        {"engine type is read-only", {cell(8, row), "i", "5"}, false},
        {"activate the row", {cell(2, row), "i", "1"}, true},
    };
    for (const Step& step : steps) {
        if (!activate && &step == &steps.back()) {
            break;
        }
        const CommandResult result = set(daemon, step.args);
        EXPECT_EQ(result.status == 0, step.succeeds) << step.name << "\n" << result.out << result.err;
    }
}

// The daemon and the scripted peer of `version` in one sandbox, the peer
// added by a manager. A fatal failure ends the calling test.
void startWithPeer(SandboxedDaemon& daemon, PeerEngine& peer, const std::string& version) {
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer.start(daemon, version)) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    addPeer(daemon);
}

// The configuration the peer's software version calls for.
TEST(RemoteEngines, PeersAreConfiguredAsTheirVersionAsks) {
    struct Case {
        const char* version;
        std::vector<std::pair<std::string, std::string>> expected;  // peer object, value
        std::string storedTrapPort;  // empty: not looked at
    };
    const std::string trapPortFlagged = std::to_string(162 + 0x10000);
    const std::vector<Case> cases = {
        {"12.04.0045", {{kZw + ".10.1.13.2.0", trapPortFlagged}}, trapPortFlagged},
        {"12.04.0039",
         {{kZw + ".14.2.2.1.2.4", "1"},
          {kZw + ".14.2.2.1.4.4", "Gridwarden Shutdown Management"},
          {kZw + ".14.2.2.1.5.4", "dockyard"},
          {kZw + ".14.2.2.1.6.4", "162"},
          {kZw + ".10.2.3.2.1.7.1.1", "32"},
          {kZw + ".10.2.3.2.1.22.1.1", std::to_string(0x040302)},
          {kZw + ".10.1.3.1.0", "2"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SandboxedDaemon daemon;
        PeerEngine peer;
        ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer, c.version));
        for (const auto& object : c.expected) {
            EXPECT_TRUE(peer.waitFor(object.first, object.second, 30000))
                << object.first << "\n" << peer.dump() << daemon.log();
        }
        if (!c.storedTrapPort.empty()) {
            // Modes 1 and 3 store the trap port they wrote, flag included.
            EXPECT_TRUE(waitForValue(daemon, cell(7, 1), c.storedTrapPort, 30000)) << value(daemon, cell(7, 1));
        }
        // The engine's version and type are stored with it.
        EXPECT_TRUE(waitForValue(daemon, cell(9, 1), "\"" + std::string(c.version) + "\"", 30000));
        EXPECT_EQ(value(daemon, cell(8, 1)), "3");
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

TEST(RemoteEngines, ModeThreeWritesAddressAndPort) {
    SandboxedDaemon daemon;
    PeerEngine peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer, "12.04.0053"));
    const std::string object = kZw + ".10.1.13.9.0";
    const bool written = gwtest::waitUntil(
        [&] {
            const std::string text = peer.value(object);
            return text.size() > 6 && text.substr(text.size() - 6) == ":" + std::to_string(162 + 0x10000);
        },
        gwtest::kPatience, std::chrono::milliseconds(100));
    EXPECT_TRUE(written) << peer.dump() << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// The table's rows: at most two, kept across a restart, a row never
// activated goes with its record, and a destroyed engine is removed.
TEST(RemoteEngines, RowsOfTheRemoteEngineTable) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(value(daemon, kNumRemote), "0");
    EXPECT_EQ(value(daemon, kNotification), "\"\"");

    addPeer(daemon);
    EXPECT_EQ(value(daemon, cell(2, 1)), "1");
    EXPECT_EQ(value(daemon, cell(3, 1)), "\"" + kPeer + "\"");
    EXPECT_EQ(value(daemon, cell(5, 1)), "\"harborkey\"");
    EXPECT_EQ(value(daemon, cell(6, 1)), kPeerPort);
    EXPECT_EQ(value(daemon, cell(10, 1)), "\"00:11:22:33:44:55\"");
    EXPECT_EQ(set(daemon, {cell(2, 2), "i", "5"}).status, 0);
    const CommandResult third = set(daemon, {cell(2, 3), "i", "5"});
    EXPECT_NE(third.status, 0) << third.out;
    EXPECT_EQ(value(daemon, kNumRemote), "2");
    // The row never activated goes with its record.
    ASSERT_EQ(set(daemon, {cell(2, 2), "i", "6"}).status, 0);
    EXPECT_EQ(value(daemon, kNumRemote), "1");

    // Traps reach the model: one received on the remote trap port, and a
    // notification a manager writes as text (from the engine's address).
    const CommandResult sent = daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + kPeer,
                                            "127.0.0.1:162", "", kZw + ".15.0.1009", kZw + ".10.1.2.6.0", "s",
                                            "00:11:22:33:44:55"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_TRUE(daemon.waitForLog("Trap from " + kPeer + ": reason=", 30000)) << daemon.log();
    const std::string text = kZw.substr(1) + ".15.0.1010|1010|3|1.3.6.1.2.1.1.3.0|s|0|1.3.6.1.2.1.1.5.0|s|peer|" +
                             kZw.substr(1) + ".10.1.2.6.0|s|00:11:22:33:44:55";
    const CommandResult injected =
        daemon.snmpset({"-v2c", "-c", "harborkey", "--clientaddr=" + kPeer}, {kNotification, "s", text});
    EXPECT_EQ(injected.status, 0) << injected.err;
    EXPECT_TRUE(daemon.waitForLog("Trap from " + kPeer + ": reason=0x00000000, type=6, OID=" + kZw.substr(1) +
                                      ".15.0.1010, varbinds=3",
                                  30000))
        << daemon.log();

    // Stored, the engine and its mirrored device come back with the next
    // start.
    EXPECT_TRUE(peer.waitFor(kZw + ".10.1.13.2.0", std::to_string(162 + 0x10000), 30000)) << peer.dump();
    const std::string numDevices = kZw + ".10.2.1.0";
    EXPECT_TRUE(waitForValue(daemon, numDevices, "1", 30000)) << value(daemon, numDevices);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, numDevices), "1");
    EXPECT_EQ(value(daemon, cell(2, 1)), "1");
    EXPECT_EQ(value(daemon, cell(3, 1)), "\"" + kPeer + "\"");

    // Destroyed by a manager: a worker removes the engine and takes its
    // settings out of the peer.
    // Its row goes at once, its device with the worker's removal.
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "6"}).status, 0);
    EXPECT_EQ(value(daemon, kNumRemote), "0");
    EXPECT_TRUE(waitForValue(daemon, numDevices, "0", 30000)) << daemon.log();
    const CommandResult walk = daemon.snmpwalk(kReader, {"." + kGroup});
    EXPECT_EQ(walk.status, 0) << walk.err;
    const std::vector<gwtest::VarBind> walked = gwtest::parseVarBinds(walk.out);
    ASSERT_EQ(walked.size(), 2u) << walk.out;
    EXPECT_EQ("." + walked[0].oid, kNumRemote);
    EXPECT_EQ("." + walked[1].oid, kNotification);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// The mirrored device follows its engine: the peer's alarms after the
// first configuration, offline and online notifications.
TEST(RemoteEngines, NotificationsAndAlarmsReachTheMirroredDevice) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    addPeer(daemon);
    // Device 1's alarm status (zwDeviceTable column 25): the category of
    // its most severe alarm.
    const std::string status = kZw + ".10.2.2.1.25.1";
    EXPECT_TRUE(waitForValue(daemon, status, "4", 30000)) << value(daemon, status) << daemon.log();

    auto notify = [&](int code) {
        const std::string text = kZw.substr(1) + ".15.0." + std::to_string(code) + "|" + std::to_string(code) +
                                 "|3|1.3.6.1.2.1.1.3.0|s|0|1.3.6.1.2.1.1.5.0|s|peer|" + kZw.substr(1) +
                                 ".10.1.2.6.0|s|00:11:22:33:44:55";
        return daemon.snmpset({"-v2c", "-c", "harborkey", "--clientaddr=" + kPeer}, {kNotification, "s", text});
    };
    ASSERT_EQ(notify(1010).status, 0);
    EXPECT_TRUE(waitForValue(daemon, status, "5", 30000)) << value(daemon, status);  // "Offline" only
    ASSERT_EQ(notify(1009).status, 0);
    const bool back = gwtest::waitUntil([&] { return value(daemon, status) != "5"; }, gwtest::kPatience,
                                        std::chrono::milliseconds(200));
    EXPECT_TRUE(back) << value(daemon, status);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A peer with two devices, the second of which reports no port text.
std::string twoDevicePeerObjects() {
    std::string text = peerObjects("12.04.0045");
    const std::string one = kZw + ".10.2.1.0 integer 1\n";
    text.replace(text.find(one), one.size(), kZw + ".10.2.1.0 integer 2\n");
    const std::map<int, std::string> device = {{4, "integer 1"},      {5, "string "},     {8, "string Maker"},
                                               {9, "string Model Y"}, {15, "string HID"}, {18, "integer 1"}};
    for (const auto& column : device) {
        text += kZw + ".10.2.2.1." + std::to_string(column.first) + ".2 " + column.second + "\n";
    }
    // Each device's event names: stored with the devices, they are not
    // asked of the (then silent) peer again at the next start.
    text += kZw + ".10.2.3.2.1.4.1.1 string On Battery\n" + kZw + ".10.2.3.2.1.4.2.1 string Overload\n";
    return text;
}

// The peer's engine is neither lost nor left unwatched: activating its
// active row again changes nothing; after a restart it and both mirrored
// devices (one without a port text) are back, and when the peer has gone
// silent its devices get the "Offline" alarm.
TEST(RemoteEngines, AStoredEngineIsKeptAndWatchedAfterARestart) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    auto peer = std::make_unique<gwtest::ScriptedPeer>();
    ASSERT_TRUE(peer->start(daemon, kPeer, kPeerPort, twoDevicePeerObjects())) << peer->dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    addPeer(daemon);
    const std::string numDevices = kZw + ".10.2.1.0";
    ASSERT_TRUE(waitForValue(daemon, numDevices, "2", 60000)) << value(daemon, numDevices) << daemon.log();
    // Configured: the trap port written into the peer.
    EXPECT_TRUE(peer->waitFor(kZw + ".10.1.13.2.0", std::to_string(162 + 0x10000), 60000)) << peer->dump();

    // A manager sets the active row active again.
    const CommandResult again = set(daemon, {cell(2, 1), "i", "1"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, cell(2, 1)), "1");
    EXPECT_EQ(value(daemon, cell(3, 1)), "\"" + kPeer + "\"");
    EXPECT_EQ(value(daemon, numDevices), "2");
    EXPECT_EQ(daemon.log().find("Unable to connect to remote agent."), std::string::npos) << daemon.log();

    // Restarted while the peer is silent.
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    peer->stop();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, cell(2, 1)), "1");
    EXPECT_EQ(value(daemon, cell(3, 1)), "\"" + kPeer + "\"");
    EXPECT_EQ(value(daemon, numDevices), "2") << "the device without a port text is restored";
    EXPECT_EQ(value(daemon, kZw + ".10.2.2.1.9.2"), "\"Model Y\"");
    // The first poll after the start goes unanswered: both devices are
    // offline (alarm status 5, the "Offline" alarm's category).
    for (const char* row : {"1", "2"}) {
        const std::string status = kZw + ".10.2.2.1.25." + row;
        EXPECT_TRUE(waitForValue(daemon, status, "5", 90000)) << row << ": " << value(daemon, status) << daemon.log();
    }
    const CommandResult alarms = daemon.snmpwalk(kReader, {kZw + ".100.1.6.2.1.4"});
    EXPECT_EQ(alarms.status, 0) << alarms.err;
    size_t offline = 0;
    for (const gwtest::VarBind& alarm : gwtest::parseVarBinds(alarms.out)) {
        offline += alarm.value.find("Offline") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(offline, 2u) << alarms.out;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// The peer's objects of `peerObjects`, device 1 naming these events.
std::string peerObjectsNaming(const std::vector<std::string>& events) {
    std::string text = peerObjects("12.04.0045");
    const std::string count = kZw + ".10.2.2.1.18.1 integer 1\n";
    text.replace(text.find(count), count.size(),
                 kZw + ".10.2.2.1.18.1 integer " + std::to_string(events.size()) + "\n");
    for (size_t e = 0; e < events.size(); ++e) {
        text += kZw + ".10.2.3.2.1.4.1." + std::to_string(e + 1) + " string " + events[e] + "\n";
    }
    return text;
}

// A stored peer that does not answer, whose device was stored without
// events, neither holds the start (the agent answers at once, device
// requests too) nor the stop: the engine asks no peer anything while it
// starts. Once the peer answers, the device gets its events from it, with
// the configuration file's settings, and the peer's alarm acts on them.
TEST(RemoteEngines, ASilentPeerHoldsNeitherTheStartNorTheStop) {
    using Clock = std::chrono::steady_clock;
    auto millisecondsSince = [](Clock::time_point then) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
    };
    // Asking the silent peer cost at least one poll time-out (10 s).
    const long bound = 6000;
    gwtest::DaemonOptions options;
    options.files = {{"/var/zelvoware/gridwarden/gwconfig.ini",
                      "[RemoteEvent]\nShutdownEvents=On battery\nShutdownDelay=600\n"}};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    const std::string numDevices = kZw + ".10.2.1.0";
    const std::string eventCount = kZw + ".10.2.2.1.18.1";
    {
        // The peer names no event of its device: it is stored without any.
        gwtest::ScriptedPeer peer;
        ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peerObjectsNaming({}))) << peer.dump();
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        addPeer(daemon);
        ASSERT_TRUE(waitForValue(daemon, numDevices, "1", 60000)) << daemon.log();
        EXPECT_TRUE(peer.waitFor(kZw + ".10.1.13.2.0", std::to_string(162 + 0x10000), 60000)) << peer.dump();
        EXPECT_EQ(value(daemon, eventCount), "0");
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
        peer.stop();
    }

    // Restarted while the peer is silent, then stopped at once.
    const Clock::time_point starting = Clock::now();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(value(daemon, kZw + ".10.2.2.1.9.1"), "\"Model X\"");
    EXPECT_LT(millisecondsSince(starting), bound) << "the first answers came late\n" << daemon.log();
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    EXPECT_LT(millisecondsSince(stopping), bound) << "the stop took long\n" << daemon.log();

    // The peer answers again and names the device's event.
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peerObjectsNaming({"On battery"}))) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const std::string event = kZw + ".10.2.3.2.1";
    EXPECT_TRUE(waitForValue(daemon, event + ".4.1.1", "\"On battery\"", 60000)) << daemon.log();
    EXPECT_EQ(value(daemon, eventCount), "1");
    // Its settings: the shutdown action and delay of [RemoteEvent].
    EXPECT_EQ(value(daemon, event + ".7.1.1"), std::to_string(0x0108));
    EXPECT_EQ(value(daemon, event + ".19.1.1"), "600");
    // The peer's alarm "On battery" puts it in alarm and starts the
    // shutdown's countdown.
    EXPECT_TRUE(waitForValue(daemon, event + ".6.1.1", "1", 60000)) << daemon.log();
    const std::string left = value(daemon, kZw + ".10.5.1.0");
    EXPECT_GT(std::atoi(left.c_str()), 0) << left;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// An activation the engine refuses (the row has no address) answers
// commitFailed and leaves everything as it was before the request: a row
// made by createAndGo is not there, and a row made before keeps its status
// and its values, those the refused request set among them.
TEST(RemoteEngines, ActivationWithoutAnAddressIsUndone) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const auto refused = [](const CommandResult& result) {
        return result.status != 0 && (result.out + result.err).find("commitFailed") != std::string::npos;
    };
    const CommandResult created = set(daemon, {cell(2, 1), "i", "4"});
    EXPECT_TRUE(refused(created)) << created.out << created.err;
    EXPECT_NE(value(daemon, cell(2, 1)).find("No Such Instance"), std::string::npos) << value(daemon, cell(2, 1));
    EXPECT_EQ(value(daemon, kNumRemote), "0");
    EXPECT_NE(daemon.log().find("Unable to connect to remote agent."), std::string::npos) << daemon.log();

    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "5"}).status, 0);
    ASSERT_EQ(set(daemon, {cell(5, 1), "s", "mycommunity", cell(6, 1), "i", "1234"}).status, 0);
    const CommandResult activated = set(daemon, {cell(5, 1), "s", "changed", cell(2, 1), "i", "1"});
    EXPECT_TRUE(refused(activated)) << activated.out << activated.err;
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, cell(2, 1)), "2");
    EXPECT_EQ(value(daemon, cell(5, 1)), "\"mycommunity\"");
    EXPECT_EQ(value(daemon, cell(6, 1)), "1234");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A refused activation leaves its row in place, inactive: a manager's
// create after it lands in the row it names, and the engine added there
// is mirrored while the refused row stays as it was.
TEST(RemoteEngines, ACreateAfterARefusedRowLandsInItsRow) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "5"}).status, 0);
    ASSERT_NE(set(daemon, {cell(2, 1), "i", "1"}).status, 0);  // no address: refused
    EXPECT_EQ(value(daemon, cell(2, 1)), "2") << "the refused row stays, inactive";

    const std::vector<std::vector<std::string>> steps = {
        {cell(2, 2), "i", "5"},
        {cell(3, 2), "s", kPeer},
        {cell(5, 2), "s", "harborkey", cell(6, 2), "i", kPeerPort},
        {cell(10, 2), "s", "00:11:22:33:44:55"},
        {cell(2, 2), "i", "1"},
    };
    for (const auto& step : steps) {
        const CommandResult result = set(daemon, step);
        EXPECT_EQ(result.status, 0) << step[0] << "\n" << result.out << result.err;
    }
    EXPECT_EQ(value(daemon, cell(3, 2)), "\"" + kPeer + "\"");
    EXPECT_EQ(value(daemon, cell(2, 2)), "1");
    const std::string numDevices = kZw + ".10.2.1.0";
    EXPECT_TRUE(waitForValue(daemon, numDevices, "1", 60000)) << value(daemon, numDevices);
    EXPECT_EQ(value(daemon, kNumRemote), "2");
    EXPECT_EQ(value(daemon, cell(2, 1)), "2");
    EXPECT_EQ(value(daemon, cell(3, 1)), "\"\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

const std::string kDataDir = "/var/zelvoware/gridwarden/data/";

// The daemon with its data folder on a 256 KiB disk of its own, and the
// peer, both started. A fatal failure ends the calling test.
void startOnASmallDataDisk(SandboxedDaemon& daemon, PeerEngine& peer) {
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    const CommandResult mounted =
        daemon.exec({"mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", kDataDir});
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
}

// Fills the data disk to its last byte with the file "filler"; `rm` of it
// frees the disk again.
void fillDataDisk(SandboxedDaemon& daemon) {
    daemon.sh("dd if=/dev/zero of=" + kDataDir + "filler bs=1k 2>/dev/null; true");
    const std::string usage = daemon.sh("df " + kDataDir).out;
    ASSERT_NE(usage.find("100%"), std::string::npos) << usage;
}

// A remote-engine activation onto a full data disk: the backups of the
// data files cannot be made, so the activation answers commitFailed (its
// row stays as it was, not in service), no dirty mark is set, and the backups of the last change stay whole: no
// empty or partial backup is left for a later start to restore.
TEST(RemoteEngines, AnActivationOntoAFullDiskLeavesTheBackupsWhole) {
    const std::vector<std::string> backups = {"gwcnsext.bak", "gwdvcext.bak", "gwrmtext.bak", "gwusrext.bak"};
    SandboxedDaemon daemon;
    PeerEngine peer;
    ASSERT_NO_FATAL_FAILURE(startOnASmallDataDisk(daemon, peer));

    // A change that completes: the peer added and then removed again. Its
    // backups are those of the state before the removal.
    addPeer(daemon);
    const std::string numDevices = kZw + ".10.2.1.0";
    ASSERT_TRUE(waitForValue(daemon, numDevices, "1", 60000)) << value(daemon, numDevices) << daemon.log();
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "6"}).status, 0);
    ASSERT_TRUE(waitForValue(daemon, kNumRemote, "0", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << value(daemon, kDirtyMarks);
    // A backup as it stands: absent, or its bytes (never empty here: every
    // data file that exists holds at least its headers).
    const auto backupOf = [&](const std::string& name) {
        return daemon.sh("test -e " + kDataDir + name).status != 0 ? std::string("absent")
                                                                   : "bytes " + daemon.sandboxFile(kDataDir + name);
    };
    std::map<std::string, std::string> before;
    for (const std::string& name : backups) {
        before[name] = backupOf(name);
        EXPECT_NE(before[name], "bytes ") << name << " is empty";
    }
    EXPECT_NE(before["gwdvcext.bak"], "absent");
    EXPECT_NE(before["gwrmtext.bak"], "absent");

    // The row described again, then the disk filled, then the activation.
    addPeer(daemon, false);
    ASSERT_NO_FATAL_FAILURE(fillDataDisk(daemon));
    const CommandResult activated = set(daemon, {cell(2, 1), "i", "1"});
    EXPECT_NE(activated.status, 0) << activated.out;
    EXPECT_NE(activated.err.find("commitFailed"), std::string::npos) << activated.out << activated.err;
    EXPECT_EQ(value(daemon, cell(2, 1)), "2") << "the row stays as it was, not active";
    EXPECT_NE(daemon.log().find("The data files could not be backed up"), std::string::npos) << daemon.log();
    EXPECT_EQ(value(daemon, kDirtyMarks), "0");
    EXPECT_EQ(value(daemon, numDevices), "0");
    for (const std::string& name : backups) {
        EXPECT_TRUE(backupOf(name) == before[name]) << name << " changed";
    }
    const std::string listing = daemon.sh("ls -la " + kDataDir).out;
    EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;

    // Nothing is restored at the next start; with room again an activation
    // is made.
    ASSERT_EQ(daemon.sh("rm " + kDataDir + "filler").status, 0);
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "6"}).status, 0);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(daemon.log().find("RestoreDataFiles"), std::string::npos) << daemon.log();
    EXPECT_EQ(value(daemon, kNumRemote), "0");
    addPeer(daemon);
    EXPECT_TRUE(waitForValue(daemon, numDevices, "1", 60000)) << value(daemon, numDevices) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A destroy answered stays out of the remote data file, and stays
// destroyed after a crash or a stop: two mirrored peers, the silent one
// holding the only worker in its poll (two time-outs of 10 s), so that the
// destroyed engine is not removed yet; meanwhile a change of the other row
// saves the file again. Killed at once (or stopped in order), the daemon
// leaves a file without the destroyed engine, with the other row's change
// and its texts; the next start finishes the removal instead of restoring
// the backups: the other engine keeps its change and its mirrored device,
// renumbered when the destroyed engine came before it, and the dirty mark
// is cleared.
TEST(RemoteEngines, ASaveWhileADestroyedEngineWaitsLeavesItOut) {
    const std::string second = "127.0.0.3";
    const std::string numDevices = kZw + ".10.2.1.0";
    struct Case {
        const char* what;
        int signal;
        int silentRow;  // the other peer has the other row
    };
    // The other row is changed where the destroyed engine comes last (the
    // MIB's rows skip an engine on its way out: see RemovalWindowRows).
    const Case cases[] = {
        {"killed, the destroyed engine last", SIGKILL, 2},
        {"stopped in order, the destroyed engine last", SIGTERM, 2},
        {"killed, the destroyed engine first", SIGKILL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gwtest::DaemonOptions options;
        // A polling round a minute, so that the silent peer is polled soon.
        options.files = {{"/var/zelvoware/gridwarden/gwconfig.ini", "[GW_Engine]\nRemoteLoopbackDelay=1\n"}};
        SandboxedDaemon daemon(options);
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        PeerEngine first;
        ASSERT_TRUE(first.start(daemon, "12.04.0045")) << first.dump();
        gwtest::ScriptedPeer silent;
        ASSERT_TRUE(silent.start(daemon, second, kPeerPort, peerObjects("12.04.0045"))) << silent.dump();
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        for (int row = 1; row <= 2; ++row) {
            if (row == c.silentRow) {
                addPeer(daemon, true, row, second, "00:11:22:33:44:66");
            } else {
                addPeer(daemon, true, row);
            }
            ASSERT_TRUE(waitForValue(daemon, numDevices, std::to_string(row), 60000)) << daemon.log();
        }
        ASSERT_EQ(storedEngines(daemon).size(), 2u);
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << value(daemon, kDirtyMarks);

        // The second peer falls silent; its next poll holds the worker.
        silent.stop();
        const size_t seen = daemon.log().size();
        const bool polling = gwtest::waitUntil(
            [&] {
                return daemon.log().find("[CRemoteAgentEntry::Poll] Polling " + second, seen) != std::string::npos;
            },
            std::chrono::minutes(4), std::chrono::milliseconds(100));
        ASSERT_TRUE(polling) << daemon.log().substr(seen);
        const CommandResult destroyed = set(daemon, {cell(2, c.silentRow), "i", "6"});
        ASSERT_EQ(destroyed.status, 0) << destroyed.out << destroyed.err;
        const bool changeOther = c.silentRow == 2;
        const std::string community = changeOther ? "dockyard" : "harborkey";
        if (changeOther) {
            const CommandResult changed = set(daemon, {cell(5, 1), "s", "dockyard"});
            ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
        }
        // The engine still waits for its removal (its record is in memory),
        // but its MIB row is gone.
        EXPECT_EQ(value(daemon, kNumRemote), "1") << daemon.log().substr(seen);
        EXPECT_EQ(daemon.stop(c.signal), c.signal == SIGKILL ? 128 + SIGKILL : 0) << daemon.diagnostics();

        const std::vector<std::pair<std::string, std::string>> stored = storedEngines(daemon);
        ASSERT_EQ(stored.size(), 1u) << "the destroyed engine was written back";
        EXPECT_EQ(stored[0].first, kPeer);
        EXPECT_EQ(stored[0].second, community);

        // The next start, with the destroyed engine's peer silent still.
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        EXPECT_EQ(value(daemon, kNumRemote), "1") << daemon.log();
        EXPECT_EQ(value(daemon, cell(3, 1)), "\"" + kPeer + "\"");
        EXPECT_EQ(value(daemon, cell(5, 1)), "\"" + community + "\"");
        EXPECT_EQ(value(daemon, kDirtyMarks), "0");
        EXPECT_EQ(value(daemon, numDevices), "1");
        const std::string name = value(daemon, kZw + ".10.2.2.1.10.1");
        EXPECT_NE(name.find("@" + kPeer + "\""), std::string::npos) << name;
        // The engine finds its device where it is stored: its first poll
        // reaches the device. Unanswered, since the peer does not know the
        // new community, it takes the device offline (alarm status 5, the
        // "Offline" category); answered, the peer's alarm raises status 4.
        const std::string status = kZw + ".10.2.2.1.25.1";
        EXPECT_TRUE(waitForValue(daemon, status, changeOther ? "5" : "4", 90000))
            << value(daemon, status) << daemon.log();
        EXPECT_EQ(value(daemon, numDevices), "1") << daemon.log();
        EXPECT_EQ(value(daemon, kZw + ".10.2.2.1.10.1"), name);
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// The dirty mark of a destroy is cleared only once what it guards is on
// disk: the data disk fills while the destroyed engine's removal waits for
// its silent peer, so the removal's saves fail and the mark stays; once the
// disk has room the workers save the files and clear the mark, and a crash
// after that restores no backup: the destroy holds.
TEST(RemoteEngines, ADestroysMarkStaysUntilItsSavesAreOnDisk) {
    const std::string numDevices = kZw + ".10.2.1.0";
    SandboxedDaemon daemon;
    PeerEngine peer;
    ASSERT_NO_FATAL_FAILURE(startOnASmallDataDisk(daemon, peer));
    addPeer(daemon);
    ASSERT_TRUE(waitForValue(daemon, numDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << value(daemon, kDirtyMarks);

    // The peer falls silent: the removal waits for its answer (10 s, twice)
    // before the devices go and the files are saved.
    peer.stop();
    const size_t seen = daemon.log().size();
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "6"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(fillDataDisk(daemon));
    const bool failed = gwtest::waitUntil(
        [&] { return daemon.log().find("[CDevices::Update]: Device file", seen) != std::string::npos; },
        std::chrono::seconds(120), std::chrono::milliseconds(200));
    ASSERT_TRUE(failed) << daemon.log().substr(seen);
    EXPECT_EQ(value(daemon, kNumRemote), "0");
    EXPECT_EQ(value(daemon, numDevices), "0");
    EXPECT_NE(value(daemon, kDirtyMarks), "0") << "the mark went while its saves were owed";

    ASSERT_EQ(daemon.sh("rm " + kDataDir + "filler").status, 0);
    EXPECT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log().substr(seen);
    EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(value(daemon, kNumRemote), "0") << "the backups were restored";
    EXPECT_EQ(value(daemon, numDevices), "0");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Resident memory of a process in KiB (VmRSS), -1 when unknown.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A flood of traps from senders that are no engine leaves the daemon's
// memory bounded and does not keep a peer's trap from being processed:
// strangers get only a few places in the remote trap queue, the rest is
// dropped and reported.
TEST(RemoteEngines, AFloodOfStrangersTrapsLeavesMemoryBoundedAndAPeersTrapProcessed) {
    SandboxedDaemon daemon;
    PeerEngine peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer, "12.04.0045"));
    ASSERT_EQ(value(daemon, kNumRemote), "1");
    // Settled: the peer sends its traps here and its device is mirrored.
    EXPECT_TRUE(peer.waitFor(kZw + ".10.1.13.2.0", std::to_string(162 + 0x10000), 60000)) << peer.dump();
    EXPECT_TRUE(waitForValue(daemon, kZw + ".10.2.1.0", "1", 30000)) << daemon.log();
    const long before = residentKiB(daemon.pid());
    ASSERT_GT(before, 0);

    // 200,000 traps; halfway, the peer's notification, as an inform that is
    // sent again until the listener answers it.
    const std::string peersTrap = "Trap from " + kPeer + ": reason=";
    const int peersBefore = occurrences(daemon.log(), peersTrap);
    // SNMPv2c traps of a foreign enterprise, as fast as the listener takes
    // them, from four addresses that are no engine's, in bursts.
    const std::string strangers = "python3 " + gwtest::supportDir() +
                                  "/gw-trap-flood.py --count 100000 --senders 4 --prefix 127.0.3 --pace 100";
    const std::string script =
        strangers + "; snmpinform -v2c -c wicket -t 1 -r 20 --clientaddr=" + kPeer + " 127.0.0.1:162 '' " +
        kZw.substr(1) + ".15.0.1011 " + kZw.substr(1) + ".10.1.2.6.0 s 00:11:22:33:44:55 & " + strangers + "; wait";
    const CommandResult flood = daemon.sh(script, 300000);
    ASSERT_EQ(flood.status, 0) << flood.out << flood.err;

    bool processed = false;
    for (int waited = 0; !processed && waited < 30000; waited += 100) {
        processed = occurrences(daemon.log(), peersTrap) > peersBefore;
        if (!processed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(processed) << "the peer's trap waits behind the flood";
    const long after = residentKiB(daemon.pid());
    // Queued without a bound, these traps took some 45 MB; the bound leaves
    // ample room.
    EXPECT_LT(after - before, 20 * 1024L) << before << " KiB before, " << after << " KiB after";
    EXPECT_TRUE(daemon.waitForLog("The remote trap queue was full: ", 30000)) << "drops are reported";
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace

namespace {

// The size of a data file inside the daemon's sandbox.
size_t dataFileSize(SandboxedDaemon& daemon, const std::string& name) {
    return daemon.sandboxFile("/var/zelvoware/gridwarden/data/" + name).size();
}

}  // namespace

// A manager that sets texts again and again grows no data file: after many
// distinct texts of a mirrored device's name, the remote engine's host
// name, the console community and an engine setting, each file has, after
// a restart, the size it had after the first, and the last texts are kept.
TEST(RemoteEngines, RepeatedTextSetsLeaveEveryDataFileItsSize) {
    SandboxedDaemon daemon;
    PeerEngine peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer, "12.04.0045"));
    const std::string numDevices = kZw + ".10.2.1.0";
    ASSERT_TRUE(waitForValue(daemon, numDevices, "1", 60000)) << value(daemon, numDevices) << daemon.log();
    ASSERT_TRUE(peer.waitFor(kZw + ".10.1.13.2.0", std::to_string(162 + 0x10000), 60000)) << peer.dump();

    struct Text {
        const char* file;
        std::string oid;
        const char* prefix;
    };
    const std::vector<Text> texts = {
        {"gwdvcext.dat", kZw + ".10.2.2.1.10.1", "ups-"},   // the mirrored device's name
        {"gwrmtext.dat", cell(11, 1), "peer-"},              // the remote engine's host name
        {"gwcnsext.dat", kZw + ".11.3.2.4.0", "ops-"},       // this manager's console community
        {"gwusrext.dat", kZw + ".10.1.6.1.0", "smtp-"},      // the SMTP server
    };
    auto textOf = [](const Text& text, int n) {
        char number[8];
        std::snprintf(number, sizeof(number), "%04d", n);
        return text.prefix + std::string(number);
    };
    // Every text in one request; then each file holds it (a device file
    // save may wait for the engine's work to end).
    auto setAll = [&](int n) {
        std::vector<std::string> args;
        for (const Text& text : texts) {
            args.insert(args.end(), {text.oid, "s", textOf(text, n)});
        }
        const CommandResult result = set(daemon, args);
        ASSERT_EQ(result.status, 0) << n << "\n" << result.out << result.err;
    };
    auto filesHold = [&](int n) {
        for (const Text& text : texts) {
            const std::string wanted = textOf(text, n);
            const bool held = gwtest::waitUntil(
                [&] {
                    return daemon.sandboxFile("/var/zelvoware/gridwarden/data/" + std::string(text.file))
                               .find(wanted) != std::string::npos;
                },
                std::chrono::seconds(60), std::chrono::milliseconds(100));
            EXPECT_TRUE(held) << text.file << " lacks " << wanted;
        }
    };
    auto sizesAfterARestart = [&] {
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
        EXPECT_TRUE(daemon.start()) << daemon.diagnostics();
        std::vector<size_t> sizes;
        for (const Text& text : texts) {
            sizes.push_back(dataFileSize(daemon, text.file));
        }
        return sizes;
    };

    ASSERT_NO_FATAL_FAILURE(setAll(0));
    filesHold(0);
    const std::vector<size_t> first = sizesAfterARestart();
    const int kSets = 500;
    for (int n = 1; n <= kSets; ++n) {
        ASSERT_NO_FATAL_FAILURE(setAll(n));
    }
    filesHold(kSets);
    const std::vector<size_t> last = sizesAfterARestart();
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_GT(first[i], 0u) << texts[i].file;
        EXPECT_EQ(last[i], first[i]) << texts[i].file << " after " << kSets << " more texts";
        EXPECT_NE(value(daemon, texts[i].oid).find(textOf(texts[i], kSets)), std::string::npos)
            << texts[i].oid << ": " << value(daemon, texts[i].oid);
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}
