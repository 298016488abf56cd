// A peer's traps that arrive while the daemon polls the peer's silent
// address wait aside (the engine is in use), end to end against the daemon
// and scripted peers: once the engine moves (a manager's move, or its own
// confirmed relocation) they are applied to it at its new address, in the
// order the peer sent them, and never read as a claim that it is back at
// its old address; and however many of one peer's traps wait aside, the
// other peer's alarm trap is acted on at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/PeerTrapsSupport.h"
#include "support/Process.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using namespace peertest;
using Clock = std::chrono::steady_clock;

const std::string kMoved = "127.0.0.3";
const std::string kPeerB = "127.0.0.5";
const std::string kMacB = "00:11:22:33:44:66";
const std::string kRemoteMacAddress = "." + kZw + ".10.1.13.5.0";
const std::string kAddress = "." + kRow + ".3.1";
// The mirrored device of the second peer.
const std::string kDeviceStatusB = kZw + ".10.2.2.1.25.2";

long millisecondsSince(Clock::time_point then) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The peer's objects with another MAC address.
std::string objectsWithMac(const std::string& mac) {
    std::string text = peerObjects();
    const size_t at = text.find(kPeerMac);
    return text.replace(at, kPeerMac.size(), mac);
}

// A manager adds a peer as `row` of the remote-engine table, its device 1
// the one whose alarms count.
void addPeerAt(SandboxedDaemon& daemon, int row, const std::string& address, const std::string& mac) {
    const std::string r = "." + std::to_string(row);
    const std::vector<std::vector<std::string>> steps = {
        {"." + kRow + ".2" + r, "i", "5"},
        {"." + kRow + ".3" + r, "s", address},
        {"." + kRow + ".5" + r, "s", "harborkey", "." + kRow + ".6" + r, "i", kPeerPort},
        {"." + kRow + ".10" + r, "s", mac},
        {"." + kRow + ".12" + r, "i", "1"},
        {"." + kRow + ".2" + r, "i", "1"},
    };
    for (const auto& step : steps) {
        const CommandResult result = daemon.snmpset(kWriter, step);
        ASSERT_EQ(result.status, 0) << step[0] << "\n" << result.out << result.err;
    }
}

// The daemon with the peer at kPeer added and its alarms read, polled every
// minute; "On Battery" is a shutdown event with `shutdownDelay` seconds.
void startWithPeerAndDelay(SandboxedDaemon& daemon, gwtest::ScriptedPeer& peer, int shutdownDelay) {
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.putFile("/var/zelvoware/gridwarden/gwconfig.ini",
                               "[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=" +
                                   std::to_string(shutdownDelay) + "\n"));
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peerObjects())) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_EQ(daemon.snmpset(kWriter, {"." + kZw + ".10.1.13.3.0", "i", "1"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(addPeerAt(daemon, 1, kPeer, kPeerMac));
    ASSERT_TRUE(becomes(daemon, kDeviceStatus, "9", std::chrono::seconds(60)))
        << valueOf(daemon, kDeviceStatus) << daemon.log();
}

std::string pollsOf(const std::string& address) { return "[CRemoteAgentEntry::Poll] Polling " + address; }

// Stops the peer and waits until the daemon's next poll of its address is
// under way (it then waits 20 s for an answer, holding the engine).
void silenceAndWaitForAPoll(SandboxedDaemon& daemon, gwtest::ScriptedPeer& peer) {
    const int before = occurrences(daemon.log(), pollsOf(kPeer));
    peer.stop();
    ASSERT_TRUE(gwtest::waitUntil([&] { return occurrences(daemon.log(), pollsOf(kPeer)) > before; },
                                  std::chrono::seconds(150), std::chrono::milliseconds(50)))
        << daemon.log();
}

// A peer's alarm trap from `from`, carrying the peer's MAC address `mac`:
// alarm `id` "On Battery" of its device 1, code 3, raised or cleared.
CommandResult alarmTrap(SandboxedDaemon& daemon, const std::string& from, const std::string& mac, int id,
                        bool raise) {
    const std::string row = kZw + ".100.1.6.2.1.";
    const std::string index = "." + std::to_string(id);
    return daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + (raise ? ".100.2.0.3" : ".100.2.0.4"), row + "1" + index, "i", std::to_string(id),
                        row + "2" + index, "i", "0", row + "4" + index, "s", "On Battery", row + "5" + index, "i",
                        "1", row + "6" + index, "i", "0", row + "7" + index, "i", "0", row + "8" + index, "i", "3",
                        kZw + ".10.1.2.6.0", "s", mac});
}

