// A start finishes a change of the remote engines that a stop or a crash
// cut short forward, from what the files hold: it never takes back a
// change answered as kept. End to end, against the daemon and scripted
// peers, each case in its own sandbox. Each first checks that it met its
// moment: the change still under way at the stop (a dirty mark set, and
// the start's log saying it finished the change), and the claim, the
// refusal or the removal the case is about.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/StoredEngines.h"
#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using peertest::remote;
using peertest::quoted;

using gwtest::SandboxedDaemon;
using gwtest::ScriptedPeer;
using peertest::announce;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;

const std::vector<std::string>& kWriter = peertest::kWriterOnce;
const std::string kStarted = "Event: Gridwarden Agent started";
const std::string kFinished = "An interrupted change of the remote engines is finished (";
const std::string kMacA = "00:11:22:33:44:0a";
const std::string kMacB = "00:11:22:33:44:0b";
const std::string kMacC = "00:11:22:33:44:0c";
const std::string kMacD = "00:11:22:33:44:0d";
const std::string kMacH = "00:11:22:33:44:0e";
const std::string kMacS = "00:11:22:33:44:05";
// An engine whose collection holds its change open: its peer answers the
// device group only after 8 s a request (within the daemon's 10 s).
const std::string kHolding = "127.0.0.9";

std::string device(int column, int d) { return kZw + ".10.2.2.1." + std::to_string(column) + "." + std::to_string(d); }

// A peer's objects: one device at `location`, and the MAC address the peer
// gives for itself.
std::string objectsOf(const std::string& mac, const std::string& location = "Rack 2") {
    std::string objects = peertest::peerObjects("12.04.0045");
    const std::string rack = "string Rack 2";
    objects.replace(objects.find(rack), rack.size(), "string " + location);
    return objects + kZw + ".10.1.2.6.0 string " + mac + "\n";
}

enum class Answer { NoError, CommitFailed, Other };

Answer set(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    const gwtest::CommandResult result = daemon.snmpset(kWriter, args);
    if (result.status == 0) {
        return Answer::NoError;
    }
    return (result.out + result.err).find("commitFailed") != std::string::npos ? Answer::CommitFailed
                                                                               : Answer::Other;
}

// Row `row` made and filled in (address, community, port, MAC address),
// then activated: one request each.
void addRow(SandboxedDaemon& daemon, int row, const std::string& address, const std::string& mac) {
    ASSERT_EQ(set(daemon, {remote(2, row), "i", "5"}), Answer::NoError);
    ASSERT_EQ(set(daemon, {remote(3, row), "s", address, remote(5, row), "s", "harborkey", remote(6, row), "i",
                           kPeerPort, remote(10, row), "s", mac}),
              Answer::NoError);
    ASSERT_EQ(set(daemon, {remote(2, row), "i", "1"}), Answer::NoError) << daemon.log();
}

void startDaemon(SandboxedDaemon& daemon) {
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
}

// The engine at kHolding made active as `row`: its collection holds a
// change of the remote engines open for a minute or more.
void holdAChangeOpen(SandboxedDaemon& daemon, ScriptedPeer& holding, int row) {
    ASSERT_TRUE(holding.start(daemon, kHolding, kPeerPort, objectsOf(kMacH))) << holding.dump();
    holding.slow({kZw + ".10.2"}, 8000);
    ASSERT_NO_FATAL_FAILURE(addRow(daemon, row, kHolding, kMacH));
    ASSERT_TRUE(gwtest::waitUntil([&] { return holding.slowedGets() > 0; }, std::chrono::seconds(60),
                                  std::chrono::milliseconds(100)))
        << daemon.log();
    ASSERT_NE(value(daemon, kDirtyMarks), "0");
}

// Announces the peer's MAC address from `address` until the daemon has
// checked the claim and moved row `row` there.
void claimUntilMoved(SandboxedDaemon& daemon, const std::string& address, const std::string& mac, int row) {
    ASSERT_TRUE(gwtest::waitUntil(
        [&] {
            announce(daemon, address, mac);
            return daemon.waitForLog("IP/MAC Mismatch detected for " + address, 1000);
        },
        std::chrono::seconds(90), std::chrono::milliseconds(1)))
        << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, remote(3, row), quoted(address), 30000)) << daemon.log();
}

