// A peer that moved leaves a silent old address behind, and a poll of it
// waits out its time-out and retry (20 s). End to end, against the daemon
// and scripted peers (Net-SNMP's snmpd answering the maker's subtree): no
// manager's request and no other peer's trap waits for such a poll, and
// strangers' claims of the peer's MAC address bring no extra polls.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/PeerEngine.h"
#include "support/Process.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using peertest::announce;

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;
using Clock = std::chrono::steady_clock;

const std::string kMacA = "00:11:22:33:44:55";
const std::string kMacB = "00:11:22:33:44:66";
const std::string kPeerB = "127.0.0.5";
const std::string kMoved = "127.0.0.3";
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kRow = kZw + ".10.6.2.1";
const std::string kRemoteMacAddress = kZw + ".10.1.13.5.0";
const std::string kSysUpTime = ".1.3.6.1.2.1.1.3.0";
// The mirrored device d's status: its lowest alarm code.
std::string deviceStatus(int d) { return kZw + ".10.2.2.1.25." + std::to_string(d); }

// The scripted peer's objects (one device, its alarm table with alarm 5 of
// code 4, and alarm 20 "Overload" of code 2 of no device, which the peer
// raises by naming device 1 in it) and the MAC address it gives for itself.
std::string objectsOf(const std::string& mac) {
    const std::string alarm = kZw + ".100.1.6.2.1.";
    return peertest::peerObjects("12.04.0045") + kZw + ".10.1.2.6.0 string " + mac + "\n" + alarm +
           "1.20 integer 20\n" + alarm + "4.20 string Overload\n" + alarm + "5.20 integer 0\n" + alarm +
           "8.20 integer 2\n";
}

// A manager adds a peer as `row` of the remote-engine table, its device 1
// the one whose alarms count.
void addPeer(SandboxedDaemon& daemon, int row, const std::string& address, const std::string& mac) {
    const std::string r = "." + std::to_string(row);
    const std::vector<std::vector<std::string>> steps = {
        {kRow + ".2" + r, "i", "5"},
        {kRow + ".3" + r, "s", address},
        {kRow + ".5" + r, "s", "harborkey", kRow + ".6" + r, "i", kPeerPort},
        {kRow + ".10" + r, "s", mac},
        {kRow + ".12" + r, "i", "1"},
        {kRow + ".2" + r, "i", "1"},
    };
    for (const auto& step : steps) {
        const CommandResult result = daemon.snmpset(kWriter, step);
        ASSERT_EQ(result.status, 0) << step[0] << "\n" << result.out << result.err;
    }
}