// Waits until `count` traps wait aside for the engine in use.
bool setAside(SandboxedDaemon& daemon, int count) {
    return daemon.waitForLog("A trap waits for a remote agent in use (" + std::to_string(count) + " waiting)", 30000);
}

// A notification 1009 as the moved peer sends it from its new address.
CommandResult announce(SandboxedDaemon& daemon, const std::string& from) {
    return daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + ".15.0.1009", "1.3.6.1.2.1.1.5.0", "s", "peer", kZw + ".10.1.2.3.0", "s",
                        "12.04.0045", kZw + ".10.1.2.6.0", "s", kPeerMac});
}

enum class Move { Manager, Relocation };

// Moves the engine to kMoved while its poll waits on the silent old
// address: a manager's SET of zwEngineRemoteMacAddress sent from kMoved
// (answered), or the peer's announcements from kMoved until the daemon has
// checked and followed them. Returns when the move is done.
void moveTheEngine(SandboxedDaemon& daemon, Move move) {
    if (move == Move::Manager) {
        const std::vector<std::string> fromNewAddress = {"-v2c", "-c", "harborkey", "-t", "5", "-r", "0",
                                                         "--clientaddr=" + kMoved};
        const CommandResult moved = daemon.snmpset(fromNewAddress, {kRemoteMacAddress, "s", kPeerMac});
        ASSERT_EQ(moved.status, 0) << moved.out << moved.err << daemon.log();
        return;
    }
    const std::string relocating = "IP/MAC Mismatch detected for " + kMoved;
    ASSERT_TRUE(gwtest::waitUntil(
        [&] {
            announce(daemon, kMoved);
            return daemon.waitForLog(relocating, 1000);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1)))
        << daemon.log();
}

