// Remote engines end to end: a scripted peer engine (Net-SNMP's snmpd at
// 127.0.0.2 with a pass_persist handler for the maker's subtree) and the
// daemon in one sandbox. A manager adds the peer through the remote-engine
// table of the MIB (1.3.6.1.4.1.32473.10.6); the daemon collects its
// details and configures it to send its traps here, in the way its
// software version asks for; the engine is stored, comes back after a
// restart, and goes when its row is destroyed. A flood of traps from
// senders that are no engine neither exhausts memory nor holds up the
// peer's traps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
const std::string kPeer = "127.0.0.2";
const std::string kPeerPort = "1161";
const std::string kZw = ".1.3.6.1.4.1.32473";

std::string cell(int column, int row) { return "." + kEntry + "." + std::to_string(column) + "." + std::to_string(row); }

// The peer's objects: one device with one event, three SNMP managers that
// are not this engine (and the cells of a fourth, which the daemon writes),
// and the objects a configuration changes.
std::string peerObjects(const std::string& version) {
    std::ostringstream text;
    text << kZw << ".10.1.2.2.0 integer 3\n"
         << kZw << ".10.1.2.3.0 string " << version << "\n"
         << kZw << ".10.1.3.1.0 integer 1\n"
         << kZw << ".10.1.13.2.0 integer 0\n"
         << kZw << ".10.1.13.9.0 string INADDR_ANY:162\n"
         << kZw << ".10.2.1.0 integer 1\n";
    const std::map<int, std::string> device = {{4, "integer 1"},       {5, "string COM1"},    {8, "string Maker"},
                                               {9, "string Model X"},  {12, "string Rack 2"}, {13, "string North"},
                                               {15, "string HID"},     {18, "integer 1"}};
    for (const auto& column : device) {
        text << kZw << ".10.2.2.1." << column.first << ".1 " << column.second << "\n";
    }
    // One alarm of device 1 in the peer's alarm table: id 5, code 4.
    text << kZw << ".100.1.6.2.1.1.5 integer 5\n"
         << kZw << ".100.1.6.2.1.4.5 string On battery\n"
         << kZw << ".100.1.6.2.1.5.5 integer 1\n"
         << kZw << ".100.1.6.2.1.8.5 integer 4\n";
    text << kZw << ".10.2.3.2.1.7.1.1 integer 0\n"
         << kZw << ".10.2.3.2.1.22.1.1 integer " << 0x0302 << "\n"
         << kZw << ".14.2.1.0 integer 3\n";
    for (int row = 1; row <= 4; ++row) {
        const bool present = row <= 3;
        text << kZw << ".14.2.2.1.2." << row << " integer " << (present ? 1 : 0) << "\n"
             << kZw << ".14.2.2.1.3." << row << " ipaddress " << (present ? "10.0.0." + std::to_string(row) : "0.0.0.0")
             << "\n"
             << kZw << ".14.2.2.1.4." << row << " string " << (present ? "Console " + std::to_string(row) : "") << "\n"
             << kZw << ".14.2.2.1.5." << row << " string public\n"
             << kZw << ".14.2.2.1.6." << row << " integer 162\n";
    }
    return text.str();
}

// The scripted peer inside the daemon's sandbox, with the objects above.
class PeerEngine : public gwtest::ScriptedPeer {
public:
    bool start(SandboxedDaemon& daemon, const std::string& version) {
        return ScriptedPeer::start(daemon, kPeer, kPeerPort, peerObjects(version));
    }
};

std::string value(SandboxedDaemon& daemon, const std::string& oid) {
    const CommandResult get = daemon.snmpget({"-v2c", "-c", "wicket", "-Oqv"}, {oid});
    if (get.status != 0) {
        return "error: " + get.err;
    }
    std::string out = get.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

bool waitForValue(SandboxedDaemon& daemon, const std::string& oid, const std::string& expected, int timeoutMs) {
    return gwtest::waitUntil([&] { return value(daemon, oid) == expected; }, std::chrono::milliseconds(timeoutMs),
                             std::chrono::milliseconds(200));
}

CommandResult set(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    return daemon.snmpset(kWriter, args);
}

// Row 1 made by a manager for the peer, activated.
void addPeer(SandboxedDaemon& daemon) {
    struct Step {
        const char* name;
        std::vector<std::string> args;
        bool succeeds;
    };
    const std::vector<Step> steps = {
        {"createAndWait row 1", {cell(2, 1), "i", "5"}, true},
        {"its address", {cell(3, 1), "s", kPeer}, true},
        {"its community and port", {cell(5, 1), "s", "harborkey", cell(6, 1), "i", kPeerPort}, true},
        {"its MAC address", {cell(10, 1), "s", "00:11:22:33:44:55"}, true},
        {"engine type is read-only", {cell(8, 1), "i", "5"}, false},
        {"activate row 1", {cell(2, 1), "i", "1"}, true},
    };
    for (const Step& step : steps) {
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
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "6"}).status, 0);
    EXPECT_TRUE(waitForValue(daemon, kNumRemote, "0", 30000)) << daemon.log();
    EXPECT_EQ(value(daemon, numDevices), "0");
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

// An activation that reaches no engine (no address) leaves no record.
TEST(RemoteEngines, ActivationWithoutAnAddressIsUndone) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const CommandResult activated = set(daemon, {cell(2, 1), "i", "4"});
    EXPECT_EQ(activated.status, 0) << activated.out << activated.err;
    // The engine could not be reached; the row goes some time after the
    // answer to the SET (how long after is the daemon's business).
    EXPECT_TRUE(daemon.waitForLog("Unable to connect to remote agent.", 30000)) << daemon.log();
    const bool gone = gwtest::waitUntil(
        [&] { return value(daemon, cell(2, 1)).find("No Such Instance") != std::string::npos; },
        std::chrono::seconds(120), std::chrono::milliseconds(200));
    EXPECT_TRUE(gone) << value(daemon, cell(2, 1)) << daemon.log();
    EXPECT_EQ(value(daemon, kNumRemote), "0");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// While the row of a refused activation waits to go, a manager's create
// lands in the row it names; the refused row goes later, and the engine
// the manager added is left, in row 1.
TEST(RemoteEngines, ACreateWhileARefusedRowWaitsLandsInItsRow) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "4"}).status, 0);  // no address: refused
    ASSERT_TRUE(daemon.waitForLog("Unable to connect to remote agent.", 30000)) << daemon.log();
    EXPECT_EQ(value(daemon, cell(2, 1)), "2") << "the refused row waits, inactive";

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

    // The refused row goes: the manager's engine is row 1, the only one.
    EXPECT_TRUE(waitForValue(daemon, kNumRemote, "1", 60000)) << daemon.log();
    EXPECT_EQ(value(daemon, cell(3, 1)), "\"" + kPeer + "\"");
    EXPECT_EQ(value(daemon, cell(2, 1)), "1");
    const CommandResult walk = daemon.snmpwalk(kReader, {"." + kEntry + ".2"});
    EXPECT_EQ(gwtest::parseVarBinds(walk.out).size(), 1u) << walk.out;
    const std::string numDevices = kZw + ".10.2.1.0";
    EXPECT_TRUE(waitForValue(daemon, numDevices, "1", 60000)) << value(daemon, numDevices);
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