// The addresses of the remote-engine rows.
std::vector<std::string> rowAddresses(SandboxedDaemon& daemon) {
    std::vector<std::string> addresses;
    const int rows = std::atoi(value(daemon, kNumRemote).c_str());
    for (int row = 1; row <= rows; ++row) {
        addresses.push_back(value(daemon, remote(3, row)));
    }
    return addresses;
}

struct StopCase {
    const char* what;
    int signal;
    bool extraRow;  // row 2 made at the engine's old address, without a MAC address
};

int stopped(int signal) { return signal == SIGKILL ? 128 + SIGKILL : 0; }

// Engine S (row 1) is active, its peer silent at its first address; the
// start collects it, as it mirrors no device. During that collection S
// claims a new address (confirmed: row 1 moves), row 2 is made at S's old
// address without a MAC address, and row 1's preferred device is set; all
// answered. Stopped in order or killed while the collection still runs,
// the next start keeps S at its new address with its preferred device; a
// control without row 2 keeps them too.
TEST(StartFinishesChanges, AClaimDuringTheStartsCollectionIsKept) {
    const std::string oldAddress = "127.0.0.2";
    const std::string newAddress = "127.0.0.5";
    const StopCase cases[] = {{"killed", SIGKILL, true},
                              {"stopped in order", SIGTERM, true},
                              {"killed, no extra row", SIGKILL, false},
                              {"stopped in order, no extra row", SIGTERM, false}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        SandboxedDaemon daemon;
        ScriptedPeer moved;
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        ASSERT_TRUE(moved.start(daemon, newAddress, kPeerPort, objectsOf(kMacS))) << moved.dump();
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        ASSERT_NO_FATAL_FAILURE(addRow(daemon, 1, oldAddress, kMacS));
        // Nothing answers at the old address: the collection gives up, and
        // the change ends with the engine active and mirroring nothing.
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 120000)) << daemon.log();
        EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);

        // The peer at the new address answers the claim's check at once,
        // and the collection that follows the move slowly.
        moved.slow({kZw + ".10.2"}, 8000);
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        ASSERT_TRUE(daemon.waitForLog("[CRemoteAgent::CollectUnmirrored] Remote agent " + oldAddress +
                                          " (row 1) is active and mirrors no device",
                                      30000))
            << daemon.log();
        ASSERT_NO_FATAL_FAILURE(claimUntilMoved(daemon, newAddress, kMacS, 1));
        ASSERT_NE(value(daemon, kDirtyMarks), "0") << "the claim came after the start's collection";
        if (c.extraRow) {
            EXPECT_EQ(set(daemon, {remote(2, 2), "i", "5"}), Answer::NoError);
            EXPECT_EQ(set(daemon, {remote(3, 2), "s", oldAddress}), Answer::NoError);
            EXPECT_EQ(value(daemon, remote(10, 2)), quoted(""));
        }
        EXPECT_EQ(set(daemon, {remote(12, 1), "i", "1"}), Answer::NoError);
        ASSERT_NE(value(daemon, kDirtyMarks), "0") << "the collection ended before the stop";
        EXPECT_EQ(daemon.stop(c.signal), stopped(c.signal)) << daemon.diagnostics();

        moved.slow({}, 0);
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        EXPECT_NE(daemon.log().find(kFinished), std::string::npos) << daemon.log();
        EXPECT_EQ(daemon.log().find("restored from its backup"), std::string::npos) << daemon.log();
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(newAddress)) << daemon.log();
        EXPECT_EQ(value(daemon, remote(10, 1)), quoted(kMacS));
        EXPECT_EQ(value(daemon, remote(2, 1)), "1");
        EXPECT_EQ(value(daemon, remote(12, 1)), "1");
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// Engines B and C are active; B's peer falls silent and its poll holds the
// worker. B and C are destroyed (answered), row A is made with its MAC
// address between the two destroys (so the second one's save writes it),
// and its activation is refused, since the leaving engines still count.
// Stopped in order or killed, the next start keeps B and C destroyed, with
// their devices. `reached`: the activation was refused, so the run met the
// case.
void destroyDuringARemoval(const StopCase& c, bool* reached) {
    const std::string addressB = "127.0.0.3";
    const std::string addressC = "127.0.0.4";
    *reached = false;
    {
        SandboxedDaemon daemon;
        auto peerB = std::make_unique<ScriptedPeer>();
        ScriptedPeer peerC;
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        ASSERT_TRUE(peerB->start(daemon, addressB, kPeerPort, objectsOf(kMacB))) << peerB->dump();
        ASSERT_TRUE(peerC.start(daemon, addressC, kPeerPort, objectsOf(kMacC))) << peerC.dump();
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        ASSERT_NO_FATAL_FAILURE(addRow(daemon, 1, addressB, kMacB));
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
        ASSERT_NO_FATAL_FAILURE(addRow(daemon, 2, addressC, kMacC));
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "2", 60000)) << daemon.log();
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();

        // Silent after a restart, B's first poll holds the worker.
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
        peerB.reset();
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        ASSERT_TRUE(daemon.waitForLog("[CRemoteAgentEntry::Poll] Polling " + addressB, 60000)) << daemon.log();
        EXPECT_EQ(set(daemon, {remote(2, 1), "i", "6"}), Answer::NoError);
        ASSERT_EQ(value(daemon, kNumRemote), "1");
        ASSERT_EQ(value(daemon, remote(3, 1)), quoted(addressC));
        EXPECT_EQ(set(daemon, {remote(2, 2), "i", "5"}), Answer::NoError);
        EXPECT_EQ(set(daemon, {remote(3, 2), "s", "127.0.0.2", remote(5, 2), "s", "harborkey", remote(6, 2), "i",
                               kPeerPort, remote(10, 2), "s", kMacA}),
                  Answer::NoError);
        EXPECT_EQ(set(daemon, {remote(2, 1), "i", "6"}), Answer::NoError);
        ASSERT_EQ(value(daemon, remote(3, 1)), quoted("127.0.0.2"));
        // The destroy of B ends its poll, and its removal leaves the model
        // as soon as the worker takes it: A's activation may come after
        // that, and is then accepted. Such a run does not reach the case.
        if (set(daemon, {remote(2, 1), "i", "1"}) != Answer::CommitFailed) {
            EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
            return;
        }
        *reached = true;
        ASSERT_NE(value(daemon, kDirtyMarks), "0") << "the removals ended before the stop";
        EXPECT_EQ(daemon.stop(c.signal), stopped(c.signal)) << daemon.diagnostics();

        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        EXPECT_NE(daemon.log().find(kFinished + "2 removed"), std::string::npos) << daemon.log();
        EXPECT_EQ(daemon.log().find("restored from its backup"), std::string::npos) << daemon.log();
        for (const std::string& address : rowAddresses(daemon)) {
            EXPECT_NE(address, quoted(addressB));
            EXPECT_NE(address, quoted(addressC));
        }
        EXPECT_EQ(value(daemon, kNumDevices), "0") << daemon.log();
        EXPECT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