// The peer's alarm trap waits aside while the daemon polls its silent
// address; the engine moves (by a manager, or by its own confirmed
// relocation): the alarm is applied within 5 s of the move, and the engine
// stays at its new address, also once the old address answers again with
// the peer's MAC address, until the engine's next poll at its new address
// is done.
TEST(SetAsideTraps, ATrapSetAsideIsAppliedToItsEngineAfterAMove) {
    for (const Move move : {Move::Manager, Move::Relocation}) {
        SCOPED_TRACE(move == Move::Manager ? "a manager's move" : "a confirmed relocation");
        SandboxedDaemon daemon;
        auto peer = std::make_unique<gwtest::ScriptedPeer>();
        ASSERT_NO_FATAL_FAILURE(startWithPeerAndDelay(daemon, *peer, 600));
        // At the new address the peer answers, its alarm table without
        // alarm 101: only the trap raises it.
        gwtest::ScriptedPeer moved;
        ASSERT_TRUE(moved.start(daemon, kMoved, kPeerPort, peerObjects())) << moved.dump();
        ASSERT_NO_FATAL_FAILURE(silenceAndWaitForAPoll(daemon, *peer));

        ASSERT_EQ(alarmTrap(daemon, kPeer, kPeerMac, 101, true).status, 0);
        ASSERT_TRUE(setAside(daemon, 1)) << daemon.log();
        ASSERT_NO_FATAL_FAILURE(moveTheEngine(daemon, move));
        const Clock::time_point answered = Clock::now();
        // The old address answers again, with the peer's MAC address.
        peer = std::make_unique<gwtest::ScriptedPeer>();
        ASSERT_TRUE(peer->start(daemon, kPeer, kPeerPort, peerObjects())) << peer->dump();
        EXPECT_TRUE(becomes(daemon, kDeviceStatus, "3", std::chrono::seconds(60))) << daemon.log();
        EXPECT_LE(millisecondsSince(answered), 5000) << daemon.log();
        EXPECT_EQ(valueOf(daemon, kAddress), "\"" + kMoved + "\"");

        // Until the engine's next poll (at the new address) is done, nothing
        // takes it back to the old one.
        const int polls = occurrences(daemon.log(), pollsOf(kMoved));
        ASSERT_TRUE(gwtest::waitUntil([&] { return occurrences(daemon.log(), pollsOf(kMoved)) > polls; },
                                      std::chrono::seconds(150), std::chrono::milliseconds(200)))
            << daemon.log();
        // Its walk of the alarm table there (which shows no alarm 101).
        EXPECT_TRUE(becomes(daemon, kDeviceStatus, "9", std::chrono::seconds(60))) << daemon.log();
        EXPECT_EQ(valueOf(daemon, kAddress), "\"" + kMoved + "\"") << daemon.log();
        EXPECT_EQ(occurrences(daemon.log(), "A trap from " + kPeer + " says that the remote agent"), 0)
            << "a set-aside trap is no claim\n"
            << daemon.log();
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// The peer raises its alarm and clears it while the daemon polls its silent
// address: both traps wait aside; after a manager's move they are applied
// in order, the alarm ends clear, and the shutdown it called for never
// comes.
TEST(SetAsideTraps, ARaiseAndItsClearSetAsideEndClearAfterAMove) {
    const int kShutdownDelay = 10;
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeerAndDelay(daemon, peer, kShutdownDelay));
    gwtest::ScriptedPeer moved;
    ASSERT_TRUE(moved.start(daemon, kMoved, kPeerPort, peerObjects())) << moved.dump();
    ASSERT_NO_FATAL_FAILURE(silenceAndWaitForAPoll(daemon, peer));

    ASSERT_EQ(alarmTrap(daemon, kPeer, kPeerMac, 102, true).status, 0);
    ASSERT_EQ(alarmTrap(daemon, kPeer, kPeerMac, 102, false).status, 0);
    ASSERT_TRUE(setAside(daemon, 2)) << daemon.log();
    ASSERT_NO_FATAL_FAILURE(moveTheEngine(daemon, Move::Manager));
    EXPECT_TRUE(daemon.waitForLog("CDeviceEntryRemote::RemoveAlarm 102", 5000)) << daemon.log();
    const std::string log = daemon.log();
    const size_t raised = log.find("CDeviceEntryRemote::AddAlarm 102 [On Battery]");
    ASSERT_NE(raised, std::string::npos) << log;
    EXPECT_GT(log.find("CDeviceEntryRemote::RemoveAlarm 102"), raised) << "in the order sent";
    EXPECT_EQ(valueOf(daemon, kDeviceStatus), "9");
    // Well past the event's shutdown delay, no shutdown.
    EXPECT_FALSE(gwtest::waitUntil(
        [&] { return daemon.sandboxFile(kShutdownRecord).find("shutdown invoked") != std::string::npos; },
        std::chrono::seconds(3 * kShutdownDelay), std::chrono::milliseconds(500)))
        << daemon.log();
    EXPECT_EQ(valueOf(daemon, kDeviceStatus), "9");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// 150 of one peer's traps wait aside while the daemon polls its silent
// address: the other peer's alarm trap is acted on within 2 s.
TEST(SetAsideTraps, OnePeersWaitingTrapsLeaveRoomForTheOthers) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeerAndDelay(daemon, peer, 600));
    gwtest::ScriptedPeer other;
    ASSERT_TRUE(other.start(daemon, kPeerB, kPeerPort, objectsWithMac(kMacB))) << other.dump();
    ASSERT_NO_FATAL_FAILURE(addPeerAt(daemon, 2, kPeerB, kMacB));
    ASSERT_TRUE(becomes(daemon, kDeviceStatusB, "9", std::chrono::seconds(60)))
        << valueOf(daemon, kDeviceStatusB) << daemon.log();

    ASSERT_NO_FATAL_FAILURE(silenceAndWaitForAPoll(daemon, peer));
    // Alarm traps of the peer, 40 a second: the queue takes them as fast
    // (one every 30 ms).
    const CommandResult flood =
        daemon.exec({"python3", gwtest::supportDir() + "/gw-trap-flood.py", "--alarm-shaped", "--claim", kPeerMac,
                     "--from", kPeer, "--count", "150", "--rate", "40", "--seconds", "60"});
    ASSERT_EQ(flood.status, 0) << flood.out << flood.err;
    ASSERT_TRUE(setAside(daemon, 150)) << daemon.log();

    ASSERT_EQ(alarmTrap(daemon, kPeerB, kMacB, 103, true).status, 0);
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(becomes(daemon, kDeviceStatusB, "3", std::chrono::seconds(60))) << daemon.log();
    EXPECT_LE(millisecondsSince(sent), 2000) << daemon.log();
    EXPECT_EQ(occurrences(daemon.log(), "The remote trap queue was full"), 0) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
