// SETs of every table whose rows the engine saves, end to end on a full
// data disk: the SNMP managers (1.3.6.1.4.1.32473.14.2.2.1), the remote
// engines (.10.6.2.1), the texts and the destroy of the device table
// (.10.2.2.1 columns 10, 12, 13 and 2), a device event's script and delay
// (.10.2.3.2.1 columns 8 and 19), and a manager's move of the remote engine
// to its own address (zwEngineRemoteMacAddress, .10.1.13.5.0). Each SET
// whose save does not fit on the disk answers commitFailed; a GET then
// shows the state as it was, and so does the next start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PeerEngine.h"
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
using peertest::waitForValue;
using peertest::kNumDevices;
using peertest::kNumRemote;

const std::string kDataDir = "/var/zelvoware/gridwarden/data/";
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kNumManagers = kZw + ".14.2.1.0";
const std::string kDirtyMark = kZw + ".10.1.2.17.0";
const std::string kRemoteMacAddress = kZw + ".10.1.13.5.0";
const std::string kPeerMac = "00:11:22:33:44:55";
// A manager at another address than the peer's.
const std::vector<std::string> kElsewhere = {"--clientaddr=127.0.0.5"};

// A cell of the SNMP manager (M), remote engine (R), device (D) or device
// event (EV) table.
std::string cellOf(const std::string& entry, int column, const std::string& index) {
    return kZw + entry + "." + std::to_string(column) + "." + index;
}
std::string manager(int column, int row) { return cellOf(".14.2.2.1", column, std::to_string(row)); }
std::string remote(int column, int row) { return cellOf(".10.6.2.1", column, std::to_string(row)); }
std::string device(int column) { return cellOf(".10.2.2.1", column, "1"); }
std::string event(int column) { return cellOf(".10.2.3.2.1", column, "1.1"); }

void setAll(SandboxedDaemon& daemon, const std::vector<std::vector<std::string>>& steps) {
    for (const std::vector<std::string>& step : steps) {
        const CommandResult result = daemon.snmpset(kWriter, step);
        EXPECT_EQ(result.status, 0) << step[0] << "\n" << result.out << result.err;
    }
}

// The values of the objects, in order.
std::vector<std::string> values(SandboxedDaemon& daemon, const std::vector<std::string>& oids) {
    std::vector<std::string> found;
    for (const std::string& oid : oids) {
        found.push_back(value(daemon, oid));
    }
    return found;
}