TEST(StartFinishesChanges, DestroysAnsweredDuringARemovalStayDone) {
    const StopCase cases[] = {{"killed", SIGKILL, false}, {"stopped in order", SIGTERM, false}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A few tries, each in a new sandbox, until one meets the case.
        bool reached = false;
        for (int attempt = 0; attempt < 4 && !reached; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(destroyDuringARemoval(c, &reached));
        }
        EXPECT_TRUE(reached) << "A's activation was never refused while B and C were leaving";
    }
}

// Within one change (held open by another engine's collection), engine B
// at 127.0.0.3 is destroyed and its removal done, and engine D (another
// MAC address, another peer) is made and activated at 127.0.0.3 and
// mirrors its device; then the daemon is killed or stopped in order.
// Killed, the device file still names B's device by the address D has now;
// stopped, the stop wrote it with D's device. Either way, after the start
// D does not carry B's device settings, and B's device is gone; stopped,
// D keeps the device the stop saved (no collection of it is needed).
TEST(StartFinishesChanges, AnEngineMadeAtARemovedOnesAddressTakesNoneOfItsDevices) {
    const std::string address = "127.0.0.3";
    const StopCase cases[] = {{"killed", SIGKILL, false}, {"stopped in order", SIGTERM, false}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        SandboxedDaemon daemon;
        auto peerB = std::make_unique<ScriptedPeer>();
        ScriptedPeer holding;
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        ASSERT_TRUE(peerB->start(daemon, address, kPeerPort, objectsOf(kMacB))) << peerB->dump();
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        ASSERT_NO_FATAL_FAILURE(addRow(daemon, 1, address, kMacB));
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
        ASSERT_EQ(set(daemon, {device(12, 1), "s", "B room"}), Answer::NoError);
        ASSERT_EQ(set(daemon, {device(13, 1), "s", "B region"}), Answer::NoError);

        ASSERT_NO_FATAL_FAILURE(holdAChangeOpen(daemon, holding, 2));
        EXPECT_EQ(set(daemon, {remote(2, 1), "i", "6"}), Answer::NoError);
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "0", 60000)) << "B's removal is done" << daemon.log();
        peerB.reset();
        ScriptedPeer peerD;
        ASSERT_TRUE(peerD.start(daemon, address, kPeerPort, objectsOf(kMacD, "D rack"))) << peerD.dump();
        ASSERT_NO_FATAL_FAILURE(addRow(daemon, 2, address, kMacD));
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
        ASSERT_EQ(value(daemon, device(12, 1)), quoted("D rack"));
        ASSERT_NE(value(daemon, kDirtyMarks), "0") << "the change ended before the stop";
        EXPECT_EQ(daemon.stop(c.signal), stopped(c.signal)) << daemon.diagnostics();

        holding.slow({}, 0);
        ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
        EXPECT_NE(daemon.log().find(kFinished + "1 removed"), std::string::npos) << daemon.log();
        EXPECT_EQ(value(daemon, remote(3, 2)), quoted(address));
        EXPECT_EQ(value(daemon, remote(10, 2)), quoted(kMacD));
        const std::string collected = "[CRemoteAgent::CollectUnmirrored] Remote agent " + address;
        if (c.signal == SIGTERM) {
            EXPECT_NE(daemon.log().find("device file, written with the remote data file"), std::string::npos)
                << daemon.log();
            EXPECT_EQ(daemon.log().find(collected), std::string::npos) << daemon.log();
        } else {
            EXPECT_NE(daemon.log().find("device file, written before the change"), std::string::npos)
                << daemon.log();
        }
        // D and the holding engine mirror their own devices, and nothing of
        // B's.
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "2", 120000)) << daemon.log();
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 120000)) << daemon.log();
        const std::string locations =
            daemon.snmpwalk({"-v2c", "-c", "wicket", "-Oqv"}, {kZw + ".10.2.2.1.12"}).out;
        const std::string regions = daemon.snmpwalk({"-v2c", "-c", "wicket", "-Oqv"}, {kZw + ".10.2.2.1.13"}).out;
        EXPECT_NE(locations.find("D rack"), std::string::npos) << locations;
        EXPECT_EQ(locations.find("B room"), std::string::npos) << locations;
        EXPECT_EQ(regions.find("B region"), std::string::npos) << regions;
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// The daemon started, engine S added as row 1 at `address` and mirrored,
// and its device given a location and a region.
void mirrorWithSettings(SandboxedDaemon& daemon, const std::string& address) {
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    ASSERT_NO_FATAL_FAILURE(addRow(daemon, 1, address, kMacS));
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
    ASSERT_EQ(set(daemon, {device(12, 1), "s", "Server room"}), Answer::NoError);
    ASSERT_EQ(set(daemon, {device(13, 1), "s", "East"}), Answer::NoError);
}