// The daemon, polling every minute, with the peer at kPeer added and its
// alarms read (device 1 in alarm with code 4).
void startWithPeer(SandboxedDaemon& daemon, gwtest::ScriptedPeer& peer) {
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, objectsOf(kMacA))) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_EQ(daemon.snmpset(kWriter, {kZw + ".10.1.13.3.0", "i", "1"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(addPeer(daemon, 1, kPeer, kMacA));
    ASSERT_TRUE(waitForValue(daemon, deviceStatus(1), "4", 60000)) << value(daemon, deviceStatus(1)) << daemon.log();
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string pollsOf(const std::string& address) { return "[CRemoteAgentEntry::Poll] Polling " + address; }

// Stops the peer and waits until the daemon's next poll of its address is
// under way (it then waits 20 s for an answer).
void silenceAndWaitForAPoll(SandboxedDaemon& daemon, gwtest::ScriptedPeer& peer) {
    const int before = occurrences(daemon.log(), pollsOf(kPeer));
    peer.stop();
    ASSERT_TRUE(gwtest::waitUntil([&] { return occurrences(daemon.log(), pollsOf(kPeer)) > before; },
                                  std::chrono::seconds(150), std::chrono::milliseconds(50)))
        << daemon.log();
}

// A peer's alarm trap: alarm `id` of its device 1 with `code`.
CommandResult raiseAlarm(SandboxedDaemon& daemon, const std::string& from, int id, int code) {
    const std::string row = kZw + ".100.1.6.2.1.";
    const std::string index = "." + std::to_string(id);
    return daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + ".100.2.0.3", row + "1" + index, "i", std::to_string(id), row + "2" + index, "i", "0",
                        row + "4" + index, "s", "Overload", row + "5" + index, "i", "1", row + "6" + index, "i", "0",
                        row + "7" + index, "i", "0", row + "8" + index, "i", std::to_string(code)});
}

// A manager moves the peer to its own address (zwEngineRemoteMacAddress,
// sent from the new address) while the daemon polls the peer's silent old
// address: the move is answered within its 5 s time-out, and done; GETs of
// another object, each with a 1 s time-out and no retry, are all answered
// meanwhile.
TEST(SilentOldAddress, AManagersMoveIsAnsweredAtOnceAndGetsGoOn) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer));
    ASSERT_NO_FATAL_FAILURE(silenceAndWaitForAPoll(daemon, peer));

    std::unique_ptr<gwtest::Process> move = daemon.spawn(gwtest::snmpToolCommand(
        "snmpset", {"-v2c", "-c", "harborkey", "-t", "5", "-r", "0", "--clientaddr=" + kMoved},
        daemon.agentAddress(), {kRemoteMacAddress, "s", kMacA}));
    ASSERT_TRUE(move != nullptr);
    int asked = 0;
    int unanswered = 0;
    while (asked < 5 || move->running()) {
        ++asked;
        const CommandResult got = daemon.snmpget({"-v2c", "-c", "wicket", "-t", "1", "-r", "0"}, {kSysUpTime});
        if (got.status != 0) {
            ++unanswered;
        }
    }
    ASSERT_TRUE(move->waitExit(60000));
    EXPECT_EQ(move->exitStatus(), 0) << move->out() << move->err();
    EXPECT_EQ(unanswered, 0) << "of " << asked << " GETs\n" << daemon.log();
    EXPECT_EQ(value(daemon, kRow + ".3.1"), "\"" + kMoved + "\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Two peers; the first moves, and the daemon polls its silent old address
// when its announcement from the new address is confirmed: the relocation
// ends that poll, and the second peer's alarm trap, sent as the relocation
// begins, is acted on within 2 s.
TEST(SilentOldAddress, AnotherPeersAlarmIsActedOnDuringARelocation) {
    SandboxedDaemon daemon;
    auto peer = std::make_unique<gwtest::ScriptedPeer>();
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, *peer));
    gwtest::ScriptedPeer other;
    ASSERT_TRUE(other.start(daemon, kPeerB, kPeerPort, objectsOf(kMacB))) << other.dump();
    ASSERT_NO_FATAL_FAILURE(addPeer(daemon, 2, kPeerB, kMacB));
    ASSERT_TRUE(waitForValue(daemon, deviceStatus(2), "4", 60000)) << value(daemon, deviceStatus(2)) << daemon.log();

    ASSERT_NO_FATAL_FAILURE(silenceAndWaitForAPoll(daemon, *peer));
    peer = std::make_unique<gwtest::ScriptedPeer>();
    ASSERT_TRUE(peer->start(daemon, kMoved, kPeerPort, objectsOf(kMacA))) << peer->dump();
    // Announced until the daemon, having checked the new address, moves
    // the engine (a check at most every few seconds).
    const std::string relocating = "IP/MAC Mismatch detected for " + kMoved;
    ASSERT_TRUE(gwtest::waitUntil(
        [&] {
            announce(daemon, kMoved, kMacA);
            return daemon.waitForLog(relocating, 1000);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1)))
        << daemon.log();
    // The second peer raises alarm 20: in its alarm table, and by its trap.
    const CommandResult raised =
        daemon.snmpset(kWriter, {kZw + ".100.1.6.2.1.5.20", "i", "1"}, kPeerB + ":" + kPeerPort);
    ASSERT_EQ(raised.status, 0) << raised.out << raised.err;
    ASSERT_EQ(raiseAlarm(daemon, kPeerB, 20, 2).status, 0);
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(waitForValue(daemon, deviceStatus(2), "2", 60000)) << daemon.log();
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count(), 2000)
        << daemon.log();
    EXPECT_TRUE(waitForValue(daemon, kRow + ".3.1", "\"" + kMoved + "\"", 30000)) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Strangers claim the peer's MAC address from changing addresses, 20 a
// second: each claim checked costs a GET of the claimed address, but the
// peer is still polled once a minute (its loop-back delay), not once a
// check.
TEST(SilentOldAddress, PollsKeepTheirLoopBackIntervalWhileStrangersClaimThePeersMac) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer));
    std::unique_ptr<gwtest::Process> strangers =
        daemon.spawn({"python3", gwtest::supportDir() + "/gw-trap-flood.py", "--claim", kMacA, "--senders", "254",
                      "--prefix", "127.0.5", "--rate", "20", "--count", "6000", "--seconds", "300"});
    ASSERT_TRUE(strangers != nullptr);
    const std::string refuted = "claimed MAC address " + kMacA + ", but 127.0.5.";
    ASSERT_TRUE(daemon.waitForLog(refuted, 60000)) << daemon.log();
    // Over 75 s of claims (15 checks or more), at most two polls.
    const int pollsBefore = occurrences(daemon.log(), pollsOf(kPeer));
    const int checksBefore = occurrences(daemon.log(), refuted);
    const Clock::time_point start = Clock::now();
    ASSERT_FALSE(gwtest::waitUntil([&] { return occurrences(daemon.log(), pollsOf(kPeer)) > pollsBefore + 2; },
                                   std::chrono::seconds(75), std::chrono::milliseconds(500)))
        << daemon.log();
    const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    const int checks = occurrences(daemon.log(), refuted) - checksBefore;
    EXPECT_GE(checks, 3) << "claims were checked meanwhile\n" << daemon.log();
    std::cout << checks << " claims checked and " << occurrences(daemon.log(), pollsOf(kPeer)) - pollsBefore
              << " polls in " << took << " s" << std::endl;
    strangers.reset();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