TEST(FullDiskSets, EverySavedTableAnswersCommitFailedAndKeepsItsState) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    const CommandResult mounted =
        daemon.exec({"mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", kDataDir});
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    // The peer's device has one event.
    peertest::PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045", kZw + ".10.2.3.2.1.4.1.1 string On Battery\n")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000)) << daemon.log();

    // With room on the disk: an active SNMP manager, the peer as the active
    // remote engine of row 1 with its device and the device's event, and
    // a row of each table created and waiting.
    setAll(daemon, {
                       {manager(2, 1), "i", "4"},
                       {manager(3, 1), "a", "10.1.1.1", manager(4, 1), "s", "Station", manager(6, 1), "i", "162"},
                       {manager(2, 2), "i", "5"},
                       {remote(2, 1), "i", "5"},
                       {remote(3, 1), "s", kPeer},
                       {remote(5, 1), "s", "harborkey", remote(6, 1), "i", kPeerPort},
                       {remote(10, 1), "s", kPeerMac},
                       {remote(2, 1), "i", "1"},
                   });
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, event(4), "\"On Battery\"", 30000)) << value(daemon, event(4));
    EXPECT_TRUE(peer.waitFor(kZw + ".10.1.13.2.0", std::to_string(162 + 0x10000), 60000)) << peer.dump();
    // The remote change is over: the device file is saved again at once.
    ASSERT_TRUE(waitForValue(daemon, kDirtyMark, "0", 30000)) << daemon.log();
    setAll(daemon, {
                       {device(10), "s", "Rack", device(12), "s", "Room 4", device(13), "s", "North"},
                       {event(8), "s", "/opt/on-battery.sh", event(19), "i", "30"},
                       {remote(2, 2), "i", "5"},
                       {remote(3, 2), "s", "127.0.0.3"},
                   });

    // What the refused SETs must leave as it is, now and after a restart.
    const std::vector<std::string> kept = {manager(2, 1), manager(3, 1), manager(4, 1), manager(6, 1),
                                           remote(2, 1),  remote(3, 1),  remote(5, 1),  kNumDevices,
                                           device(10),    device(12),    device(13),    event(8),
                                           event(19)};
    const std::vector<std::string> before = values(daemon, kept);
    EXPECT_EQ(before[0], "1");
    EXPECT_EQ(before[4], "1");
    EXPECT_EQ(before[8], "\"Rack@" + kPeer + "\"");
    EXPECT_EQ(before[12], "30");
    // The waiting rows, which a restart drops, and the row counts.
    const std::vector<std::string> waiting = {manager(2, 2), remote(2, 2), remote(3, 2), kNumManagers, kNumRemote};
    const std::vector<std::string> waitingBefore = values(daemon, waiting);
    EXPECT_EQ(waitingBefore, (std::vector<std::string>{"2", "2", "\"127.0.0.3\"", "2", "2"}));

    struct Refused {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> from = {};  // more options of the manager
    };
    const std::vector<Refused> refused = {
        {"SNMP manager notInService", {manager(2, 1), "i", "2"}},
        {"SNMP manager destroy", {manager(2, 1), "i", "6"}},
        {"SNMP manager name", {manager(4, 1), "s", "Lost"}},
        {"SNMP manager activation", {manager(2, 2), "i", "1"}},
        {"SNMP manager createAndGo", {manager(2, 3), "i", "4"}},
        {"remote engine notInService", {remote(2, 1), "i", "2"}},
        {"remote engine destroy", {remote(2, 1), "i", "6"}},
        {"remote engine community", {remote(5, 1), "s", "dockyard"}},
        {"remote engine activation", {remote(2, 2), "i", "1"}},
        {"device name", {device(10), "s", "Lost"}},
        {"device location", {device(12), "s", "Lost"}},
        {"device region", {device(13), "s", "Lost"}},
        {"event script", {event(8), "s", "/opt/lost.sh"}},
        {"event shutdown delay", {event(19), "i", "45"}},
        {"device destroy", {device(2), "i", "6"}},
        {"remote engine move", {kRemoteMacAddress, "s", kPeerMac}, kElsewhere},
    };
    const std::string filler = kDataDir + "filler";
    daemon.sh("dd if=/dev/zero of=" + filler + " bs=1k 2>/dev/null; true");
    const std::string usage = daemon.sh("df " + kDataDir).out;
    ASSERT_NE(usage.find("100%"), std::string::npos) << usage;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> options = kWriter;
        options.insert(options.end(), r.from.begin(), r.from.end());
        const CommandResult set = daemon.snmpset(options, r.args);
        EXPECT_NE(set.status, 0) << set.out;
        EXPECT_NE(set.err.find("commitFailed"), std::string::npos) << set.out << set.err;
        EXPECT_EQ(values(daemon, kept), before);
        EXPECT_EQ(values(daemon, waiting), waitingBefore);
        EXPECT_NE(value(daemon, manager(2, 3)).find("No Such Instance"), std::string::npos) << "no row left behind";
    }
    ASSERT_EQ(daemon.sh("rm " + filler).status, 0);

    // The waiting rows go, with room again; the rest is as it was.
    setAll(daemon, {{manager(2, 2), "i", "6"}, {remote(2, 2), "i", "6"}});
    const std::vector<std::string> counts = {kNumManagers, kNumRemote};
    EXPECT_EQ(values(daemon, counts), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(values(daemon, kept), before);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(values(daemon, counts), (std::vector<std::string>{"1", "1"})) << "after the restart";
    EXPECT_EQ(values(daemon, kept), before) << "after the restart";

    // With room, the move is made and kept, the device file's half too: a
    // restart finds the device on the engine at its new address.
    std::vector<std::string> elsewhere = kWriter;
    elsewhere.insert(elsewhere.end(), kElsewhere.begin(), kElsewhere.end());
    const CommandResult moved = daemon.snmpset(elsewhere, {kRemoteMacAddress, "s", kPeerMac});
    EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
    EXPECT_EQ(value(daemon, remote(3, 1)), "\"127.0.0.5\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(values(daemon, {remote(3, 1), kNumDevices}), (std::vector<std::string>{"\"127.0.0.5\"", "1"}))
        << "after the restart";
    setAll(daemon, {{device(10), "s", "Moved"}});
    EXPECT_EQ(value(daemon, device(10)), "\"Moved@127.0.0.5\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