// After a start: row 1 names `newAddress`, the device keeps its location
// and region and names that address, and S was not collected again.
void expectDevicesFollowed(SandboxedDaemon& daemon, const std::string& newAddress) {
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted(newAddress));
    EXPECT_EQ(value(daemon, device(12, 1)), quoted("Server room"));
    EXPECT_EQ(value(daemon, device(13, 1)), quoted("East"));
    const std::string name = value(daemon, device(10, 1));
    EXPECT_NE(name.find("@" + newAddress + "\""), std::string::npos) << name;
    EXPECT_EQ(daemon.log().find("[CRemoteAgent::CollectUnmirrored] Remote agent " + newAddress), std::string::npos)
        << daemon.log();
}

// Within a change (held open by another engine's collection), engine S's
// peer moves and claims its new address; the claim is checked and
// followed; then the daemon is killed. After the start the devices follow
// the engine to its new address and keep their settings: no collection
// of S is needed.
TEST(StartFinishesChanges, DevicesFollowAClaimMadeDuringAChange) {
    const std::string oldAddress = "127.0.0.2";
    const std::string newAddress = "127.0.0.5";
    SandboxedDaemon daemon;
    auto peer = std::make_unique<ScriptedPeer>();
    ScriptedPeer holding;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer->start(daemon, oldAddress, kPeerPort, objectsOf(kMacS))) << peer->dump();
    ASSERT_NO_FATAL_FAILURE(mirrorWithSettings(daemon, oldAddress));

    ASSERT_NO_FATAL_FAILURE(holdAChangeOpen(daemon, holding, 2));
    peer = std::make_unique<ScriptedPeer>();
    ASSERT_TRUE(peer->start(daemon, newAddress, kPeerPort, objectsOf(kMacS))) << peer->dump();
    ASSERT_NO_FATAL_FAILURE(claimUntilMoved(daemon, newAddress, kMacS, 1));
    ASSERT_NE(value(daemon, kDirtyMarks), "0") << "the change ended before the kill";
    EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);

    holding.slow({}, 0);
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    EXPECT_NE(daemon.log().find(kFinished + "0 removed, 1 activated), 1 moved"), std::string::npos)
        << daemon.log();
    expectDevicesFollowed(daemon, newAddress);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A move of an engine writes the device file and the remote data file one
