// A kept engine is a mirrored engine, end to end: an activation answered
// ends in an engine that mirrors its peer's devices however often its
// collection is cut short by an ordered stop or a crash, and whatever the
// data files' backups held when it was cut short; an activation the engine
// refuses answers an error and leaves its row as it was, also after a
// crash. A peer slowed on its device table holds a collection open for
// as long as a test needs to stop the daemon inside it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "engine/remote/StoredEngines.h"
#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::PeerEngine;
using peertest::value;
using peertest::waitForValue;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;

// Sent once: a resent SET would be applied again.
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey", "-t", "10", "-r", "0"};
const std::string kStarted = "Event: Gridwarden Agent started";
const std::string kPeerMac = "00:11:22:33:44:55";
// The columns of the peer's device table that only a collection reads
// (port type and name, maker, model, location, region, protocol). Each
// of the seven reads waits this long, well inside the daemon's time-out.
const std::vector<std::string> kDeviceTable = {kZw + ".10.2.2.1.4",  kZw + ".10.2.2.1.5",  kZw + ".10.2.2.1.8",
                                               kZw + ".10.2.2.1.9",  kZw + ".10.2.2.1.12", kZw + ".10.2.2.1.13",
                                               kZw + ".10.2.2.1.15"};
const int kSlowMs = 4000;
// Nothing answers there: a collection of it waits twice 10 s.
const std::string kSilent = "127.0.0.9";
const std::string kCollected = "[CRemoteAgent::CollectUnmirrored] Remote agent ";

std::string remote(int column, int row) {
    return kZw + ".10.6.2.1." + std::to_string(column) + "." + std::to_string(row);
}
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct StopCase {
    const char* what;
    int signal;
};
const StopCase kStops[] = {{"stopped in order", SIGTERM}, {"killed", SIGKILL}};

int stopped(int signal) { return signal == SIGKILL ? 128 + SIGKILL : 0; }

// Waits until the slowed peer has been asked for its device table more
// than `before` times: a collection is inside it, and stays there for
// several seconds more.
bool collectionUnderWay(const gwtest::ScriptedPeer& peer, int before) {
    return gwtest::waitUntil([&] { return peer.slowedGets(kZw + ".10.2.2.1.") > before; },
                             std::chrono::seconds(120), std::chrono::milliseconds(100));
}

// Starts the daemon again and waits for its start to end.
void restart(SandboxedDaemon& daemon) {
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
}

// A live peer's activation is answered; its collection is cut short, and
// so is the collection the next start makes of it (whose change takes
// backups in which the engine is active already). The start after that
// still collects it, and the engine mirrors the peer's device.
TEST(OwedCollections, ACollectionCutShortTwiceIsOwedUntilOneFinishes) {
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.what);
        SandboxedDaemon daemon;
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        PeerEngine peer;
        ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
        peer.slow(kDeviceTable, kSlowMs);
        restart(daemon);

        ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, kPeerMac), "");
        for (int cut = 0; cut < 2; ++cut) {
            SCOPED_TRACE("collection " + std::to_string(cut + 1));
            ASSERT_TRUE(collectionUnderWay(peer, peer.slowedGets(kZw + ".10.2.2.1."))) << daemon.log();
            if (cut > 0) {
                EXPECT_NE(daemon.log().find(kCollected + kPeer + " (row 1) is active and mirrors no device"),
                          std::string::npos)
                    << daemon.log();
            }
            EXPECT_EQ(value(daemon, kNumDevices), "0");
            EXPECT_EQ(daemon.stop(c.signal), stopped(c.signal)) << daemon.diagnostics();
            restart(daemon);
            EXPECT_EQ(value(daemon, remote(2, 1)), "1");
        }
        // This start's collection finishes (the peer answers at once now).
        peer.slow({}, 0);
        EXPECT_TRUE(waitForValue(daemon, kNumDevices, "1", 120000)) << daemon.log();
        EXPECT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// A mirrored engine is destroyed, and added back at its address while its
