// Changes answered as kept stay kept, end to end against the daemon and
// scripted peers (Net-SNMP's snmpd answering the maker's subtree), through
// three paths that once lost them: a network discovery under way when the
// daemon is killed, a peer's relocation followed during an ordered stop,
// and a peer whose row has no MAC address announcing itself with one.
// Each test first makes sure that it met its case.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/SnmpTools.h"
#include "support/TrapCatcher.h"
#include "support/WaitUntil.h"

namespace {

using peertest::remote;
using peertest::quoted;

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;

const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kStarted = "Event: Gridwarden Agent started";
const std::string kMac = "00:11:22:33:44:55";
const std::string kDiscover = kZw + ".10.1.11";

std::string device(int column) { return kZw + ".10.2.2.1." + std::to_string(column) + ".1"; }
std::string event(int column) { return kZw + ".10.2.3.2.1." + std::to_string(column) + ".1.1"; }

// The scripted peer's objects (one device, one named event) and the MAC
// address it gives for itself.
std::string objectsOf(const std::string& mac) {
    return peertest::peerObjects("12.04.0045") + kZw + ".10.2.3.2.1.4.1.1 string On Battery\n" + kZw +
           ".10.1.2.6.0 string " + mac + "\n";
}

enum class Answer { NoError, Refused, Unknown };

Answer set(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    const CommandResult result = daemon.snmpset(kWriter, args);
    if (result.status == 0) {
        return Answer::NoError;
    }
    return (result.out + result.err).find("commitFailed") != std::string::npos ? Answer::Refused : Answer::Unknown;
}

// The number in the last "oid = INTEGER: n" the trap catcher printed, or -1.
long lastInteger(const std::string& traps, const std::string& oid) {
    const std::string key = oid + " = INTEGER: ";
    const size_t at = traps.rfind(key);
    return at == std::string::npos ? -1 : std::stol(traps.substr(at + key.size()));
}

// During a discovery of silent addresses, a manager activates the peer's
// row and sets its preferred device; both are answered. The daemon is
// killed while the scan still runs. After the start, both are there (or,
// answered with an error, nothing of them is), and the peer is mirrored.
TEST(AnsweredChangesHold, AnActivationAndASetDuringADiscoverySurviveAKill) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::TrapCatcher progress(daemon.namespacePid(), 3700, "format2 %b: %v\\n\n");
    ASSERT_TRUE(progress.start()) << progress.output();
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, objectsOf(kMac))) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    // A console at 127.0.0.8:3700 receives the discovery's progress.
    ASSERT_EQ(daemon.snmpset({"-v2c", "-c", "harborkey", "--clientaddr=127.0.0.8"}, {kZw + ".11.4.0", "i", "3700"})
                  .status,
              0);
    // Row 1: the peer, filled in and waiting.
    ASSERT_EQ(set(daemon, {remote(2, 1), "i", "5"}), Answer::NoError);
    ASSERT_EQ(set(daemon, {remote(3, 1), "s", kPeer, remote(5, 1), "s", "harborkey", remote(6, 1), "i", kPeerPort,
                           remote(10, 1), "s", kMac}),
              Answer::NoError);
    // 151 addresses where nothing answers (the daemon itself ignores the
    // other communities): the scan lasts many seconds.
    ASSERT_EQ(set(daemon, {kDiscover + ".1.0", "s", "127.0.0.100-250"}), Answer::NoError);
    ASSERT_EQ(set(daemon, {kDiscover + ".3.0", "s", "nobody,wicket,other"}), Answer::NoError);
    ASSERT_EQ(set(daemon, {kDiscover + ".4.0", "i", "1"}), Answer::NoError);
    ASSERT_TRUE(progress.waitFor(kDiscover + ".6.0 = INTEGER: 2", 30000)) << progress.output() << daemon.log();

    const Answer activated = set(daemon, {remote(2, 1), "i", "1"});
    const Answer preferred = set(daemon, {remote(12, 1), "i", "1"});
    EXPECT_NE(activated, Answer::Unknown);
    EXPECT_NE(preferred, Answer::Unknown);
    // Still scanning, by the latest progress: not every address is done.
    const std::string seen = progress.output();
    EXPECT_EQ(lastInteger(seen, kDiscover + ".6.0"), 2) << seen;
    EXPECT_LT(lastInteger(seen, kDiscover + ".8.0"), 151) << seen;
    EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
    // The case met: the kill came during the scan.
    const std::string killedLog = daemon.log();
    ASSERT_NE(killedLog.find("Autodiscovery will scan 151 individual IP Addresses"), std::string::npos) << killedLog;
    ASSERT_EQ(killedLog.find("Autodiscovery of remote devices complete"), std::string::npos) << killedLog;

    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    if (activated == Answer::NoError) {
        EXPECT_EQ(value(daemon, kNumRemote), "1") << daemon.log();
        EXPECT_EQ(value(daemon, remote(2, 1)), "1") << daemon.log();
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    } else {
        EXPECT_NE(value(daemon, remote(2, 1)), "1") << daemon.log();
        EXPECT_EQ(value(daemon, kNumDevices), "0");
    }
    if (preferred == Answer::NoError) {
        EXPECT_EQ(value(daemon, remote(12, 1)), "1") << daemon.log();
    } else {
        EXPECT_EQ(value(daemon, remote(12, 1)), "0") << daemon.log();
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// The engine at 127.0.0.12 is mirrored, with a device's location and an
// event's script set. A copy of its peer (the same MAC address) answers at
// 127.0.0.2 and announces itself there while the daemon stops in order.
// The relocation followed during the stop reaches both files: after the
// start the engine is at its new address and its device keeps its
// settings (it is not collected afresh).
TEST(AnsweredChangesHold, ARelocationDuringAnOrderedStopKeepsTheDevicesSettings) {
    const std::string old = "127.0.0.12";
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer original;
    gwtest::ScriptedPeer copy;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(original.start(daemon, old, kPeerPort, objectsOf(kMac))) << original.dump();
    ASSERT_TRUE(copy.start(daemon, kPeer, kPeerPort, objectsOf(kMac))) << copy.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_EQ(peertest::addEngine(daemon, 1, old, kMac), "");
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, event(4), quoted("On Battery"), 60000)) << value(daemon, event(4));
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
    ASSERT_EQ(set(daemon, {device(12), "s", "Room 4"}), Answer::NoError);
    ASSERT_EQ(set(daemon, {event(8), "s", "/usr/local/bin/on-battery"}), Answer::NoError);
    const std::string script = value(daemon, event(8));
    ASSERT_EQ(script, quoted("/usr/local/bin/on-battery"));

    // The stop, and the copy's announcements once it has begun, until the
    // daemon has ended.
    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    ASSERT_TRUE(daemon.waitForLog("SIGTERM received", 30000)) << daemon.log();
    const std::string relocating = "IP/MAC Mismatch detected for " + kPeer;
    gwtest::waitUntil(
        [&] {
            if (!daemon.running() || daemon.log().find(relocating) != std::string::npos) {
                return true;
            }
            peertest::announce(daemon, kPeer, kMac);
            return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(1));
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    // The case met: the relocation was followed during the stop.
    const std::string stopped = daemon.log();
    const size_t stopping = stopped.find("SIGTERM received");
    ASSERT_NE(stopping, std::string::npos) << stopped;
    ASSERT_NE(stopped.find(relocating, stopping), std::string::npos) << stopped;

    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer)) << daemon.log();
    EXPECT_EQ(value(daemon, kNumDevices), "1") << daemon.log();
    EXPECT_EQ(value(daemon, device(12)), quoted("Room 4")) << daemon.log();
    EXPECT_EQ(value(daemon, event(8)), script) << daemon.log();
    EXPECT_EQ(daemon.log().find("[CRemoteAgent::CollectUnmirrored]"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Row 1 is the peer at 127.0.0.2 with no MAC address, mirrored; row 2 an
// engine at 127.0.0.9 where nothing answers. The peer announces itself
// with its MAC address: the row takes it (the peer reports the device
// count the row's engine has, and no other row has that MAC address), and
// the peer stays mirrored with its device and an active row, also after a
// start.
TEST(AnsweredChangesHold, APeerAnnouncingItselfAtARowWithoutAMacStaysMirrored) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, objectsOf(kMac))) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_EQ(set(daemon, {remote(2, 1), "i", "5"}), Answer::NoError);
    ASSERT_EQ(set(daemon, {remote(3, 1), "s", kPeer, remote(5, 1), "s", "harborkey", remote(6, 1), "i", kPeerPort}),
              Answer::NoError);
    ASSERT_EQ(set(daemon, {remote(2, 1), "i", "1"}), Answer::NoError);
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_EQ(value(daemon, remote(10, 1)), quoted("")) << "the row has no MAC address";
    ASSERT_EQ(peertest::addEngine(daemon, 2, "127.0.0.9", "00:11:22:33:44:99"), "");

    // Announced until the daemon, having checked the address, acts on it:
    // the case met, the announcement reached the replacement's path.
    const std::string mismatch = "RemoteFindMacMismatch: IP = " + kPeer + "; MAC = " + kMac;
    ASSERT_TRUE(gwtest::waitUntil(
        [&] {
            peertest::announce(daemon, kPeer, kMac);
            return daemon.waitForLog(mismatch, 1000);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1)))
        << daemon.log();
    EXPECT_TRUE(waitForValue(daemon, remote(10, 1), quoted(kMac), 30000)) << daemon.log();
    EXPECT_NE(daemon.log().find("The remote agent at " + kPeer + " (row 1) had no MAC address"), std::string::npos)
        << daemon.log();
    const auto mirrored = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(value(daemon, kNumRemote), "2") << daemon.log();
        EXPECT_EQ(value(daemon, remote(2, 1)), "1");
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_EQ(value(daemon, remote(10, 1)), quoted(kMac));
        EXPECT_EQ(value(daemon, kNumDevices), "1") << daemon.log();
        EXPECT_EQ(value(daemon, event(4)), quoted("On Battery"));
    };
    mirrored("announced");
    // The second engine's collection (of a silent address) is over.
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 90000)) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    mirrored("after a start");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