// after the other with no mark set (a manager's move, or a followed claim
// whose device save a stop still owed): a kill between the two leaves the
// remote data file naming the engine's new address and the device file its
// old one. Made here with the daemon stopped, by giving row 1 its peer's
// new address in the remote data file alone. The start brings the device
// file into agreement: the devices follow their engine with their
// settings, and the engine is not collected again.
TEST(StartFinishesChanges, DevicesFollowAMoveCutShortBetweenTheFiles) {
    const std::string oldAddress = "127.0.0.2";
    const std::string newAddress = "127.0.0.5";
    SandboxedDaemon daemon;
    auto peer = std::make_unique<ScriptedPeer>();
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer->start(daemon, oldAddress, kPeerPort, objectsOf(kMacS))) << peer->dump();
    ASSERT_NO_FATAL_FAILURE(mirrorWithSettings(daemon, oldAddress));
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();

    ASSERT_TRUE(remotetest::editStoredRecord(daemon, 1, 3, newAddress));
    const auto stored = remotetest::storedRecords(daemon);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].address, newAddress) << "the files disagree on the engine's address";
    peer = std::make_unique<ScriptedPeer>();
    ASSERT_TRUE(peer->start(daemon, newAddress, kPeerPort, objectsOf(kMacS))) << peer->dump();
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    EXPECT_NE(daemon.log().find("The stored devices of " + oldAddress + " (row 1) name no stored remote agent"),
              std::string::npos)
        << daemon.log();
    EXPECT_EQ(daemon.log().find(kFinished), std::string::npos) << "no mark was set" << daemon.log();
    EXPECT_EQ(value(daemon, kNumDevices), "1");
    expectDevicesFollowed(daemon, newAddress);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