// removal still holds the dirty mark (the removal reads the peer's SNMP
// managers, slowly); the new engine's collection is cut short. The
// backups were taken when the destroy set the mark and hold that address
// active already; the next start still collects the engine, and it
// mirrors the peer's device.
TEST(OwedCollections, AnEngineAddedBackAtItsAddressUnderAnotherMarkIsCollected) {
    // A peer of this version takes the engine's traps through its SNMP
    // manager table, which a removal reads row by row.
    const std::string managerAddresses = kZw + ".14.2.2.1.3";
    std::vector<std::string> slowed = kDeviceTable;
    slowed.push_back(managerAddresses);
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.what);
        SandboxedDaemon daemon;
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        PeerEngine peer;
        ASSERT_TRUE(peer.start(daemon, "12.04.0039")) << peer.dump();
        restart(daemon);
        ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, kPeerMac), "");
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();

        peer.slow(slowed, kSlowMs);
        const CommandResult destroyed = daemon.snmpset(kWriter, {remote(2, 1), "i", "6"});
        ASSERT_EQ(destroyed.status, 0) << destroyed.out << destroyed.err;
        ASSERT_TRUE(gwtest::waitUntil([&] { return peer.slowedGets(managerAddresses) > 0; },
                                      std::chrono::seconds(120), std::chrono::milliseconds(100)))
            << daemon.log();
        // The removal is under way: the engine is added back meanwhile.
        const int before = peer.slowedGets(kZw + ".10.2.2.1.");
        ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, kPeerMac), "");
        ASSERT_TRUE(gwtest::waitUntil([&] { return peer.slowedGets(kZw + ".10.2.2.1.") > before; },
                                      std::chrono::seconds(120), std::chrono::milliseconds(100)))
            << daemon.log();
        EXPECT_NE(value(daemon, kDirtyMarks), "0");
        EXPECT_EQ(daemon.stop(c.signal), stopped(c.signal)) << daemon.diagnostics();

        peer.slow({}, 0);
        restart(daemon);
        EXPECT_EQ(value(daemon, kNumRemote), "1");
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_EQ(value(daemon, remote(2, 1)), "1");
        EXPECT_TRUE(waitForValue(daemon, kNumDevices, "1", 120000)) << daemon.log();
        EXPECT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 120000)) << daemon.log();
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// A plain activation whose collection finished and whose files are
// written (no mark left) keeps its device across a crash and is not
// collected again.
TEST(OwedCollections, AFinishedCollectionIsNotMadeAgainAfterACrash) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    restart(daemon);
    ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, kPeerMac), "");
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
    const int reads = peer.slowedGets();
    peer.slow(kDeviceTable, 1);  // counts the device-table reads

    EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
    restart(daemon);
    EXPECT_EQ(value(daemon, kNumDevices), "1");
    EXPECT_EQ(value(daemon, remote(2, 1)), "1");
    // A round of polls passes (the peer is polled and configured).
    ASSERT_TRUE(gwtest::waitUntil([&] { return daemon.log().find("[CRemoteAgentEntry::Poll] Polling " + kPeer) !=
                                               std::string::npos; },
                                  std::chrono::seconds(120), std::chrono::milliseconds(200)))
        << daemon.log();
    EXPECT_EQ(daemon.log().find(kCollected), std::string::npos) << daemon.log();
    EXPECT_EQ(peer.slowedGets(), reads) << "the device table was read again";
    EXPECT_EQ(value(daemon, kDirtyMarks), "0");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// At the limit of two, counting an engine on its way out: two engines, the
// first destroyed while the only worker polls the second, whose peer fell
// silent; a new row activated meanwhile answers commitFailed, and the row
// is as it was before the request (not in service, its values kept).
// Nothing of it is saved: after a crash the data file holds the second
// engine alone, the destroy is finished, and no row of the refused engine
// comes back.
TEST(OwedCollections, AnActivationRefusedAtTheLimitAnswersAnErrorAlsoAcrossACrash) {
    gwtest::DaemonOptions options;
    // A polling round a minute, so that the silent peer is polled soon.
    options.files = {{"/var/zelvoware/gridwarden/gwconfig.ini", "[GW_Engine]\nRemoteLoopbackDelay=1\n"}};
    SandboxedDaemon daemon(options);
    PeerEngine answering;
    gwtest::ScriptedPeer second;
    const std::string secondAddress = "127.0.0.3";
    ASSERT_EQ(peertest::startWithTwoEngines(daemon, answering, second, secondAddress), "");
    second.stop();
    const size_t seen = daemon.log().size();
    ASSERT_TRUE(gwtest::waitUntil(
        [&] {
            return daemon.log().find("[CRemoteAgentEntry::Poll] Polling " + secondAddress, seen) != std::string::npos;
        },
        std::chrono::minutes(4), std::chrono::milliseconds(100)))
        << daemon.log().substr(seen);
    const CommandResult destroyed = daemon.snmpset(kWriter, {remote(2, 1), "i", "6"});
    ASSERT_EQ(destroyed.status, 0) << destroyed.out << destroyed.err;

    const std::vector<std::vector<std::string>> made = {
        {remote(2, 2), "i", "5"},
        {remote(3, 2), "s", kSilent, remote(5, 2), "s", "newcomer", remote(6, 2), "i", kPeerPort}};
    for (const std::vector<std::string>& request : made) {
        const CommandResult result = daemon.snmpset(kWriter, request);
        ASSERT_EQ(result.status, 0) << request[0] << "\n" << result.out << result.err;
    }
    const CommandResult activated =
        daemon.snmpset(kWriter, {remote(5, 2), "s", "changed", remote(2, 2), "i", "1"});
    EXPECT_NE(activated.status, 0);
    EXPECT_NE((activated.out + activated.err).find("commitFailed"), std::string::npos)
        << activated.out << activated.err;
    EXPECT_EQ(value(daemon, remote(2, 2)), "2");
    EXPECT_EQ(value(daemon, remote(3, 2)), quoted(kSilent));
    EXPECT_EQ(value(daemon, remote(5, 2)), quoted("newcomer"));
    EXPECT_EQ(value(daemon, kNumRemote), "2");
    ASSERT_EQ(value(daemon, kNumDevices), "2") << "the window closed too early to tell\n"
                                                << daemon.log().substr(seen);
    const std::vector<std::pair<std::string, std::string>> onlySecond = {{secondAddress, "harborkey"}};
    EXPECT_EQ(remotetest::storedEngines(daemon), onlySecond);

    EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
    restart(daemon);
    EXPECT_EQ(value(daemon, kNumRemote), "1") << daemon.log();
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted(secondAddress));
    EXPECT_EQ(value(daemon, kNumDevices), "1");
    EXPECT_EQ(remotetest::storedEngines(daemon), onlySecond);
    EXPECT_EQ(daemon.log().find(kCollected), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
